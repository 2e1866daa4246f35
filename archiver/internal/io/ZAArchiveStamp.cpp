// The stamp of an archive file (see ZAArchiveStamp.h).
#include "archiver/internal/io/ZAArchiveStamp.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "archiver/ZAFileSystem.h"
#include "archiver/internal/io/ZAUnreadableBytes.h"

namespace {

// The end record with the longest comment, and the Zip64 end record and locator
// in front of it.
constexpr int64_t EndRecordsSpan = 22 + 0xFFFF + 56 + 20;

// CRC-32 of the last bytes of Archive, whose size is Size, those that cannot be
// read (a bad sector) taken for zeros; nullopt when none can be read.
std::optional<uint32_t> EndCrcOf(TStream& Archive, int64_t Size) {
  const int64_t count = std::min(Size, EndRecordsSpan);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  const int64_t saved = Archive.Position();
  int64_t got = -1;
  try {
    const std::vector<TZAByteRange> lost = ReadAround(Archive, Size - count, bytes.data(), count);
    const bool noneRead = lost.size() == 1 && lost.front().From == Size - count && lost.front().To == Size;
    got = noneRead ? 0 : count;
  } catch (const EStreamError&) {
    got = -1;
  }
  // A stamp is taken after a failed commit too, on a disk that may fail every
  // call by then: no stamp is the answer, never an exception.
  try {
    Archive.SetPosition(saved);
  } catch (const EStreamError&) {
    return std::nullopt;
  }
  if (got != count) return std::nullopt;
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(count)));
}

}  // namespace

std::optional<TZAArchiveStamp> TZAArchiveStamp::Take(TZAFileSystem& FileSystem, TStream& Archive) {
  platform::FileState state;
  if (!FileSystem.OpenFileState(Archive, state)) return std::nullopt;
  const std::optional<uint32_t> crc = EndCrcOf(Archive, state.size);
  if (!crc) return std::nullopt;
  return TZAArchiveStamp(state, *crc);
}

bool TZAArchiveStamp::Matches(TZAFileSystem& FileSystem, TStream& Archive, const std::string& Name) const {
  platform::FileState named;
  if (!FileSystem.NamedFileState(Name, named) || named.device != FState.device || named.inode != FState.inode)
    return false;
  return StillHolds(FileSystem, Archive);
}

bool TZAArchiveStamp::StillHolds(TZAFileSystem& FileSystem, TStream& Archive) const {
  platform::FileState open;
  if (!FileSystem.OpenFileState(Archive, open) || !(open == FState)) return false;
  return EndCrcOf(Archive, open.size) == FEndCrc;
}
