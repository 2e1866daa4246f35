// SaveDir: writes the central directory, the Zip64 end record and locator when they
// are needed, the end record and the archive comment.
//
// Layout written (all little-endian; APPNOTE 4.3.12, 4.3.14 - 4.3.16):
//   per item   central header (46) | name | Zip64 block | other extra blocks | comment
//   when the directory holds >= 65,535 entries or ends at/after 0xFFFFFFFF:
//              Zip64 end record (56) | Zip64 locator (20)
//   always     end record (22) | archive comment
// The Zip64 block of an item carries, in this order, only the values whose 32-bit
// (16-bit) header field holds its escape value: uncompressed size, compressed size,
// local-header offset, disk number.  It is built from Zip64ExtInfo; a block with ID
// 1 in an item's ExtraFields is never written.
//
// Every length is checked before the stream is touched, so a directory that cannot
// be described (a 16-bit length overflowing) leaves the archive as it was.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemExtras.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/ZAExcept.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "platform/Streams.h"

namespace {

// Entries are gathered into pieces of about this size before they are written, so a
// directory of many small entries costs few writes.
constexpr size_t WriteChunkSize = 64 * 1024;
constexpr uint32_t Zip64EntryCountThreshold = 0xFFFF;

}  // namespace

// What the items' entries will hold, worked out before anything is written.  A
// name whose bytes the item keeps (as every name read from an archive does) is
// taken from the item when written, not copied for each of a large directory's
// entries; only names encoded anew are held here.
struct TZADirManager::TEntryPlans {
  static constexpr uint32_t KeptName = UINT32_MAX;
  struct TEntry {
    uint32_t encoded = KeptName;  // index in Encoded, or KeptName
    uint16_t extraLength = 0;
    bool utf8 = false;
  };
  std::vector<TEntry> Entries;
  std::vector<std::string> Encoded;

  // The stored name bytes of item, entry i of the plan.
  std::string_view NameOf(std::size_t i, const TDirItem& item) const {
    const uint32_t encoded = Entries[i].encoded;
    return encoded == KeptName ? std::string_view(item.RawName()) : std::string_view(Encoded[encoded]);
  }
};

// Sends the bytes of the entries to the archive: straight to the stream in pieces
// of WriteChunkSize for a single-file archive, through the volume writer (with its
// reserve rule, so that a header and its name and extra blocks share a volume)
// otherwise.
class TZADirEntrySink {
 public:
  TZADirEntrySink(const TZADirManager& manager, TZADirHost& arc)
      : FManager(manager), FArc(arc), FVolumes(arc.DirSpanningMode() != TZASpanningMode::smNone) {}

  // Bytes of one piece; reserve is what must follow on the same volume (-1: none).
  void Put(std::string_view bytes, int64_t reserve) {
    if (bytes.empty()) return;
    FTotal += static_cast<int64_t>(bytes.size());
    if (FVolumes) {
      FArc.DirWriteToVolumes(bytes.data(), static_cast<int64_t>(bytes.size()), reserve, &FBuffer);
      return;
    }
    FPending += bytes;
    if (FPending.size() >= WriteChunkSize) Flush();
  }

  // The volume writer's buffer goes to the current volume without a buffer of its
  // own; the volume writer may have moved the archive to another volume's stream.
  void FlushVolumeBuffer() {
    if (!FVolumes) return;
    if (FBuffer.Size() > 0) {
      const int64_t count = FBuffer.Size();
      FBuffer.SetPosition(0);
      std::string bytes(static_cast<size_t>(count), '\0');
      FBuffer.ReadBuffer(bytes.data(), count);
      FBuffer.Clear();
      FArc.DirWriteToVolumes(bytes.data(), count, -1, nullptr);
    }
  }

