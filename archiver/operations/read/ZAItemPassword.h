// An encrypted item's password checked by its encryption header alone, nothing of
// its data decoded.
//
// The traditional header lets about one wrong password in 256 through, and the AES
// verifier one in 65,536: a header that passes is no proof, and a caller that must
// know (IsFilePasswordValid) confirms it by decoding the item.
#pragma once

#include <string>

#include "archiver/operations/read/ZAReadArchive.h"

class TStream;

// Whether Password passes the encryption header of the encrypted item ItemNo of
// Archive; false for a method other than stored or deflated.  Stream: the stream
// to read a single-file archive through, Archive's reading stream when nullptr.
// Throws EZAException NativeBadItemData when the item's local or encryption header
// is not in the archive.
bool EncryptionHeaderAccepts(const TZAReadArchive& Archive, int ItemNo, const std::string& Password,
                             TStream* Stream = nullptr);
