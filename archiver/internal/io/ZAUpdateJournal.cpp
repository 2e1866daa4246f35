// The update journal (see ZAUpdateJournal.h).
#include "archiver/internal/io/ZAUpdateJournal.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archiver/ZAFileSystem.h"
#include "archiver/internal/format/ZAByteBuffer.h"
#include "platform/Paths.h"

namespace {

constexpr char JournalMagic[8] = {'Z', 'A', 'J', 'R', 'N', 'L', '0', '1'};
constexpr int64_t HeaderSize = 40;
constexpr int64_t CheckedHeaderSize = 36;
constexpr int64_t CopyBlockSize = 0x100000;

struct TJournalHeader {
  int64_t SizeBefore = 0;
  int64_t Start = 0;
  int64_t TailSize = 0;
  uint32_t TailCrc = 0;
};

// Blocks are at most CopyBlockSize, so one zlib call takes each.
uint32_t Crc32Of(const void* Data, int64_t Count, uint32_t Crc = 0) {
  return static_cast<uint32_t>(crc32(Crc, static_cast<const Bytef*>(Data), static_cast<uInt>(Count)));
}

std::string HeaderBytes(const TJournalHeader& H) {
  std::string out(JournalMagic, sizeof JournalMagic);
  TZAByteWriter w(out);
  w.PutU64(static_cast<uint64_t>(H.SizeBefore));
  w.PutU64(static_cast<uint64_t>(H.Start));
  w.PutU64(static_cast<uint64_t>(H.TailSize));
  w.PutU32(H.TailCrc);
  w.PutU32(Crc32Of(out.data(), CheckedHeaderSize));
  return out;
}

// The header of a journal file, when it checks out (the tail not yet checked).
bool ReadHeader(TStream& File, TJournalHeader& H) {
  uint8_t bytes[HeaderSize];
  File.SetPosition(0);
  if (File.Size() < HeaderSize || File.Read(bytes, HeaderSize) != HeaderSize) return false;
  if (std::memcmp(bytes, JournalMagic, sizeof JournalMagic) != 0) return false;
  TZAByteReader r(bytes + sizeof JournalMagic, HeaderSize - sizeof JournalMagic);
  H.SizeBefore = static_cast<int64_t>(r.GetU64());
  H.Start = static_cast<int64_t>(r.GetU64());
  H.TailSize = static_cast<int64_t>(r.GetU64());
  H.TailCrc = r.GetU32();
  const uint32_t headerCrc = r.GetU32();
  return headerCrc == Crc32Of(bytes, CheckedHeaderSize) && H.Start >= 0 && H.TailSize >= 0 &&
         H.Start + H.TailSize == H.SizeBefore && File.Size() == HeaderSize + H.TailSize;
}

// Copies Count bytes from From's position to To's position; the CRC-32 of them.
uint32_t CopyCounting(TStream& From, TStream& To, int64_t Count) {
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(Count, 1, CopyBlockSize)));
  uint32_t crc = 0;
  while (Count > 0) {
    const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(block.size()));
    From.ReadBuffer(block.data(), n);
    To.WriteBuffer(block.data(), n);
    crc = Crc32Of(block.data(), n, crc);
    Count -= n;
  }
  return crc;
}

uint32_t TailCrcOf(TStream& File, int64_t Count) {
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(Count, 1, CopyBlockSize)));
  uint32_t crc = 0;
  File.SetPosition(HeaderSize);
  while (Count > 0) {
    const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(block.size()));
    File.ReadBuffer(block.data(), n);
    crc = Crc32Of(block.data(), n, crc);
    Count -= n;
  }
  return crc;
}

// A read-only window on the journal file: the tail bytes, from offset 0.  A commit
// reads kept records from it one small piece after another (a header, a name, a
// few bytes of data), so reads go through a read-ahead buffer.
class TTailView : public TStream {
 public:
  TTailView(TStream& File, int64_t Size) : FFile(File), FSize(Size) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::clamp<int64_t>(FSize - FPos, 0, Count);
    if (n == 0) return 0;
    if (FPos < FBufStart || FPos + n > FBufStart + static_cast<int64_t>(FBuf.size())) {
      if (n >= ReadAheadSize) return ReadDirect(Buffer, n);
      Refill();
      if (FPos + n > FBufStart + static_cast<int64_t>(FBuf.size())) return ReadDirect(Buffer, n);
    }
    std::memcpy(Buffer, FBuf.data() + (FPos - FBufStart), static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPos : FSize;
    if (base + Offset < 0) throw EStreamError("Seek before the start of the journal's tail");
    FPos = base + Offset;
    return FPos;
  }
  int64_t Size() const override { return FSize; }
  void SetSize(int64_t) override { throw EStreamError("The journal's tail is read-only"); }

 private:
  static constexpr int64_t ReadAheadSize = 0x40000;

  int64_t ReadDirect(void* Buffer, int64_t Count) {
    FFile.SetPosition(HeaderSize + FPos);
    const int64_t got = FFile.Read(Buffer, Count);
    FPos += std::max<int64_t>(got, 0);
    return got;
  }
  void Refill() {
    const int64_t want = std::min<int64_t>(ReadAheadSize, FSize - FPos);
    FBuf.resize(static_cast<size_t>(want));
    FFile.SetPosition(HeaderSize + FPos);
    const int64_t got = FFile.Read(FBuf.data(), want);
    FBuf.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    FBufStart = FPos;
  }

  TStream& FFile;
  int64_t FSize;
  int64_t FPos = 0;
  std::vector<uint8_t> FBuf;
  int64_t FBufStart = 0;
};