  // A central header, which may open the next volume: it lies at the end of what
  // the current volume holds or buffers.
  void PutHeader(const std::string& header, int64_t reserve) {
    Put(header, reserve);
    const int volume = std::max(FArc.DirVolumeNumber(), 0);
    if (volume != FLastVolume) {
      FLastVolume = volume;
      FOnLastVolume = 0;
    }
    ++FOnLastVolume;
    if (FOnLastVolume == 1 && FTotal == static_cast<int64_t>(header.size())) {
      FStartVolume = volume;
      FStart = FVolumes ? FManager.CompressedStream()->Size() + FBuffer.Size() - FTotal
                        : FManager.CompressedStream()->Position() + static_cast<int64_t>(FPending.size()) - FTotal;
    }
  }

  int64_t Total() const { return FTotal; }
  int64_t OnLastVolume() const { return FOnLastVolume; }
  int LastVolume() const { return FLastVolume; }
  int StartVolume() const { return FStartVolume; }
  int64_t Start() const { return FStart; }

  // Writes what is still held back.
  void Flush() {
    if (FVolumes) {
      FlushVolumeBuffer();
      return;
    }
    if (FPending.empty()) return;
    const int64_t count = static_cast<int64_t>(FPending.size());
    const int64_t written = FManager.CompressedStream()->Write(FPending.data(), count);
    FPending.clear();
    if (written != count) throw EZAException(NativeWriteToStreamError, FArc.DirComponent());
  }

 private:
  const TZADirManager& FManager;
  TZADirHost& FArc;
  const bool FVolumes;
  std::string FPending;
  TMemoryStream FBuffer;
  int64_t FTotal = 0;
  int FLastVolume = -1;
  int64_t FOnLastVolume = 0;
  int FStartVolume = 0;
  int64_t FStart = 0;
};

void CheckCommentLength(const std::string& Comment, const TComponent* Component) {
  if (Comment.size() <= MaxFieldLength16) return;
  throw EZAException(NativeWriteToStreamError, Component,
                     TZAMessageText{"Comment is too long: " + std::to_string(Comment.size()) +
                                    " bytes, where a zip archive holds at most " +
                                    std::to_string(MaxFieldLength16)});
}

// ------------------------------------------------------------------ SaveDir

void TZADirManager::SaveDir(bool recreateCDirEnd) {
  const std::string comment = ArchiveComment;
  CheckCommentLength(comment, FArc.DirComponent());

  const TEntryPlans plans = PlanEntries();

  const int64_t position = recreateCDirEnd ? CompressedStream()->Size() : FindOverwritePosition();
  // The search for the old end record has replaced the comment with the old one.
  ArchiveComment = comment;

  ApplyPlans(plans);
  CompressedStream()->SetSize(position);
  CompressedStream()->SetPosition(position);

  const TDirPlacement placement = WriteCentralEntries(plans);
  if (placement.startVolume < Zip64Escape16) {
    CentralDirEnd.startDiskNumber = static_cast<uint16_t>(placement.startVolume);
  } else {
    CentralDirEnd.startDiskNumber = Zip64Escape16;
    Zip64CentralDirEnd.startDiskNumber = static_cast<uint32_t>(placement.startVolume);
  }
  CentralDirOffset = placement.start;
  WriteEndRecords(placement);
  // The directory on disk is now one written here, whatever the one read was like.
  StructureDamage.clear();
  DirRebuilt = false;
  // Records that overlapped and stayed where they were (an update copies none of
  // them) overlap still: they stay refused, and the archive damaged.
  if (!FOverlapped.empty()) {
    FOverlapped.clear();
    FSums.reset();
    FindOverlappingRecords();
  }

  if (FArc.DirSpanningMode() != TZASpanningMode::smNone) FArc.DirFinishLastVolume();
}

