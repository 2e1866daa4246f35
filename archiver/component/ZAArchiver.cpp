// TZABaseArchiver and TZipArchiver: construction, opening and closing, the guards,
// the comment and the memory switch, merging, self-extracting copies and the
// process-wide lock (the plain properties: ZAArchiverProperties.cpp).
#include <exception>
#include <stdexcept>

#include "archiver/ZABaseArchiver.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/io/ZAArchiveLock.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "archiver/internal/io/ZAArchiveStamp.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/io/ZAUpdateJournal.h"
#include "archiver/internal/io/ZAVolumeLedger.h"
#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAInterruptedUpdate.h"
#include "archiver/internal/codec/ZACompressor.h"
#include "archiver/internal/codec/ZAItemData.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZAWorkerThreads.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/archive/ZAArchiveDirHost.h"
#include "archiver/operations/archive/ZAJournalLeft.h"
#include "archiver/operations/open/ZAArchiveOpener.h"
#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/operations/open/ZAVolumeNames.h"
#include "archiver/operations/repair/ZARepairPlan.h"
#include "archiver/operations/sfx/ZASFXMaker.h"
#include "archiver/operations/volumes/ZAVolumeWriter.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/FileSystem.h"
#include "platform/Lock.h"
#include "platform/Paths.h"
#include "platform/Processors.h"

namespace {

// Open modes tried by OpenArchive() for an existing file.
constexpr uint16_t ModeReadWriteDenyWrite = fmOpenReadWrite | fmShareDenyWrite;  // 34
constexpr uint16_t ModeReadDenyNone = fmOpenRead | fmShareDenyNone;              // 64

bool ModeCanWrite(uint16_t Mode) { return Mode == fmCreate || (Mode & 0x03) != 0; }

}  // namespace

// ------------------------------------------------------------------ construction

TZABaseArchiver::TZABaseArchiver(TComponent* AOwner)
    : TComponent(AOwner),
      FState(std::make_unique<TZAArchiverState>()),
      FOpenArchive(std::make_unique<TZAOpenArchive>()),
      DMHandle(FOpenArchive->Dir),
      FArchive(FOpenArchive->Writer) {
  FState->FDirHost = MakeDirHost();
  SetCompressionLevel(clFastest);
  FZACryptoAlgorithm = TZACryptoAlgorithm::caPkzipClassic;
  FCompressionAlgorithm = TZACompressionAlgorithm::caZLIB;
  FZip64Mode = zmAuto;
}

std::unique_ptr<TZADirHost> TZABaseArchiver::MakeDirHost() {
  TZAArchiverState& state = *FState;
  TZAOpenArchive& open = *FOpenArchive;
  const TZADirHostViews views{.ZipFormat = state.isZIPFormat,
                              .Options = state.FOptions,
                              .OpenCorruptedArchives = state.FOpenCorruptedArchives,
                              .RebuildDirectory = state.FRebuildDirectory,
                              .SpanningMode = state.FSpanningMode,
                              .SpanningOptions = state.FSpanningOptions,
                              .SFXStub = state.FSFXStub,
                              .ArchiveName = state.FFileName,
                              .FileSystem = state.FFileSystem,
                              .Owner = this,
                              .Writer = open.Writer,
                              .Stamp = open.FArchiveStamp,
                              .Volume = open.FVolumeNumberInfo};
  // The volume writer of each step reports to this archiver's events, under the
  // running operation's cancel token: the directory is written as part of it.
  TZADirHostSteps steps{.MakeVolumeOpen = [this](const TZAVolumeNumberInfo& Info) { OpenVolume(Info); },
                        .WriteAcrossVolumes =
                            [this](const void* Buffer, int64_t Count, int64_t Reserve, TStream* BufferStream) {
                              TZAArchiverEvents events(*this);
                              TZAOperationContext context = OperationContext(events);
                              VolumeWriter(context).WriteBufferToVolumes(Buffer, Count, Reserve, BufferStream);
                            },
                        .FinishVolumeSet =
                            [this] {
                              TZAArchiverEvents events(*this);
                              TZAOperationContext context = OperationContext(events);
                              VolumeWriter(context).FinishLastVolume(LastVolumeName());
                            }};
  return std::make_unique<TZAArchiveDirHost>(views, std::move(steps));
}

TZABaseArchiver::~TZABaseArchiver() {
  // A destructor cannot report: a commit that fails here has already rolled the
  // archive back, and the error has nowhere to go.
  try {
    CloseArchive();
  } catch (const std::exception&) {
    // Deliberately dropped; see above.
  }
}

