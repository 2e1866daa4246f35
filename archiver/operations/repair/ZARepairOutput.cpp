// The new archive a repair writes (see ZARepairOutput.h).
#include "archiver/operations/repair/ZARepairOutput.h"

#include <exception>
#include <utility>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/operations/ZAEventSink.h"
#include "archiver/operations/archive/ZAArchiveDirHost.h"
#include "archiver/operations/write/ZAItemCompressor.h"
#include "archiver/operations/write/ZANewItemWriter.h"
#include "platform/Processors.h"
#include "platform/Streams.h"

// What the output's writing asks: a failed item and a full disk go to the repair's
// events (the disk's number counted from one, as its handler is told); nobody hears
// its progress, and the questions only an extraction or a set of volumes asks get
// the answer of an archiver without handlers.
class TZARepairOutput::TEvents final : public TZAEventSink {
 public:
  explicit TEvents(TZAEventSink& Repair) : FRepair(Repair) {}

  void OverallProgress(double, TZAProcessOperation, TZAProgressPhase, bool& Cancel) override { Cancel = false; }
  void FileProgress(const std::string&, double, TZAProcessOperation, TZAProgressPhase, bool& Cancel) override {
    Cancel = false;
  }
  void CopyTempFileProgress(double, TZAProgressPhase, bool& Cancel) override { Cancel = false; }
  void ConfirmOverwrite(const std::string&, std::string&, bool& Confirm) override { Confirm = false; }
  void ConfirmProcessFile(const std::string&, TZAProcessOperation, bool& Confirm) override { Confirm = true; }
  void Password(const std::string&, std::string&, bool&) override { throw EZAException(NativeInvalidPassword, nullptr); }
  void ProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation, int NativeError, int ErrorCode,
                          const std::string& ErrorMessage, TZAAction& Action) override {
    Action = fxaIgnore;
    FRepair.ProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
  }
  void RequestBlankVolume(int, std::string&, bool& Cancel) override { Cancel = true; }
  void RequestFirstVolume(std::string&, bool& Cancel) override { Cancel = true; }
  void RequestLastVolume(std::string&, bool& Cancel) override { Cancel = true; }
  void RequestMiddleVolume(int, std::string&, bool& Cancel) override { Cancel = true; }
  void DiskFull(int VolumeNumber, const std::string& VolumeFileName, bool& Cancel) override {
    Cancel = false;
    FRepair.DiskFull(VolumeNumber + 1, VolumeFileName, Cancel);
  }
  void ProcessVolumeFailure(TZAProcessOperation, int, const std::string&, bool&) override {}
  void StoreFile(std::string&, int&, std::string&, const std::string&) override {}
  void ExtractFile(std::string&, uint32_t&, const std::string&) override {}

 private:
  TZAEventSink& FRepair;
};

namespace {

// A method that names no zip method: the output's writing step sets it, and
// nothing it writes reads it.
constexpr uint16_t NoMethod = 0xFFFF;

}  // namespace

TZARepairOutput::TZARepairOutput(TZAEventSink& RepairEvents, TZAFileSystem& Files, const TZAOptions& Options,
                                 const TZAArchiverSettings& NewItems, const std::string& Name)
    : FEvents(std::make_unique<TEvents>(RepairEvents)),
      FFiles(&Files),
      FOptions(Options),
      FNewItems([&] {
        // The output is a new archive of the zip records' Zip64 mode, under its
        // own name, without volumes or a stub.
        TZAArchiverSettings settings;
        settings.ArchiveName = Name;
        settings.Zip64Mode = zmAuto;
        settings.ZipFormat = NewItems.ZipFormat;
        settings.UnicodeFilenames = NewItems.UnicodeFilenames;
        settings.CryptoAlgorithm = NewItems.CryptoAlgorithm;
        settings.Password = NewItems.Password;
        settings.CompressionAlgorithm = NewItems.CompressionAlgorithm;
        settings.CompressionMethod = NewItems.CompressionMethod;
        settings.CompressionMode = NewItems.CompressionMode;
        settings.CompressionLevel = NewItems.CompressionLevel;
        settings.TempDir = NewItems.TempDir;
        return settings;
      }()),
      FContext{*FEvents, FCancel, Files, FOptions} {
  // The output takes the archive's place only once it is on the medium, whatever
  // the caller asks of the flushes of its own updates.
  FOptions.SetFlushBuffers(true);
  const TZADirHostViews views{.ZipFormat = FNewItems.ZipFormat,
                              .Options = FOptions,
                              .OpenCorruptedArchives = FNewItems.OpenCorruptedArchives,
                              .RebuildDirectory = FRebuildDirectory,
                              .SpanningMode = FNewItems.SpanningMode,
                              .SpanningOptions = FSpanningOptions,
                              .SFXStub = FNewItems.SFXStub,
                              .ArchiveName = FNewItems.ArchiveName,
                              .FileSystem = FFiles,
                              .Owner = nullptr,
                              .Writer = FOpen.Writer,
                              .Stamp = FOpen.FArchiveStamp,
                              .Volume = FOpen.FVolumeNumberInfo};
  // Its one stream is always the open volume.
  TZADirHostSteps steps{.MakeVolumeOpen = [](const TZAVolumeNumberInfo&) {},
                        .WriteAcrossVolumes = {},
                        .FinishVolumeSet = {}};
  FDirHost = std::make_unique<TZAArchiveDirHost>(views, std::move(steps));
}