// Takes every name's bytes (kept or newly encoded) and sums every extra area,
// refusing what a 16-bit field cannot hold.  Nothing is changed yet, so a refusal leaves items and stream as they were.
TZADirManager::TEntryPlans TZADirManager::PlanEntries() const {
  TEntryPlans plans;
  plans.Entries.resize(static_cast<size_t>(CDir.Count()));
  for (int i = 0; i < CDir.Count(); ++i) {
    const TDirItem& item = *std::as_const(CDir).GetItemPtr(i);
    TEntryPlans::TEntry& plan = plans.Entries[static_cast<size_t>(i)];
    // A name whose local header was written (or read) as it stands keeps those very
    // bytes: encoding it again could give other bytes (another code page, or a
    // peer's UTF-8 without bit 11) and the two headers would disagree.
    if (item.RawNameKept) {
      plan.utf8 = (item.CentralDir.genPurposeFlag & FlagUtf8Name) != 0;
    } else {
      plan.encoded = static_cast<uint32_t>(plans.Encoded.size());
      plans.Encoded.push_back(StoredNameBytes(item.Name, FArc.DirOEMFileNames(), plan.utf8, FArc.DirComponent()));
    }
    const std::size_t extraLength = CentralExtraAreaLength(item);
    if (extraLength > MaxFieldLength16) throw EZAException(NativeWriteToStreamError, FArc.DirComponent());
    CheckCommentLength(item.Comment(), FArc.DirComponent());
    plan.extraLength = static_cast<uint16_t>(extraLength);
  }
  return plans;
}

// The lengths and bit 11 that this write gives the items stay in the live directory.
void TZADirManager::ApplyPlans(const TEntryPlans& plans) {
  for (int i = 0; i < CDir.Count(); ++i) {
    const TDirItem& item = *std::as_const(CDir).GetItemPtr(i);
    const TEntryPlans::TEntry& plan = plans.Entries[static_cast<size_t>(i)];
    const auto nameLength = static_cast<uint16_t>(plans.NameOf(static_cast<size_t>(i), item).size());
    const auto commentLength = static_cast<uint16_t>(item.Comment().size());
    const auto flags = static_cast<uint16_t>(plan.utf8 ? item.CentralDir.genPurposeFlag | FlagUtf8Name
                                                       : item.CentralDir.genPurposeFlag & ~FlagUtf8Name);
    const TZAZipCentralDir& was = item.CentralDir;
    // An item whose entry comes out as it was is left alone, so that its block
    // stays shared with the snapshot of the update.
    if (was.nameLength == nameLength && was.extraLength == plan.extraLength && was.commentLength == commentLength &&
        was.genPurposeFlag == flags)
      continue;
    TZAZipCentralDir& cd = CDir.GetItemPtr(i)->CentralDir;
    cd.nameLength = nameLength;
    cd.extraLength = plan.extraLength;
    cd.commentLength = commentLength;
    cd.genPurposeFlag = flags;
  }
}

TZADirManager::TDirPlacement TZADirManager::WriteCentralEntries(const TEntryPlans& plans) {
  const uint32_t signature = CentralDirEnd.signature == NativeCentralDirEndSignature ? NativeCentralDirSignature
                                                                                      : ZipCentralDirSignature;
  TZADirEntrySink sink(*this, FArc);
  TDirPlacement placement;
  placement.startVolume = std::max(FArc.DirVolumeNumber(), 0);
  placement.start = CompressedStream()->Position();
  try {
    std::string header;
    std::string extra;
    for (int i = 0; i < CDir.Count(); ++i) {
      const TDirItem& item = *std::as_const(CDir).GetItemPtr(i);
      const std::string_view name = plans.NameOf(static_cast<size_t>(i), item);
      TZAZipCentralDir cd = item.CentralDir;
      cd.signature = signature;

      header.clear();
      TZAByteWriter headerWriter(header);
      WriteRecord(headerWriter, cd);
      extra = CentralExtraArea(item);

      sink.PutHeader(header, static_cast<int64_t>(plans.Entries[static_cast<size_t>(i)].extraLength) + static_cast<int64_t>(name.size()));
      sink.Put(name, -1);
      sink.Put(extra, -1);
      sink.Put(item.Comment(), -1);
    }
  } catch (...) {
    // What the volume writer still holds belongs on the volume before the failure
    // goes on (a single-file archive holds nothing back worth keeping).
    sink.FlushVolumeBuffer();
    throw;
  }
  sink.Flush();
  if (!plans.Entries.empty()) {
    placement.startVolume = sink.StartVolume();
    placement.start = sink.Start();
  }
  placement.size = sink.Total();
  placement.entriesOnLastVolume = sink.OnLastVolume();
  placement.lastVolume = plans.Entries.empty() ? std::max(FArc.DirVolumeNumber(), 0) : sink.LastVolume();
  return placement;
}