TZipArchiver::TZipArchiver(TComponent* AOwner) : TZABaseArchiver(AOwner) {
  FState->isZIPFormat = true;
  FZip64Mode = zmDisabled;
  // The base constructor ran the base's version; the zip format maps mode to method.
  UpdateCompressionMethod();
}

void TZipArchiver::SetPassword(const std::string& Value) { FPassword = Value; }

void TZipArchiver::UpdateCompressionMethod() {
  FCompressionMethod = FCompressionMode != 0 ? MethodDeflated : MethodStored;
}

void TZABaseArchiver::UpdateCompressionMethod() { FCompressionMethod = 0xFFFF; }

void TZABaseArchiver::SetPassword(const std::string& Value) { FPassword = Value; }

// ------------------------------------------------------------------ guards

void TZABaseArchiver::CheckActive() const {
  if (!FState->FActive) throw EZAException(NativeNotActive, this);
}

void TZABaseArchiver::CheckNotInUpdate() const {
  if (InUpdate()) throw EZAException(NativeInUpdate, this);
}

void TZABaseArchiver::CheckNoChangeFromHandler(const char* Operation) const {
  if (FState->FHandlersRunning == 0 || (FState->FUpdateCount == 0 && !FState->FCommitting)) return;
  // The update's own loops hold items, tags and the archive's stream below the
  // handler: a change made now would be lost, or would break the update.
  throw EZAException(NativeInUpdate, this,
                     TZAMessageText{"Cannot proceed when update is not ended: " + std::string(Operation) +
                                    " was called from an event handler during an update of this archive, "
                                    "which cannot change until the update has ended; the update goes on "
                                    "without it"});
}

void TZABaseArchiver::CheckModifySpanning() const {
  if (!InUpdate() && DMHandle && DMHandle->CDir.Count() > 0 &&
      FState->FSpanningMode != TZASpanningMode::smNone)
    throw EZAException(NativeModifySpanning, this);
}

// ------------------------------------------------------------------ opening

void TZABaseArchiver::OpenArchive() {
  CheckNoChangeFromHandler("OpenArchive");
  FState->FUpdated = false;
  if (!FState->FInMemory && platform::ExtractFileName(FState->FFileName).empty())
    throw EZAException(NativeBlankFileName, this);
  uint16_t mode = fmCreate;
  if (!FState->FInMemory && FileSystem().FileExists(FState->FFileName)) {
    // Read-write when the file allows it, else read-only: listing and extracting
    // still work on a write-protected archive.
    try {
      const std::unique_ptr<TStream> trial = FileSystem().OpenFile(FState->FFileName, ModeReadWriteDenyWrite);
      mode = ModeReadWriteDenyWrite;
    } catch (const EStreamError&) {
      mode = ModeReadDenyNone;
    }
  }
  OpenArchive(mode);
}

void TZABaseArchiver::OpenArchive(uint16_t Mode) {
  CheckNoChangeFromHandler("OpenArchive");
  FState->FUpdated = false;
  if (!FState->FInMemory && platform::ExtractFileName(FState->FFileName).empty())
    throw EZAException(NativeBlankFileNameOpenMode, this);
  // What a writer killed while it wrote this archive's volumes left, before the
  // archive is looked for: such a set may have no last volume yet.
  if (!FState->FInMemory) TZAVolumeLedger::RemoveLeftovers(FileSystem(), FState->FFileName);
  if (Mode != fmCreate && !FileSystem().FileExists(FState->FFileName) &&
      FState->FSpanningMode != TZASpanningMode::smSpanning && !FileSystem().IsRemovablePath(FState->FFileName))
    throw EZAException(NativeArchiveNotFound, this, FState->FFileName);
  if (Mode != fmCreate && FState->FInMemory) throw EZAException(NativeInMemoryCreateOnly, this, FState->FFileName);
  CloseArchive();
  // What a process killed while it put a new file in the archive's place (a
  // repair's output) left beside it.
  if (!FState->FInMemory) FileSystem().RemoveStalePublish(FState->FFileName);
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  const TZAOpenSteps steps{
      .OpenVolumeAsAsked = [this](const TZAVolumeNumberInfo& Info) { OpenVolume(Info); },
      .HoldArchiveStream = [this](std::unique_ptr<TZAArchiveWriter> Writer) { AttachArchiveStream(std::move(Writer)); },
      .ReleaseOpened = [this] { ReleaseArchive(); }};
  // The open finds an existing archive's spanning mode in this archiver's own
  // fields, where the volume steps it takes read it as it goes.
  const auto openOnce = [&] {
    FState->FReplacePending = false;
    FState->FReplaceFailed = false;
    TZAArchiveOpener opener(*FOpenArchive, Settings(), TZAVolumesFound{FState->FSpanningMode, FState->FSpanningOptions},
                            *FState->FDirHost, context, this, steps);
    const bool opened = opener.InternalOpenArchive();
    FState->FReplacePending = opener.ReplacesFile();
    return opened;
  };
  do {
    if (!FState->FInMemory) RollBackInterruptedUpdate();
    FOpenArchive->FileOpenMode = Mode;
  } while (!openOnce());
  FState->FActive = true;
  if (AfterOpen) AfterOpen(this);
}

