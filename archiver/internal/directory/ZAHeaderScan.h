// TZAHeaderScan: the one pass over an archive whose central directory is lost that
// finds the local headers a rebuilt directory takes (ZADirRecovery.cpp) and the
// data descriptors their items need.
//
// Whether a header is taken depends on nothing but its 30 bytes and the stream's
// size: its name and extra area lie in the stream, its compressed size is the Zip64
// escape or smaller than the stream (or larger, in a header whose other fields are
// an item's: an archive cut inside that item), its extra area is at most 260 bytes
// or a run of whole blocks (read for the test), and it does not start inside the name or extra area of the header taken before
// it.  The pass decides that as it goes, so it keeps the headers taken and no
// other: a file made of signatures, each of which a rebuild rejects, leaves nothing
// behind.  What it keeps is thus bounded by the items the rebuild makes, whose
// header areas do not overlap.
//
// A descriptor is filed only for the data start of a header taken whose flag bit 3
// defers its CRC-32 and sizes to one; a data start lies before every descriptor
// that may close its data, so that header is known by the time the descriptor is
// seen.  Descriptors come with their signature, or without it as the 12 (Zip64: 20)
// bytes before any record that may follow an item's data or before the stream's
// end; of each kind and form, the first in the stream for a data start wins.
//
// The stream's Size() is taken for where its bytes end, as the rebuild takes it
// when it reads the headers again.  Bytes that cannot be read (ZAUnreadableBytes.h)
// are stepped over: the pass goes on after them, takes no header whose name or
// extra area lies in them, and looks back across them for no descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/io/ZAUnreadableBytes.h"
#include "platform/Streams.h"

// The largest extra area a rebuilt header takes unseen: a larger one must be a run of
// whole blocks, or the header is taken for noise that happens to start with a
// signature.
inline constexpr uint16_t MaxRebuiltExtraLength = 0x104;

// The test of a rebuilt header's fields beyond its name and extra area lying in
// the stream (and a large extra area being whole blocks, which the scan tests).
bool IsPlausibleRebuiltHeader(const TZALocalFileHeader& header, int64_t streamSize);

struct TZAHeaderScan {
  // The four ways a descriptor is found, in the order a 32-bit header looks for
  // them; one with a Zip64 block swaps the forms.
  enum class TDescriptorKind : uint8_t { Signed32, Signed64, Unsigned32, Unsigned64 };
  // A descriptor found for a data start, at most one of each kind: 32 bytes, where
  // a node of a hash map took about twice that.
  struct TFoundDescriptor {
    int64_t DataStart = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint32_t Crc = 0;
    TDescriptorKind Kind = TDescriptorKind::Signed32;
  };

  // The positions of the headers taken, in stream order.
  std::vector<int64_t> Headers;
  // The descriptors found, ordered by data start and kind.
  std::vector<TFoundDescriptor> Descriptors;
  // For each header taken that defers its sizes, the first local signature at or
  // after its data start (a later item's or a look-alike's): as far as its data can
  // run when its descriptor is lost.  Ascending.
  std::vector<int64_t> DataBounds;
  // The bytes that could not be read, in stream order.
  std::vector<TZAByteRange> Unreadable;

  // The descriptor of the item whose data start at dataStart: one with its
  // signature first, then one without; of each, the form the header announces
  // (zip64: it carries a Zip64 block) first, since a writer that got the form wrong
  // is read all the same.
  std::optional<TZADataDescriptorValues> DescriptorFor(int64_t dataStart, bool zip64) const;
  // The first local signature at or after dataStart, the data start of a header
  // taken that defers its sizes; nothing when none follows.
  std::optional<int64_t> FirstSignatureFrom(int64_t dataStart) const;
  // How many findings the pass keeps, headers, descriptors and bounds together.
  size_t FindingCount() const;
};

// Reads stream whole from its start.
TZAHeaderScan ScanLocalHeaders(TStream& stream, uint32_t localSignature, uint32_t centralSignature);