void TZADirManager::WriteEndRecords(const TDirPlacement& placement) {
  const int64_t dirStart = placement.start;
  const int64_t dirSize = placement.size;
  const int64_t count = CDir.Count();
  const int volume = FArc.DirVolumeNumber();
  const uint32_t diskNumber = static_cast<uint32_t>(std::max(volume, 0));
  // The entries on the disk the end record is on (all of them in a single file):
  // a reader of a split archive checks this count against the last volume.
  const int64_t onDisk = placement.lastVolume == static_cast<int>(diskNumber) ? placement.entriesOnLastVolume : 0;

  CentralDirEnd.entriesOnDisk = onDisk >= Zip64EntryCountThreshold ? Zip64Escape16 : static_cast<uint16_t>(onDisk);
  CentralDirEnd.entriesCentralDir = count >= Zip64EntryCountThreshold ? Zip64Escape16 : static_cast<uint16_t>(count);
  CentralDirEnd.centralDirSize = dirSize >= Zip64Escape32 ? Zip64Escape32 : static_cast<uint32_t>(dirSize);
  // An empty directory behind a stub is found where the offset puts it counted from
  // the archive's own start, as `cat stub empty.zip` gives: unzip and 7-Zip look
  // for it there, and an offset counting the stub sends them past it.
  const int64_t recordedStart = count == 0 && dirStart >= StubSize ? dirStart - StubSize : dirStart;
  CentralDirEnd.offsetStartDir = recordedStart >= Zip64Escape32 ? Zip64Escape32 : static_cast<uint32_t>(recordedStart);
  CentralDirEnd.commentLength = static_cast<uint16_t>(ArchiveComment.size());
  if (volume < Zip64Escape16) {
    CentralDirEnd.diskNumber = static_cast<uint16_t>(diskNumber);
  } else {
    CentralDirEnd.diskNumber = Zip64Escape16;
    Zip64CentralDirEnd.diskNumber = static_cast<uint32_t>(volume);
  }

  const int64_t position = CompressedStream()->Position();
  if (position >= Zip64Escape32 || count >= Zip64EntryCountThreshold) {
    Zip64CentralDirEndLocator.offsetStartDirEnd = static_cast<uint64_t>(position);
    Zip64CentralDirEnd.signature = Zip64CentralDirEndSignature;
    Zip64CentralDirEnd.centralDirEndSize = Zip64CentralDirEndSizeValue;
    Zip64CentralDirEnd.versionMadeBy = ZipVersionZip64;
    Zip64CentralDirEnd.versionNeededToExtract = ZipVersionZip64;
    Zip64CentralDirEnd.diskNumber = diskNumber;
    Zip64CentralDirEnd.startDiskNumber = static_cast<uint32_t>(placement.startVolume);
    Zip64CentralDirEnd.entriesOnDisk = static_cast<uint64_t>(onDisk);
    Zip64CentralDirEnd.entriesCentralDir = static_cast<uint64_t>(count);
    Zip64CentralDirEnd.centralDirSize = static_cast<uint64_t>(position - dirStart);
    Zip64CentralDirEnd.offsetStartDir = static_cast<uint64_t>(recordedStart);
    WriteRecord(*CompressedStream(), Zip64CentralDirEnd);

    Zip64CentralDirEndLocator.signature = Zip64CentralDirEndLocatorSignature;
    Zip64CentralDirEndLocator.startDiskNumber = diskNumber;
    Zip64CentralDirEndLocator.totalNumberOfDisks = diskNumber + 1;
    WriteRecord(*CompressedStream(), Zip64CentralDirEndLocator);
  }

  WriteRecord(*CompressedStream(), CentralDirEnd);
  if (!ArchiveComment.empty())
    CompressedStream()->WriteBuffer(ArchiveComment.data(), static_cast<int64_t>(ArchiveComment.size()));
}

