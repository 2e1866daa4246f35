// A batch test or extraction with its items' data read ahead on workers (see
// ZAReadBatch.h).
#include "archiver/operations/read/ZAReadBatch.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "archiver/ZAFileSystem.h"
#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/read/ZAItemReader.h"
#include "platform/FileSystem.h"

namespace {

// Items planned and not yet taken, jobs or not (folders have none).
constexpr size_t kMaxPlanned = 1024;
// An extraction's planned items hold their new files open: at most a quarter of
// what the process may open, the rest left to the program around the archiver.
// (A file that cannot be made ahead only stops the planning: the loop makes it
// itself once the files before it are closed.)
constexpr int64_t kOpenFileShare = 4;
// A test reads items of at most this many stored bytes itself as it plans them, from
// the block their local header came in: a worker's read, hand-over and waking cost
// more than inflating them, and tiny items on all cores were slower than on one.
constexpr uint64_t kTestHereBytes = 2048;

}  // namespace

std::unique_ptr<TZAReadBatch> TZAReadBatch::Start(const TParts& Parts, TZAProcessOperation Operation,
                                                 int Threads) {
  if (Operation != poTest && Operation != poExtract) return nullptr;
  // One CPU: the one-thread road, with no worker at all.
  if (Threads < 2 || Parts.Archive.Settings.SpanningMode != TZASpanningMode::smNone) return nullptr;
  // Another stream than a file is read in turns: workers would only queue at it.
  auto* reader = dynamic_cast<TZAArchiveReader*>(Parts.Archive.ReadingStream());
  if (reader == nullptr || !reader->ReadsInParallel()) return nullptr;
  return std::make_unique<TZAReadBatch>(Parts, *reader, Operation, Threads);
}

TZAReadBatch::TZAReadBatch(const TParts& Parts, TZAArchiveReader& Archive, TZAProcessOperation Operation,
                           int Threads)
    : FParts(Parts),
      FOperation(Operation),
      FMaxPlanned(Operation == poExtract
                      ? static_cast<size_t>(std::clamp<int64_t>(platform::OpenFileLimit() / kOpenFileShare, 1,
                                                                static_cast<int64_t>(kMaxPlanned)))
                      : kMaxPlanned),
      FReader(Archive),
      FEngine(Archive, Threads) {}

TZAReadBatch::~TZAReadBatch() {
  FEngine.Stop();
  // The newest first: a folder empties once the files in it are gone.
  FParts.Target.RemoveFolders(FPausedFolders);
  for (auto it = FPlanned.rbegin(); it != FPlanned.rend(); ++it) Undo(*it);
}

void TZAReadBatch::PlanFrom(int ItemNo, const std::string& DestDir) {
  // Planning waits at an item left to the one-thread road until the loop passed it.
  if (FPausedAt >= 0 && ItemNo <= FPausedAt) return;
  FPausedAt = -1;
  FPausedFolders.clear();
  FCursor = std::max(FCursor, ItemNo);
  // Items are planned in runs, once half of those planned are taken, and the workers
  // woken once for each run: planned one at a time, each small item would cost a
  // worker's waking and a hand-over of its own.
  if (FPlanned.size() * 2 > FMaxPlanned || !FEngine.HalfEmpty()) return;
  PlanRun(DestDir);
  FEngine.Wake();
}

void TZAReadBatch::PlanRun(const std::string& DestDir) {
  TZADirArray& dir = FParts.Archive.Dir.CDir;
  while (FCursor < dir.Count() && FPlanned.size() < FMaxPlanned && FEngine.HasRoom()) {
    if (!dir.IsTagged(FCursor)) {
      ++FCursor;
      continue;
    }
    TPlanned plan;
    plan.ItemNo = FCursor;
    TZAReadJob job;
    if (!PlanItem(FCursor, DestDir, plan, job)) {
      FPausedAt = FCursor;
      FPausedFolders = std::move(plan.MadeFolders);
      return;
    }
    if (plan.HasJob && FOperation == poTest && job.StoredSize <= kTestHereBytes) {
      plan.ReadHere = ReadItemDataHere(FReader, job, FHereBuffers);
      FPlanned.push_back(std::move(plan));
    } else if (plan.HasJob) {
      // The worker tells the plan where it stays, in the deque.
      TPlanned& planned = FPlanned.emplace_back(std::move(plan));
      job.Out = planned.File.get();
      if (planned.File) job.Done = &planned;
      FEngine.SubmitQuietly(std::move(job));
    } else {
      FPlanned.push_back(std::move(plan));
    }
    ++FCursor;
  }
}