void TZABaseArchiver::OpenArchive(TStream* Stream, bool Create) {
  CheckNoChangeFromHandler("OpenArchive");
  if (FState->FSpanningMode != TZASpanningMode::smNone) throw EZAException(NativeCustomStreamVolumes, this);
  CloseArchive();
  if (Create) {
    TZAArchiveOpener::CheckStubReadable(FileSystem(), FState->FSFXStub);
    Stream->SetSize(0);
  }
  AttachArchiveStream(std::make_unique<TZAArchiveWriter>(*Stream));
  try {
    DMHandle = std::make_unique<TZADirManager>(Stream, Create, *FState->FDirHost);
    if (Create)
      DMHandle->SaveDir(true);
    else
      DMHandle->LoadDir();
  } catch (...) {
    ReleaseArchive();
    throw;
  }
  FState->FActive = true;
  if (AfterOpen) AfterOpen(this);
}

void TZABaseArchiver::RollBackInterruptedUpdate() {
  TZAFileSystem& fs = FileSystem();
  if (!TZAUpdateJournal::Exists(fs, FState->FFileName)) return;
  std::unique_ptr<TStream> archive;
  bool canWrite = true;
  try {
    archive = fs.OpenFile(FState->FFileName, fmOpenReadWrite);
  } catch (const EStreamError&) {
    // Only a journal without its archive may go unread: one beside an archive we
    // cannot write stays until the archive can be rolled back (even a create may
    // still fail, and would leave a half-updated archive behind).
    if (!FileSystem().FileExists(FState->FFileName)) {
      fs.DeleteFile(TZAUpdateJournal::NameFor(FState->FFileName));
      return;
    }
    // Read-only, the journal of an update still being written can be waited out.
    canWrite = false;
    try {
      archive = fs.OpenFile(FState->FFileName, fmOpenRead | fmShareDenyNone);
    } catch (const EStreamError&) {
      throw EZAInterruptedUpdate(FState->FFileName, this);
    }
  }
  // A commit of another process may be running now: its lock makes us wait, and
  // when it has finished, its journal is gone.  One that does not finish in time
  // leaves the archive busy.
  if (!LockArchiveWithin(fs, *archive, FState->FBusyTimeout)) throw EZAArchiveBusy(FState->FFileName, this);
  struct TUnlockScope {
    TZAFileSystem& Fs;
    TStream& Archive;
    ~TUnlockScope() { Fs.Unlock(Archive); }
  } unlock{fs, *archive};
  if (!canWrite) {
    if (TZAUpdateJournal::Exists(fs, FState->FFileName)) throw EZAInterruptedUpdate(FState->FFileName, this);
    return;
  }
  RollBackJournalLeft(fs, FState->FFileName, *archive, this);
}

void TZABaseArchiver::StampArchive(const platform::FileState* Before) {
  // Only a single archive file is committed to and read under its lock.
  FOpenArchive->Stamp(FileSystem(), !FState->FInMemory && FState->FSpanningMode == TZASpanningMode::smNone, Before);
}

bool TZABaseArchiver::ArchiveIsAsStamped() { return FOpenArchive->IsAsStamped(FileSystem(), FState->FFileName); }

void TZABaseArchiver::ReadArchiveAgain() {
  FState->FUpdateCount = 0;
  try {
    ReopenArchive();
  } catch (const std::exception&) {
    // Left closed: the caller hears of the change that stopped its update.
    ReleaseArchive();
  }
}

void TZABaseArchiver::ReopenArchive() {
  // An archive this archiver created is an existing one by now.
  const uint16_t mode = FOpenArchive->FileOpenMode == fmCreate ? ModeReadWriteDenyWrite : FOpenArchive->FileOpenMode;
  ReleaseArchive();
  OpenArchive(mode);
}