TZARepairOutput::~TZARepairOutput() {
  try {
    Close();
  } catch (const std::exception&) {
    // Deliberately dropped; see the declaration.
  }
}

void TZARepairOutput::Open(TStream& Stream) {
  Stream.SetSize(0);
  FOpen.Writer = std::make_unique<TZAArchiveWriter>(Stream);
  FOpen.Writer->SetDiskFullHandler([this] {
    bool cancel = false;
    FEvents->DiskFull(-1, FNewItems.ArchiveName, cancel);
    return !cancel;
  });
  try {
    FOpen.Dir = std::make_unique<TZADirManager>(&Stream, true, *FDirHost);
    FOpen.Dir->SaveDir(true);
  } catch (...) {
    Release();
    throw;
  }
}

void TZARepairOutput::BeginUpdate() {
  TZADirArray& dir = FOpen.Dir->CDir;
  for (int i = 0; i < dir.Count(); ++i) {
    TDirItem& item = *dir.GetItemPtr(i);
    item.Modified = false;
    item.SnapshotIndex = i;
  }
  FOpen.Dir->RBCDir.ShareItemsOf(dir);
  FOpen.RollbackComment = FOpen.Dir->ArchiveComment;
}

void TZARepairOutput::CancelUpdate() {
  FOpen.RestoreSnapshot();
  ReleaseSnapshot();
}

void TZARepairOutput::ReleaseSnapshot() {
  // Blocks the directory still shares with the snapshot become its own again.
  if (FOpen.Dir) FOpen.Dir->RBCDir.SetItemCount(0);
}

TZAArchiverSettings TZARepairOutput::WriteSettings(uint16_t Method) const {
  TZAArchiverSettings settings = FNewItems;
  settings.CompressionMethod = Method;
  return settings;
}

TZANewItemWriter TZARepairOutput::NewItemWriter(uint16_t Method) {
  return TZANewItemWriter(FContext, nullptr, *FOpen.Dir, FOpen.Writer,
                          TZANewItemSettings{WriteSettings(Method), &FPackTools},
                          TZAWorkProgress{FTally.SizeDone, FTally.TotalSize}, TZANewItemHooks{});
}

TZAPackRecipe TZARepairOutput::PackRecipeFor(const TDirItem& Item, int64_t Size) const {
  // The native layout has no AES extra field.
  const bool native = FOpen.Dir && FOpen.Dir->CentralDirEnd.signature == NativeCentralDirEndSignature;
  const bool aes = IsAesItem(Item, FNewItems.ZipFormat && !native, FNewItems.CryptoAlgorithm);
  return MakePackRecipe(Item, Size, aes, FNewItems.CryptoAlgorithm);
}

void TZARepairOutput::Commit(TZACommitHooks Hooks) {
  TZACommitSettings settings{WriteSettings(NoMethod), FNewItems.BusyTimeout, platform::UsableProcessorCount(), false};
  TZACommitSteps steps;
  steps.WriteNewItem = [this](int Index, TZAPackedFeed* Packed) {
    return NewItemWriter(NoMethod).WriteNewItem(Index, Packed);
  };
  steps.PackRecipeFor = [this](const TDirItem& Item, int64_t Size) { return PackRecipeFor(Item, Size); };
  // One stream, never a set of volumes.
  steps.DiscardWrittenVolumes = [](int64_t) {};
  try {
    TZACommit(FOpen, FContext, std::move(settings), FTally, nullptr, std::move(steps), std::move(Hooks)).Run();
  } catch (...) {
    ReleaseSnapshot();
    throw;
  }
  ReleaseSnapshot();
}

void TZARepairOutput::FillNewDirItem(int ItemNo, const std::string& FileName, int Attr, time_t DateTime) {
  NewItemWriter(FNewItems.CompressionMethod).FillNewDirItem(ItemNo, FileName, false, Attr, DateTime, std::string());
}

void TZARepairOutput::Close() {
  if (!FOpen.Writer) return;
  std::exception_ptr failure;
  try {
    if (FOpen.Dir && FOpen.Writer->Stream().Size() == FOpen.Dir->StubSize) {
      FOpen.Dir->SaveDir(true);
      if (!FOpen.Writer->Sync()) throw EZAException(NativeWriteToStreamError, nullptr);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  Release();
  if (failure) std::rethrow_exception(failure);
}

void TZARepairOutput::Release() {
  FOpen.Dir.reset();
  FOpen.Writer.reset();
  FOpen.FArchiveStamp.reset();
}