bool TZAReadBatch::PlanItem(int ItemNo, const std::string& DestDir, TPlanned& Plan, TZAReadJob& Job) {
  try {
    const TDirItem& item = *std::as_const(FParts.Archive.Dir.CDir).GetItemPtr(ItemNo);
    // A test reads every record, a folder's too (only its header, unless it holds data).
    const bool tested = FOperation == poTest;
    if (!IsFolderItem(item) || (tested && EffectiveCompressedSize(item) > 0)) {
      if (!MakeJob(FParts.Archive, FParts.Password, FReader, item, Job)) return false;
      Plan.HasJob = true;
      Plan.Size = Job.Size;
      Plan.Encrypted = Job.Cipher.Kind != TZAReadCipher::TKind::None;
      Plan.Password = Job.Cipher.Password;
    } else if (tested) {
      TZAReadSpan span;
      if (!LocateRecord(FParts.Archive, FReader, item, span)) return false;
    }
    return FOperation != poExtract || MakeTarget(item, DestDir, Plan);
  } catch (const std::exception&) {
    // Whatever went wrong goes wrong again on the one-thread road, reported there.
    if (Plan.File) Undo(Plan);
    return false;
  }
}

bool TZAReadBatch::MakeJob(const TZAReadArchive& Archive, const std::string& Password, TStream& archive,
                           const TDirItem& Item, TZAReadJob& Job) {
  if (Item.CompressionMethod != MethodStored && Item.CompressionMethod != MethodDeflated) return false;
  TZAReadSpan span;
  if (!LocateRecord(Archive, archive, Item, span)) return false;
  Job.DataOffset = span.DataPos;
  Job.StoredSize = span.CompressedSize;
  Job.Method = Item.CompressionMethod;
  Job.Size = span.UncompressedSize;
  Job.Crc = Item.CentralDir.crc32;
  if ((Item.CentralDir.genPurposeFlag & FlagEncrypted) == 0) return true;
  TZAReadCipher& cipher = Job.Cipher;
  cipher.Password = Password;
  if (IsAesAlgorithm(Item.ZAEncryptionAlgorithm)) {
    if (IsNativeExtractVersion(Item.CentralDir.extractVersion)) return false;
    cipher.Kind = TZAReadCipher::TKind::Aes;
    cipher.AesKeyBits = AesKeyBits(Item.ZAEncryptionAlgorithm);
    cipher.AesCarriesCrc = AesItemCarriesCrc(Item);
    return true;
  }
  // No password opens nothing: the one-thread road asks for one.
  if (cipher.Password.empty()) return false;
  cipher.Kind = TZAReadCipher::TKind::Classic;
  cipher.LocalCrc = span.Local.crc32;
  cipher.LocalTime = span.Local.lastModTime;
  cipher.LocalFlags = span.Local.genPurposeFlag;
  return true;
}

bool TZAReadBatch::LocateRecord(const TZAReadArchive& Archive, TStream& archive, const TDirItem& Item,
                                TZAReadSpan& Span) {
  const int64_t offset = EffectiveLocalHeaderOffset(Item);
  if (offset < 0 || offset > archive.Size() - static_cast<int64_t>(LocalHeaderRecordSize)) return false;
  archive.SetPosition(offset);
  return TZAItemReader::LocateItemData(Archive, archive, Item, Span);
}