TZAReadLockHost TZABaseArchiver::ReadLockHost() {
  // An archiver committing holds the exclusive lock on its own stream, which the
  // shared one taken there would turn into.
  const auto needed = [this] {
    return FArchive && FOpenArchive->FArchiveStamp && !FState->FInMemory && !WorksOnCallerStream() &&
           FState->FReadLocks == 0 && !FState->FCommitting && FState->FUpdateCount == 0 && !FState->FReplacePending;
  };
  return TZAReadLockHost{.Open = *FOpenArchive,
                         .Files = FileSystem(),
                         .ArchiveName = FState->FFileName,
                         .Owner = this,
                         .BusyTimeout = FState->FBusyTimeout,
                         .ReadLocks = FState->FReadLocks,
                         .Needed = needed,
                         .ReadAgain = [this] { ReadArchiveAgain(); },
                         .Reopen = [this] { ReopenArchive(); }};
}

TZAArchiveReadLock TZABaseArchiver::ReadLock(bool ReadsAgain) { return TZAArchiveReadLock(ReadLockHost(), ReadsAgain); }

TZARepairSource TZABaseArchiver::RepairSource(TZAOperationContext& Context) {
  return TZARepairSource{.Archive = ReadArchive(),
                         .Context = Context,
                         .Password = FPassword,
                         .Buffers = FState->FReadBuffers,
                         .ReadLock = ReadLockHost(),
                         .WorkerThreads = WorkerThreads()};
}

bool TZABaseArchiver::HasExeExtension(const std::string& FileName) { return IsExeFileName(FileName); }

void TZABaseArchiver::ReleaseArchive() {
  FState->FActive = false;
  DMHandle.reset();
  FArchive.reset();
  FOpenArchive->FArchiveStamp.reset();
  FOpenArchive->FSelfExtractingSet = false;
  DropUnfinishedVolumes();
}

void TZABaseArchiver::AttachArchiveStream(std::unique_ptr<TZAArchiveWriter> Writer) {
  FArchive = std::move(Writer);
  FArchive->SetDiskFullHandler([this] { return AskDiskFullRetry(); });
}

TStream* TZABaseArchiver::ArchiveStream() const { return FArchive ? &FArchive->Stream() : nullptr; }

TStream* TZABaseArchiver::ReadingStream() const {
  if (!FArchive) return nullptr;
  if (FState->FSpanningMode != TZASpanningMode::smNone) return ArchiveStream();
  return &FArchive->Reader();
}

bool TZABaseArchiver::WorksOnCallerStream() const { return FArchive && FArchive->IsCallerStream(); }

bool TZABaseArchiver::AskDiskFullRetry() {
  bool cancel = false;
  RunHandler(&TZABaseArchiver::DoDiskFull, -1, FState->FFileName, cancel);
  return !cancel;
}

bool TZABaseArchiver::WriteWithRetry(TStream& Stream, const void* Buffer, int64_t Count) {
  // The archive's own bytes take the archive writer's road.
  if (FArchive && FArchive->IsWriteStream(Stream)) {
    if (FArchive->Write(Buffer, Count)) return true;
    FState->FCancel.Cancel();
    return false;
  }
  if (WriteAllOrAsk(Stream, Buffer, Count, [this] { return AskDiskFullRetry(); })) return true;
  FState->FCancel.Cancel();
  return false;
}

void TZABaseArchiver::SetActive(bool Value) {
  if (Value == FState->FActive) return;
  if (Value)
    OpenArchive();
  else
    CloseArchive();
}

// ------------------------------------------------------------------ closing