// Whether Archive already holds the bytes the journal File saved, as the update
// left them before it touched the archive or as a rollback put them back.
bool HoldsOldBytes(TStream& File, const TJournalHeader& H, TStream& Archive) {
  if (Archive.Size() != H.SizeBefore) return false;
  const size_t blockSize = static_cast<size_t>(std::clamp<int64_t>(H.TailSize, 1, CopyBlockSize));
  std::vector<uint8_t> saved(blockSize);
  std::vector<uint8_t> standing(blockSize);
  File.SetPosition(HeaderSize);
  Archive.SetPosition(H.Start);
  for (int64_t left = H.TailSize; left > 0;) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(blockSize));
    File.ReadBuffer(saved.data(), n);
    if (Archive.Read(standing.data(), n) != n) return false;
    if (std::memcmp(saved.data(), standing.data(), static_cast<size_t>(n)) != 0) return false;
    left -= n;
  }
  return true;
}

void RestoreFrom(TStream& File, const TJournalHeader& H, TStream& Archive) {
  Archive.SetSize(H.Start);
  Archive.SetPosition(H.Start);
  File.SetPosition(HeaderSize);
  CopyCounting(File, Archive, H.TailSize);
  Archive.SetSize(H.SizeBefore);
  if (!Archive.Flush()) throw EWriteError("Cannot flush the archive rolled back");
}

}  // namespace

EZAJournalStays::EZAJournalStays(const std::string& JournalName, int Error)
    : EWriteError("Cannot remove the update journal " + JournalName), FJournalName(JournalName), FError(Error) {}

std::string TZAUpdateJournal::NameFor(const std::string& ArchiveName) { return ArchiveName + "-journal"; }

TZAUpdateJournal::TZAUpdateJournal(TZAFileSystem& FileSystem, const std::string& ArchiveName,
                                   TStream& Archive, int64_t Start)
    : FFileSystem(FileSystem), FName(NameFor(ArchiveName)) {
  FSizeBefore = Archive.Size();
  FStart = std::clamp<int64_t>(Start, 0, FSizeBefore);
  FTailSize = FSizeBefore - FStart;
  FFile = FFileSystem.OpenFile(FName, static_cast<uint16_t>(fmCreate | fmCreateNew));
  FOpen = true;
  try {
    // The header goes last: until it is written whole, the journal does not count.
    FFile->SetPosition(HeaderSize);
    Archive.SetPosition(FStart);
    TJournalHeader h{FSizeBefore, FStart, FTailSize, CopyCounting(Archive, *FFile, FTailSize)};
    const std::string header = HeaderBytes(h);
    FFile->SetPosition(0);
    FFile->WriteBuffer(header.data(), HeaderSize);
    if (!FFile->Flush() || !FFileSystem.SyncFolder(platform::ExtractFilePath(FName)))
      throw EWriteError("Cannot flush the update journal " + FName);
  } catch (...) {
    Remove();
    throw;
  }
  FTailView = std::make_unique<TTailView>(*FFile, FTailSize);
}

TZAUpdateJournal::~TZAUpdateJournal() {
  // Whatever Remove leaves on disk is a journal the next open rolls back with.
  Remove();
}

void TZAUpdateJournal::RestoreInto(TStream& Archive) {
  if (!FOpen) throw EReadError("The update journal " + FName + " is no longer open");
  RestoreFrom(*FFile, TJournalHeader{FSizeBefore, FStart, FTailSize, 0}, Archive);
}

TZAUpdateJournal::TRemoval TZAUpdateJournal::Remove() {
  if (!FOpen) return TRemoval::Removed;
  // A journal that could not be deleted stays open, so that a rollback can still
  // read it.
  if (!FFileSystem.DeleteFile(FName)) return TRemoval::Kept;
  FOpen = false;
  FTailView.reset();
  FFile.reset();
  return FFileSystem.SyncFolder(platform::ExtractFilePath(FName)) ? TRemoval::Removed : TRemoval::NotDurable;
}

void TZAUpdateJournal::Leave() {
  FOpen = false;
  FTailView.reset();
  FFile.reset();
}

bool TZAUpdateJournal::Exists(TZAFileSystem& FileSystem, const std::string& ArchiveName) {
  try {
    FileSystem.OpenFile(NameFor(ArchiveName), fmOpenRead);
    return true;
  } catch (const EStreamError&) {
    return false;
  }
}

bool TZAUpdateJournal::RollBackInterrupted(TZAFileSystem& FileSystem, const std::string& ArchiveName,
                                           TStream& Archive) {
  const std::string name = NameFor(ArchiveName);
  std::unique_ptr<TStream> file;
  try {
    file = FileSystem.OpenFile(name, fmOpenRead);
  } catch (const EStreamError&) {
    return false;
  }
  TJournalHeader h;
  if (ReadHeader(*file, h) && TailCrcOf(*file, h.TailSize) == h.TailCrc) {
    // Bytes put back by a rollback whose flush failed may not be on the medium
    // yet: they are flushed before the journal goes, though written only once.
    if (!HoldsOldBytes(*file, h, Archive))
      RestoreFrom(*file, h, Archive);
    else if (!Archive.Flush())
      throw EWriteError("Cannot flush the archive rolled back");
  }
  file.reset();
  errno = 0;
  if (!FileSystem.DeleteFile(name)) throw EZAJournalStays(name, errno);
  FileSystem.SyncFolder(platform::ExtractFilePath(name));
  return true;
}
