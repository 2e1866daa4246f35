// Stored names: the bytes an item's name takes in a local or central header, and
// the text read back from them.
//
// Writing: the name goes in the code page actually written, the OEM page when
// OEMFileNames is set and the ANSI page otherwise, when that page holds every
// character of it exactly and those bytes cannot be mistaken for UTF-8 when read
// back; otherwise the whole name goes as UTF-8 and the item's general-purpose
// flag bit 11 (0x800) is set.  A name is never cut: one whose
// written form does not fit the 16-bit name-length field is refused.
//
// Reading: bit 11 set means UTF-8.  With bit 11 clear, bytes that are valid UTF-8
// and hold a byte of 0x80 or more are still taken as UTF-8 (Linux tools write
// names so); other bytes are decoded in the OEM page (zip format with
// OEMFileNames set) or the ANSI page.  Decoding never fails.
#pragma once

#include <cstdint>
#include <string>

#include "archiver/internal/format/ZAMadeByHost.h"

class TComponent;

// General-purpose flag bit 11: the stored name (and comment) are UTF-8.
inline constexpr uint16_t ZA_FLAG_UTF8 = 0x0800;
// The most bytes a name-length field can count.
inline constexpr size_t ZA_MAX_STORED_NAME = 0xFFFF;

enum class TZANameEncoding {
  neCodePage,  // Stored holds the name in the OEM or ANSI page: clear bit 11
  neUtf8,      // Stored holds UTF-8: set bit 11
  neTooLong,   // the name cannot be stored; Stored is untouched
};

// The bytes to write for Name (UTF-8 text, "/" separators) and the bit-11
// decision.  A Name that is not valid UTF-8 (a disk name in some other encoding)
// is written as its own bytes with bit 11 clear, as Linux zip tools do.
TZANameEncoding NameToAnsiOrUtf8(const std::string& Name, bool OEMFileNames, std::string& Stored);

// The same, for writers: returns the bytes and sets Utf8 for bit 11; a name too
// long for its field raises EZAException 61 ("File name is too long") on
// behalf of Component.
std::string StoredNameBytes(const std::string& Name, bool OEMFileNames, bool& Utf8,
                            const TComponent* Component);

// The text of stored name bytes Raw.  GenPurposeFlag is the entry's flag word
// (bit 11 is read from it); IsZipFormat is true for an archive whose end record
// has the zip signature (the OEM step applies only there).  GuessUtf8 false
// (the repair scan) takes bytes with bit 11 clear in the code page only.
std::string DecodeStoredName(const std::string& Raw, uint16_t GenPurposeFlag, bool OEMFileNames,
                             bool IsZipFormat, bool GuessUtf8 = true);

// A name that is not valid UTF-8 (a Linux disk name in some other encoding) has
// no exact form in any code page or in UTF-8: it is written as its own bytes in an
// entry marked as made on Unix the way Linux zip tools mark theirs - host 3 in
// the high byte of versionMadeBy, a Unix mode in the high word of the external
// attributes, and an extended-timestamp block ("UT", 0x5455).  unzip, 7-Zip and
// bsdtar take such bytes as they are instead of decoding them in a DOS code page,
// and so does this reader for an entry carrying all three marks, so the name comes
// back to the disk unchanged.  (Other writers' Unix entries without the timestamp
// block, Python's among them, keep being read through the code page.)
// A name holding "\" is marked the same way: in an entry of a DOS host, readers
// here and elsewhere take that "\" for a separator, where on Linux it was part of
// the file's name.
inline constexpr uint16_t ZA_EXTENDED_TIME_ID = 0x5455;
bool IsRawDiskName(const std::string& Name);
// (MarkRawDiskName, in ZAItemExtras.h, marks an item so.)
// StoredNameBytes for an entry already made on Unix (a renamed one): its code
// page bytes would be read back as raw bytes there, so a name that is not plain
// ASCII goes as UTF-8 with bit 11 instead.
std::string StoredNameBytesForHost(const std::string& Name, bool OEMFileNames,
                                   uint16_t VersionMadeBy, bool& Utf8, const TComponent* Component);
// True when the stored bytes Raw of an entry are its name as they are: bit 11
// clear, no valid UTF-8, made on Unix with an extended-timestamp block.
bool KeepsRawNameBytes(const std::string& Raw, uint16_t GenPurposeFlag, uint16_t VersionMadeBy,
                       bool HasExtendedTime);

// The last reading step alone: Raw decoded as UTF-8 when it is valid
// UTF-8 holding a byte of 0x80 or more (result true), else in the ANSI page
// (result false).
bool RawNameToString(const std::string& Raw, std::string& Name);

// The text of bytes in the OEM or the ANSI page (a byte the page leaves
// undefined stands for the code point of its own value).  Reading straight from
// the OEM page, rather than turning the bytes into ANSI bytes first, keeps every
// OEM character the ANSI page lacks.
std::string OemBytesToText(const std::string& Raw);
std::string AnsiBytesToText(const std::string& Raw);