void TZABaseArchiver::CloseArchive() {
  CheckNoChangeFromHandler("CloseArchive");
  std::exception_ptr failure;
  if (FState->FActive) {
    try {
      CommitUpdates();
      // A new archive that no commit has written yet: it takes the place of the
      // file it replaces now, unless an update of it failed or was given up,
      // which leaves that file as it stands.
      if (FState->FReplacePending && !FState->FReplaceFailed) FinishReplacement();
      // Nothing but a stub (or nothing) was written: the new archive still needs
      // its end record to be an archive at all.
      const bool writable = WorksOnCallerStream() || FState->FInMemory || ModeCanWrite(FOpenArchive->FileOpenMode);
      // A new multi-volume archive whose update did not make it is not finished as
      // an empty one: its name would replace the file standing there.
      const bool failedVolumes = FState->FSpanningMode != TZASpanningMode::smNone && FState->FUpdated;
      if (writable && !failedVolumes && !FState->FReplacePending && ArchiveStream() && DMHandle &&
          ArchiveStream()->Size() == DMHandle->StubSize) {
        DMHandle->SaveDir(true);
        FlushArchive();
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  FState->FUpdateCount = 0;
  ReleaseArchive();
  // Reported only now, with the archiver closed and its file released.
  if (failure) std::rethrow_exception(failure);
}

// ------------------------------------------------------------------ comment, threads, memory

void TZABaseArchiver::SetComment(const std::string& Value) {
  CheckNoChangeFromHandler("SetComment");
  CheckActive();
  CheckModifySpanning();
  CheckCommentLength(Value, this);
  if (InUpdate()) {
    DMHandle->ArchiveComment = Value;
    return;
  }
  // As an update of its own, so that a failed write rolls the archive back to its
  // former bytes instead of leaving it cut at its old directory.
  RunAsUpdate([&] { DMHandle->ArchiveComment = Value; });
}

int TZABaseArchiver::WorkerThreads() const {
  const int usable = platform::UsableProcessorCount();
  return FState->FThreadCount > 0 ? WorkerThreadsFor(FState->FThreadCount, usable) : usable;
}

void TZABaseArchiver::SetInMemory(bool Value) {
  if (Value == FState->FInMemory) return;
  CheckNoChangeFromHandler("SetInMemory");
  if (!FState->FActive) {
    FState->FInMemory = Value;
    return;
  }
  if (FState->FInMemory) {
    if (FState->FFileName.empty()) throw EZAException(NativeBlankNameInMemory, this);
    // The pending update belongs in the file too, so it is committed before the
    // memory image is copied.
    if (InUpdate()) {
      FState->FUpdated = true;
      CommitUpdates();
    }
    {
      std::unique_ptr<TStream> file;
      try {
        file = FileSystem().OpenFile(FState->FFileName, fmCreate);
      } catch (const EFCreateError& failure) {
        throw WithSystemReason(NativeCannotCreateFile, this, FState->FFileName, SystemReasonOf(failure));
      }
      ArchiveStream()->SetPosition(0);
      if (ArchiveStream()->Size() > 0) file->CopyFrom(*ArchiveStream(), ArchiveStream()->Size());
      if (FState->FOptions.FlushBuffers() && !file->Flush())
        throw EZAException(NativeCannotCreateFile, this, FState->FFileName);
    }
    CloseArchive();
    FState->FInMemory = false;
    OpenArchive();
  } else {
    CloseArchive();
    FState->FInMemory = true;
    OpenArchive();
  }
}

bool TZABaseArchiver::SpansVolumes() const {
  return FState->FSpanningMode != TZASpanningMode::smNone || FOpenArchive->DirectorySpansVolumes();
}

bool TZABaseArchiver::IsArchiveFile(const std::string& FileName) const {
  return FOpenArchive->IsFile(FileSystem(), FState->FFileName, FState->FInMemory, FileName);
}

// ------------------------------------------------------------------ self-extracting copies

void TZABaseArchiver::MakeSFX(const std::string& SFXFileName) {
  CheckNoChangeFromHandler("MakeSFX");
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  SFXMaker(context).CheckTarget(SFXFileName);
  // A pending update is committed first: the copy reads the archive it wrote.
  if (InUpdate()) {
    FState->FUpdated = true;
    CommitUpdates();
  }
  // A file that an update killed halfway gets its bytes from before it back first.
  if (!FState->FActive && !FState->FInMemory) RollBackInterruptedUpdate();
  // A cancel returns normally, as a cancelled update does.
  SFXMaker(context).MakeSFX(SFXFileName);
}

TZASFXMaker TZABaseArchiver::SFXMaker(TZAOperationContext& Context) {
  // The archiver reports progress from the copy on, as after every operation that does.
  return TZASFXMaker(FState->FActive ? FOpenArchive.get() : nullptr, Settings(), *FState->FDirHost, Context, this,
                     [this] { FState->FTally.Enabled = true; });
}

bool TZABaseArchiver::FastFileAppend(TStream& OutFileStream, TStream& InFileStream, const std::string& FileName) {
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  return SFXMaker(context).FastFileAppend(OutFileStream, InFileStream, FileName, FState->FTally.Enabled);
}

// ------------------------------------------------------------------ lock

void TZABaseArchiver::EnterArchiverLock() { platform::ArchiverLock().lock(); }

void TZABaseArchiver::LeaveArchiverLock() { platform::ArchiverLock().unlock(); }
