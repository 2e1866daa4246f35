// Reading an archive on a disk that fails some reads (EIO): a bad sector fails every
// read that meets it, a loose cable or a busy controller only one.
//
// A read that stops short of the stream's end is tried once more from where it
// stopped: a failure that passes loses nothing.  Bytes that fail again are
// unreadable, and the readers that walk the whole archive (the search for local
// headers, the search for the end record) step over them, as a disk-recovery tool
// does, and go on with the bytes after them; what they could not read is kept as
// ranges, for the archive's damage to name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Streams.h"

// Bytes From to To (not included) of a stream.
struct TZAByteRange {
  int64_t From = 0;
  int64_t To = 0;
};

// Reads Count bytes from Stream's position into Buffer, fewer only at the stream's
// end or at unreadable bytes; a read that fails before the end is tried once more.
// The bytes read.
int64_t ReadRetryingOnce(TStream& Stream, void* Buffer, int64_t Count);

// The first position after From, in steps of a disk's page, at which a byte can be
// read again; nothing when none can before Size.  Moves Stream's position.
std::optional<int64_t> NextReadablePosition(TStream& Stream, int64_t From, int64_t Size);

// Where the bytes that failed at From end: the next readable position, or Size.
TZAByteRange UnreadableFrom(TStream& Stream, int64_t From, int64_t Size);

// Reads Count bytes at Start into Buffer, stepping over the bytes that cannot be
// read (left as Buffer held them); the ranges stepped over, in stream order.
std::vector<TZAByteRange> ReadAround(TStream& Stream, int64_t Start, uint8_t* Buffer, int64_t Count);

// "4096 bytes at offset 8192 could not be read", the ranges joined by ", ".
std::string UnreadableBytesText(const std::vector<TZAByteRange>& Ranges);

// Adds Range to Ranges (in stream order, none overlapping or touching another),
// merged with those it overlaps or touches.
void AddUnreadable(std::vector<TZAByteRange>& Ranges, TZAByteRange Range);
