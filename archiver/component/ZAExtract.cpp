// The archiver's reading calls: extraction of single items by name to a caller's
// stream, buffer or string, and the per-item reads a subclass or a repair makes.
// Each runs a test or extraction of its own (TZAArchiverReading, operations/read/).
#include <utility>

#include "archiver/ZABaseArchiver.h"
#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/component/ZAArchiverReading.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/support/ZAAnsiText.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/Streams.h"

TZAReadArchive TZABaseArchiver::ReadArchive(bool DataMustFill) {
  return TZAReadArchive{.Dir = *DMHandle,
                        .ReadingStream = [this] { return ReadingStream(); },
                        .OpenItemVolumes = [this](const TDirItem& Item) { return OpenItemVolumes(Item); },
                        .Writer = FArchive.get(),
                        .Owner = this,
                        .Settings = Settings(),
                        .DataMustFill = DataMustFill};
}

void TZABaseArchiver::StartOperation() {
  FState->FCancel.Reset();
  // The archive may have changed since the last read (a caller's stream is the
  // caller's to write): the reader asks its size again.
  if (FArchive) FArchive->ForgetReadBlock();
}

void TZABaseArchiver::ClearItemStops() {
  FState->FCancel.Reset();
}

TZAArchiverReading TZABaseArchiver::Reading(bool DataMustFill) {
  TZAReadingParts parts{.Archiver = *this,
                        .Files = FileSystem(),
                        .Options = FState->FOptions,
                        .Archive = ReadArchive(DataMustFill),
                        .Password = FPassword,
                        .Buffers = FState->FReadBuffers,
                        .MakesFilesInWalk = FState->FFileSystem == nullptr,
                        .Tally = FState->FTally,
                        .TrimDirectory = [this](int Keep, int KeepThrough) { TrimDirectory(Keep, KeepThrough); },
                        .DestinationFolder = [this] { return DestinationFolder(); },
                        .CancelUpdate = [this] { CancelUpdate(); }};
  return TZAArchiverReading([this] { return ReadLock(false); }, std::move(parts));
}

bool TZABaseArchiver::KeepReadStops(TZAItemRead Read) {
  if (Read == TZAItemRead::Cancelled || Read == TZAItemRead::Refused) FState->FCancel.Cancel();
  return Read == TZAItemRead::Passed;
}

bool TZABaseArchiver::ExtractItemToStream(int ItemNo, TStream& Stream, int64_t Count, int64_t StartPosition,
                                          const std::string* TrialPassword, bool DataMustFill) {
  TZAArchiverReading reading = Reading(DataMustFill);
  return KeepReadStops(
      reading.ReaderAsArchiverShows().ExtractItemToStream(ItemNo, Stream, Count, StartPosition, TrialPassword));
}

bool TZABaseArchiver::DecompressItem(TStream& ArchiveStream, TStream& OutStream, TDirItem& Item, int64_t Count,
                                     int64_t StartPosition, const std::string* TrialPassword) {
  TZAArchiverReading reading = Reading();
  return KeepReadStops(reading.ReaderAsArchiverShows().DecompressItem(ArchiveStream, OutStream, Item, Count,
                                                                      StartPosition, TrialPassword));
}

void TZABaseArchiver::TestItem(int ItemNo, const std::string& /*FileName*/) {
  TZAArchiverReading reading = Reading();
  KeepReadStops(reading.ReaderAsArchiverShows().TestItem(ItemNo));
}

void TZABaseArchiver::ExtractItemToFile(int ItemNo, const std::string& FileName, const std::string& DestDir) {
  TZAArchiverReading reading = Reading();
  reading.ReaderAsArchiverShows();
  KeepReadStops(reading->ExtractItemToFile(ItemNo, FileName, DestDir));
}

bool TZABaseArchiver::FindItemByName(const std::string& FileName, int& ItemNo) {
  if (DMHandle->CDir.FileExists(FileName, ItemNo)) return true;
  // Without recursion: a name is looked up exactly, a mask in its own folder only.
  TZAArchiveItem F;
  const bool found = FindFirst(FileName, F, AnyItemSearchAttr, "", false) && NamesOneItem(F);
  ItemNo = found ? F.Handle.ItemNo : -1;
  return found;
}

int TZABaseArchiver::ItemToExtract(const std::string& FileName) {
  int itemNo = -1;
  if (!FindItemByName(FileName, itemNo)) throw EZAException(NativeExtractItemNotFound, this, FileName);
  return itemNo;
}

void TZABaseArchiver::ExtractToStream(const std::string& FileName, TStream* Stream) {
  CheckActive();
  CheckNotInUpdate();
  const TZAArchiveReadLock lock = ReadLock(true);
  if (Stream == nullptr) throw EZAException(NativeNilPointer, this);
  TZAArchiverReading reading = Reading();
  // The progress fields as the call leaves them (see ReadTaggedItems).
  FState->FTally.Enabled = true;
  FState->FTally.FileNo = 0;
  FState->FTally.FileCount = 1;
  reading->ExtractItem([&] { return ItemToExtract(FileName); }, *Stream, 0, 0, true);
}

void TZABaseArchiver::ExtractToBuffer(const std::string& FileName, void* Buffer, int64_t Count,
                                      int64_t StartPosition) {
  CheckActive();
  CheckNotInUpdate();
  const TZAArchiveReadLock lock = ReadLock(true);
  // Neither a negative count nor a negative position names bytes of the item.
  if (Count < 0 || StartPosition < 0) throw EZAException(NativeExtractRange, this);
  if (Buffer == nullptr && Count > 0) throw EZAException(NativeNilPointer, this);
  // The reader delivers exactly the requested bytes (or fewer, when the item ends
  // first), so the memory held is Count bytes whatever the item's size.
  TMemoryStream part;
  TZAArchiverReading reading = Reading();
  FState->FTally.Enabled = false;
  reading->ExtractItem([&] { return ItemToExtract(FileName); }, part, Count, StartPosition, false);
  if (Count == 0) return;
  part.SetPosition(0);
  part.ReadBuffer(Buffer, Count);
}

void TZABaseArchiver::ExtractToString(const std::string& FileName, std::string& Text) {
  CheckActive();
  CheckNotInUpdate();
  const TZAArchiveReadLock lock = ReadLock(true);
  TStringStream bytes;
  TZAArchiverReading reading = Reading();
  FState->FTally.Enabled = false;
  reading->ExtractItem([&] { return ItemToExtract(FileName); }, bytes, 0, 0, false);
  Text = ItemBytesText(bytes.DataString());
}