// Folders and the new file as ExtractItemToFile makes them; an existing entry at the
// target's place is a question for the one-thread road.
bool TZAReadBatch::MakeTarget(const TDirItem& Item, const std::string& DestDir, TPlanned& Plan) {
  TZAExtractionTarget& target = FParts.Target;
  const std::string path = target.MakeExtractPath(Item, Item.Name, false, DestDir, &Plan.MadeFolders);
  if (path.empty()) return true;
  Plan.File = target.CreateWhereNothingStands(path);
  if (!Plan.File) return false;
  Plan.Path = path;
  // What FinishExtractedFile would do, asked here on the caller's thread.
  Plan.DosTime = ItemDosTime(Item);
  Plan.Access = target.ChangeForNewFile(target.ExtractedFileAccess(Item, Item.CentralDir.externalAttr));
  Plan.Flush = target.FlushesFile(path);
  Plan.Files = &FParts.Context.Files;
  return true;
}

void TZAReadBatch::TPlanned::Passed() noexcept {
  if (dynamic_cast<const TFileStream*>(File.get()) == nullptr) return;
  if (Flush) File->Flush();
  TZAExtractionTarget::DateAndAttributes(*Files, *File, DosTime, Access);
  File.reset();
  Closed = true;
}

bool TZAReadBatch::Finish(int ItemNo) {
  if (ItemNo == FPausedAt) FPausedFolders.clear();
  // Items the loop passed by without working on them leave nothing behind.
  while (!FPlanned.empty() && FPlanned.front().ItemNo < ItemNo) {
    if (FPlanned.front().HasJob && !FPlanned.front().ReadHere) FEngine.Take();
    Undo(FPlanned.front());
    FPlanned.pop_front();
  }
  if (FPlanned.empty() || FPlanned.front().ItemNo != ItemNo) return false;
  // Taken back before the plan moves: its worker may still be finishing its file.
  TZAReadResult result;
  result.Passed = true;
  if (FPlanned.front().ReadHere)
    result = std::move(*FPlanned.front().ReadHere);
  else if (FPlanned.front().HasJob)
    result = FEngine.Take();
  TPlanned plan = std::move(FPlanned.front());
  FPlanned.pop_front();
  // A password changed since (through OnPassword) is the one one thread would try.
  if (!result.Passed || (plan.Encrypted && plan.Password != FParts.Password)) {
    DropFile(plan);
    return false;
  }
  const TDirItem& item = *std::as_const(FParts.Archive.Dir.CDir).GetItemPtr(ItemNo);
  if (plan.HasJob) ReplayProgress(item, plan.Size, result);
  if (!plan.File && !plan.Closed) return true;
  if (FParts.Context.Cancel.Cancelled()) {
    DropFile(plan);
    return true;
  }
  if (plan.Closed) return true;
  FParts.Target.FinishExtractedFile(std::move(plan.File), plan.Path, ItemDosTime(item),
                                    FParts.Target.ExtractedFileAccess(item, item.CentralDir.externalAttr));
  return true;
}

// The progress events the item reader fires, at the points the worker met.
void TZAReadBatch::ReplayProgress(const TDirItem& Item, uint64_t Size, const TZAReadResult& Result) {
  const int64_t max = Size != 0 ? static_cast<int64_t>(Size) : 2;
  for (const uint64_t step : Result.Steps)
    if (!FParts.Reader.ReportItemProgress(Item.Name, FOperation, static_cast<int64_t>(step), max)) return;
}

void TZAReadBatch::DropFile(TPlanned& Plan) {
  Plan.File.reset();
  // A file its worker finished may be read-only already, which a delete refuses.
  if (Plan.Closed && Plan.Access) FParts.Context.Files.FileSetAttr(Plan.Path, 0, false);
  if (!Plan.Path.empty()) FParts.Context.Files.DeleteFile(Plan.Path);
  Plan.Path.clear();
}

void TZAReadBatch::Undo(TPlanned& Plan) {
  DropFile(Plan);
  FParts.Target.RemoveFolders(Plan.MadeFolders);
}