// ------------------------------------------------------------------ overwriting

// Where SaveDir(False) may put the new directory: the start of the old one, when
// that lies between the end of the last item's data and the old end record; else
// the end of the stream, which cuts nothing.
int64_t TZADirManager::FindOverwritePosition() {
  const int64_t streamSize = CompressedStream()->Size();
  TZAZipCentralDirEnd found;
  int64_t endOffset = -1;
  bool ok = FindCentralDirEnd(found, endOffset, ZipCentralDirEndSignature);
  if (!ok && !FArc.DirIsZipFormat()) ok = FindCentralDirEnd(found, endOffset, NativeCentralDirEndSignature);
  if (!ok) return streamSize;

  int64_t dirStart = -1;
  TZAZip64CentralDirEnd zip64;
  const int64_t zip64Records = static_cast<int64_t>(Zip64CentralDirEndRecordSize + Zip64CentralDirEndLocatorRecordSize);
  if (ReadZip64RecordsBefore(endOffset, zip64)) {
    // Unsigned compare first: a size larger than the bytes before the records
    // points before the stream's start.
    const int64_t recordStart = endOffset - zip64Records;
    if (zip64.centralDirSize <= static_cast<uint64_t>(recordStart))
      dirStart = recordStart - static_cast<int64_t>(zip64.centralDirSize);
  } else if (found.centralDirSize != Zip64Escape32 && found.centralDirSize <= endOffset) {
    dirStart = endOffset - static_cast<int64_t>(found.centralDirSize);
  }
  if (dirStart < 0) return streamSize;

  const int64_t lastItemEnd = EndOfLastItem();
  if (lastItemEnd < 0 || dirStart < lastItemEnd) return streamSize;
  return dirStart;
}

// True when a Zip64 locator stands right before the end record at endOffset and a
// Zip64 end record (of the size this writer uses) right before the locator.
bool TZADirManager::ReadZip64RecordsBefore(int64_t endOffset, TZAZip64CentralDirEnd& zip64) const {
  const int64_t recordStart =
      endOffset - static_cast<int64_t>(Zip64CentralDirEndRecordSize + Zip64CentralDirEndLocatorRecordSize);
  if (recordStart < 0) return false;
  CompressedStream()->SetPosition(recordStart);
  TZAZip64CentralDirEndLocator locator;
  if (!ReadRecord(*CompressedStream(), zip64) || !ReadRecord(*CompressedStream(), locator)) return false;
  return locator.signature == Zip64CentralDirEndLocatorSignature &&
         zip64.signature == Zip64CentralDirEndSignature;
}

// The first byte after the last item's local record (header, name, extra, data and
// data descriptor), checked against each item's local header; -1 when an item's
// header cannot be found where its offset says, so that nothing may be cut.
int64_t TZADirManager::EndOfLastItem() const {
  int64_t end = std::max<int64_t>(StubSize, 0);
  for (int i = 0; i < CDir.Count(); ++i) {
    const TDirItem& item = *CDir.GetItemPtr(i);
    TZALocalRecord local;
    if (!ReadLocalRecord(*CompressedStream(), EffectiveLocalHeaderOffset(item), local)) return -1;
    const std::optional<TZALocalSpan> span = MeasureLocalRecord(*CompressedStream(), local, EffectiveCompressedSize(item));
    if (!span) return -1;
    end = std::max(end, span->End());
  }
  return end;
}
