// A file system for tests: the disk (or another file system) with chosen faults.
//
//   TFailingFileSystem fs;
//   fs.FailOpenOf(source);            // that source (or archive) cannot be opened
//   fs.FailWriteOpensOf(archive);     // only read-only opens of that file work
//   fs.FailTempFiles(true);           // no temporary file can be made
//   fs.FailDeleteOf(name);            // that file cannot be deleted
//   fs.FailListingOf(folder, EACCES); // that folder cannot be listed
//   fs.Hide(name);                    // nothing stands there, as far as anyone asks
//   fs.FailRemovalOf(folder);         // that (empty) folder cannot be removed
//   fs.CallRemovable(folder);         // what lies below it is on a removable drive
//   fs.FailReadPastEndOf(name);       // a read of that file from its end on throws
//   fs.FailReadsOf(name, 8192, 4096); // those bytes of that file cannot be read (EIO)
//   fs.FailReadOnceOf(name, 8192, 4096);  // the first read that meets them fails, once
//   fs.FailAtChange(3);               // the 3rd change (below) fails
//   fs.CallAtChange(5, [] { _exit(0); });  // right after the 5th change
//   fs.CallBeforeNextLock(callback);  // when the archive's lock is next asked for
//   fs.FailCall(fs.Calls() + 4, EIO);        // the 4th call from now fails (below)
//   fs.FailCallsFrom(fs.Calls() + 4, ENOSPC); // that one and every one after it
//   fs.CallBeforeCall(fs.Calls() + 4, [] { _exit(0); });  // as the 4th call from now begins
//   fs.CallAtRead(name, 2, callback); // right after the 2nd read of that file from now
//   fs.CallBeforeWriterTurnOf(name, callback);  // as a writer next asks for that file
//   fs.CallAtPublish(callback);       // as a new unpublished file is given its name
//   archiver.SetFileSystem(&fs);
//
// A change is a Write, SetSize or Flush of any stream the file system opened
// (only those opened under one name after CountChangesOf(name)); they are
// counted from 1 in the order they happen, across all streams.  A failing Write
// moves no byte, a failing Flush returns false, a failing SetSize throws
// EStreamError, as a full or broken disk would.  Changes() tells how many there
// were, so a test can try every one of them in turn.
//
// A call is anything asked of the disk but of the sources of new items (which
// packing workers read): opening a file or making a temporary one; a read, write,
// seek that moves, resize or flush of a stream opened so; deleting or renaming a
// file, syncing a folder, marking a file modified.  Calls are counted from 1 in
// the order they happen (Calls() tells how many so far).  A failing call fails
// as the system's would with the errno given (errno is set): a read or write
// moves nothing, a seek, resize, open or temporary file throws EStreamError, a
// flush, deletion, rename, sync or mark returns false.
//
// A read that meets unreadable bytes gets the bytes before them and stops there,
// errno EIO, as a read of a disk's bad sector does; a read that fails once moves
// nothing, errno EIO, as a read the disk fails for a moment.  A file opened while
// its reads fail so is a file stream of its own (over the same open file), so that
// readers on several threads read it at once as they read a file; its changes and
// calls are not counted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>

#include "archiver/ZAFileSystem.h"
#include "platform/Paths.h"

class TFailingFileSystem : public TZAFileSystem {
 public:
  explicit TFailingFileSystem(TZAFileSystem& Base = TZADiskFileSystem::Instance()) : FBase(Base) {}

  void FailOpenOf(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    FFailingOpens.insert(Name);
  }
  void AllowOpenOf(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    FFailingOpens.erase(Name);
  }
  // As a write-protected file is to anyone but root: opens that would write fail.
  void FailWriteOpensOf(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    FFailingWriteOpens.insert(Name);
  }
  void FailTempFiles(bool Value) { FFailTemp = Value; }
  void FailReadPastEndOf(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    FFailingEnds.insert(Name);
  }
  // Every read of the file Name that meets Length bytes at Offset fails there, as
  // at a bad sector.  For files opened from now on.
  void FailReadsOf(const std::string& Name, int64_t Offset, int64_t Length) {
    FailReadsMeeting(Name, Offset, Length, false);
  }
  // The first read of the file Name that meets those bytes fails whole; the reads
  // after it work.  For files opened from now on.
  void FailReadOnceOf(const std::string& Name, int64_t Offset, int64_t Length) {
    FailReadsMeeting(Name, Offset, Length, true);
  }
  // How many reads met unreadable bytes.
  int FailedReads() const { return FFailedReads; }
  void FailDeleteOf(const std::string& Name) { FFailingDeletes.insert(Name); }
  void FailListingOf(const std::string& Folder, int Error) {
    FFailingFolder = platform::IncludeTrailingPathDelimiter(Folder);
    FListingError = Error;
  }
  // Every look-up says nothing stands at Name, and it cannot be opened.
  void Hide(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    FHidden.insert(Name);
    FFailingOpens.insert(Name);
  }
  void FailRemovalOf(const std::string& Folder) {
    FFailingRemovals.insert(platform::IncludeTrailingPathDelimiter(Folder));
  }
  // A folder of this name cannot be made anywhere, as if its parent were read-only.
  void FailMakingFolder(const std::string& Name) { FUnmakeableFolder = Name; }
  void CallRemovable(const std::string& Folder) { FRemovable = platform::IncludeTrailingPathDelimiter(Folder); }
  void CountChangesOf(const std::string& Name) { FCountedName = Name; }
  void FailAtChange(int N) { FFailAt = N; }
  void CallAtChange(int N, std::function<void()> Callback) {
    FCallAt = N;
    FCallback = std::move(Callback);
  }
  // Callback runs once, when a lock is next asked for, before it is taken.
  void CallBeforeNextLock(std::function<void()> Callback) { FBeforeLock = std::move(Callback); }
  // Call N alone fails with Error, as a transient fault of the disk.
  void FailCall(int N, int Error) { ArmCallFailure(N, Error, false); }
  // Call N and every later one fail with Error, as a disk that filled or broke.
  void FailCallsFrom(int N, int Error) { ArmCallFailure(N, Error, true); }
  int Calls() const { return FCalls; }
  // Callback runs once, as call N begins, before it is made (and counted).
  void CallBeforeCall(int N, std::function<void()> Callback) {
    FCallBefore = N;
    FBeforeCall = std::move(Callback);
  }
  // Callback runs once, right after the Nth read (counted from now) of any stream
  // opened under Name, on the thread that read.
  void CallAtRead(const std::string& Name, int N, std::function<void()> Callback) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    FReadName = Name;
    FReads = 0;
    FCallAtRead = N;
    FAtRead = std::move(Callback);
  }
  // Callback runs once, when a writer's turn on a stream opened under Name is next
  // asked for, before it is taken.
  void CallBeforeWriterTurnOf(const std::string& Name, std::function<void()> Callback) {
    FWriterTurnName = Name;
    FBeforeWriterTurn = std::move(Callback);
  }
  // Callback runs once, as an unpublished file is next published, before it is.
  void CallAtPublish(std::function<void()> Callback) { FAtPublish = std::move(Callback); }
  int Changes() const { return FChanges; }
  int Opens() const { return FOpens; }
  int TempFilesMade() const { return FTempFiles; }

  std::unique_ptr<TStream> OpenFile(const std::string& Name, uint16_t Mode) override {
    ++FOpens;
    const bool refused = !CallGoesThrough();
    if (refused || OpenFails(Name) || (OpensToWrite(Mode) && WriteOpenFails(Name))) {
      const std::string reason = refused ? std::string(". ") + std::strerror(errno) : std::string();
      if ((Mode & fmCreate) == fmCreate) throw EFCreateError("Cannot create file \"" + Name + "\"" + reason);
      throw EFOpenError("Cannot open file \"" + Name + "\"" + reason);
    }
    std::unique_ptr<TStream> file = FBase.OpenFile(Name, Mode);
    if (HasUnreadableBytes(Name))
      if (const auto* opened = dynamic_cast<TFileStream*>(file.get()))
        return std::make_unique<TUnreadableFile>(*opened, *this);
    return Watch(std::move(file), Name);
  }
  // Called on packing workers too, several at once.
  std::unique_ptr<TStream> OpenSource(const std::string& Name) override {
    ++FOpens;
    if (OpenFails(Name)) throw EFOpenError("Cannot open file \"" + Name + "\"");
    return Watch(FBase.OpenSource(Name), Name, false);
  }
  std::unique_ptr<TStream> OpenSourceBelow(const std::string& Base, const std::string& Name) override {
    ++FOpens;
    if (OpenFails(Name)) throw EFOpenError("Cannot open file \"" + Name + "\"");
    return Watch(FBase.OpenSourceBelow(Base, Name), Name, false);
  }
  TTempFile CreateTempFile(const std::string& Dir) override {
    if (FFailTemp || !CallGoesThrough()) throw EFCreateError("Cannot create a temporary file");
    TTempFile temp = FBase.CreateTempFile(Dir);
    ++FTempFiles;
    temp.Stream = Watch(std::move(temp.Stream), temp.Name);
    return temp;
  }
  // Made by the base file system; its stream watched, its name the folder's.
  std::unique_ptr<TZAUnpublishedFile> CreateUnpublishedFile(const std::string& Dir) override {
    if (FFailTemp || !CallGoesThrough()) throw EFCreateError("Cannot create a new file");
    std::unique_ptr<TZAUnpublishedFile> base = FBase.CreateUnpublishedFile(Dir);
    ++FTempFiles;
    TStream& stream = base->Stream();
    return std::make_unique<TWatchedUnpublishedFile>(std::move(base), Watch(stream, Dir), *this);
  }
  void RemoveStalePublish(const std::string& FinalName) override { FBase.RemoveStalePublish(FinalName); }
  std::unique_ptr<TZAUnpublishedFile> CreateFileToPublish(const std::string& FinalName) override {
    if (FFailTemp) throw EFCreateError("Cannot create a new file");
    std::unique_ptr<TZAUnpublishedFile> base = FBase.CreateFileToPublish(FinalName);
    ++FTempFiles;
    TStream& stream = base->Stream();
    return std::make_unique<TWatchedUnpublishedFile>(std::move(base), Watch(stream, platform::ExtractFilePath(FinalName)), *this);
  }
  bool DeleteFile(const std::string& Name) override {
    return CallGoesThrough() && FFailingDeletes.count(Name) == 0 && FBase.DeleteFile(Name);
  }
  bool DeleteFileBelow(const std::string& Base, const std::string& Name) override {
    return CallGoesThrough() && FFailingDeletes.count(Name) == 0 && FBase.DeleteFileBelow(Base, Name);
  }
  bool RenameFile(const std::string& OldName, const std::string& NewName) override {
    return CallGoesThrough() && FBase.RenameFile(OldName, NewName);
  }
  bool SyncFolder(const std::string& Dir) override { return CallGoesThrough() && FBase.SyncFolder(Dir); }
  int64_t FreeSpace(const std::string& Path) override { return FBase.FreeSpace(Path); }
  bool LockExclusive(TStream& Stream, bool Wait) override {
    if (FBeforeLock) std::exchange(FBeforeLock, nullptr)();
    return FBase.LockExclusive(Unwrapped(Stream), Wait);
  }
  bool LockShared(TStream& Stream, bool Wait) override {
    if (FBeforeLock) std::exchange(FBeforeLock, nullptr)();
    return FBase.LockShared(Unwrapped(Stream), Wait);
  }
  bool TakeWriterTurn(TStream& Stream, bool Wait) override {
    if (FBeforeLock) std::exchange(FBeforeLock, nullptr)();
    const auto* watched = dynamic_cast<TWatchedStream*>(&Stream);
    if (FBeforeWriterTurn && watched != nullptr && watched->Name() == FWriterTurnName)
      std::exchange(FBeforeWriterTurn, nullptr)();
    return FBase.TakeWriterTurn(Unwrapped(Stream), Wait);
  }
  void Unlock(TStream& Stream) override { FBase.Unlock(Unwrapped(Stream)); }
  bool OpenFileState(TStream& Stream, platform::FileState& State) override {
    return FBase.OpenFileState(Unwrapped(Stream), State);
  }
  bool NamedFileState(const std::string& Name, platform::FileState& State) override {
    return !IsHidden(Name) && FBase.NamedFileState(Name, State);
  }
  bool MarkModified(TStream& Stream) override { return CallGoesThrough() && FBase.MarkModified(Unwrapped(Stream)); }
  int FindFirst(const std::string& Path, int Attr, platform::TSearchRec& Rec) override {
    if (!FFailingFolder.empty() && platform::ExtractFilePath(Path) == FFailingFolder) {
      FBase.FindClose(Rec);
      return FListingError;
    }
    return FBase.FindFirst(Path, Attr, Rec);
  }
  int FindFirstBelow(const std::string& Base, const std::string& Path, int Attr,
                     platform::TSearchRec& Rec) override {
    if (!FFailingFolder.empty() && platform::ExtractFilePath(Path) == FFailingFolder) {
      FBase.FindClose(Rec);
      return FListingError;
    }
    return FBase.FindFirstBelow(Base, Path, Attr, Rec);
  }
  int FindNext(platform::TSearchRec& Rec) override { return FBase.FindNext(Rec); }
  void FindClose(platform::TSearchRec& Rec) override { FBase.FindClose(Rec); }
  bool FileExists(const std::string& Name) override { return !IsHidden(Name) && FBase.FileExists(Name); }
  bool DirectoryExists(const std::string& Name) override { return !IsHidden(Name) && FBase.DirectoryExists(Name); }
  platform::FileFacts GetFileFacts(const std::string& Name, bool FollowLinks) override {
    return IsHidden(Name) ? platform::FileFacts{} : FBase.GetFileFacts(Name, FollowLinks);
  }
  platform::FileFacts OpenFileFacts(TStream& Stream) override { return FBase.OpenFileFacts(Unwrapped(Stream)); }
  int FileGetAttr(const std::string& Name, bool FollowLinks) override {
    return IsHidden(Name) ? -1 : FBase.FileGetAttr(Name, FollowLinks);
  }
  int32_t FileAge(const std::string& Name) override { return IsHidden(Name) ? -1 : FBase.FileAge(Name); }
  std::string ResolveLinks(const std::string& Name) override { return FBase.ResolveLinks(Name); }
  bool IsRemovablePath(const std::string& Path) override {
    return (!FRemovable.empty() && Path.rfind(FRemovable, 0) == 0) || FBase.IsRemovablePath(Path);
  }
  bool ForceDirectories(const std::string& Dir) override { return FBase.ForceDirectories(Dir); }
  bool RemoveDir(const std::string& Dir) override {
    if (FFailingRemovals.count(platform::IncludeTrailingPathDelimiter(Dir)) != 0) {
      errno = EBUSY;
      return false;
    }
    return FBase.RemoveDir(Dir);
  }
  int OpenFolder(const std::string& Path) override { return FBase.OpenFolder(Path); }
  platform::FolderWalk OpenFolderIn(int Folder, const std::string& Name, int& Opened, bool& Made) override {
    if (Name == FUnmakeableFolder) {
      errno = EACCES;
      return platform::FolderWalk::Failed;
    }
    return FBase.OpenFolderIn(Folder, Name, Opened, Made);
  }
  void CloseFolder(int Folder) override { FBase.CloseFolder(Folder); }
  std::unique_ptr<TStream> CreateNewFileIn(int Folder, const std::string& Name, const std::string& Path) override {
    std::unique_ptr<TStream> file = FBase.CreateNewFileIn(Folder, Name, Path);
    return file ? Watch(std::move(file), Path) : nullptr;
  }
  bool DeleteFileIn(int Folder, const std::string& Name) override { return FBase.DeleteFileIn(Folder, Name); }
  int FileSetAttr(const std::string& Name, int Attr, bool FollowLinks) override {
    return FBase.FileSetAttr(Name, Attr, FollowLinks);
  }
  int FileSetAttrBelow(const std::string& Base, const std::string& Name, int Attr) override {
    return FBase.FileSetAttrBelow(Base, Name, Attr);
  }
  int FileSetDate(const std::string& Name, int32_t DosDateTime) override { return FBase.FileSetDate(Name, DosDateTime); }
  int FileSetPermissions(const std::string& Name, uint32_t Perms) override {
    return FBase.FileSetPermissions(Name, Perms);
  }
  int CopyPermissions(const std::string& Model, const std::string& Name) override {
    return FBase.CopyPermissions(Model, Name);
  }
  int OpenFileSetAttr(TStream& Stream, int Attr) override { return FBase.OpenFileSetAttr(Unwrapped(Stream), Attr); }
  int OpenFileSetDate(TStream& Stream, int32_t DosDateTime) override {
    return FBase.OpenFileSetDate(Unwrapped(Stream), DosDateTime);
  }
  int OpenFileSetPermissions(TStream& Stream, uint32_t Perms) override {
    return FBase.OpenFileSetPermissions(Unwrapped(Stream), Perms);
  }

 private:
  // Forwards everything to the stream it wraps; its changes go through Change().
  class TWatchedStream : public TStream {
   public:
    TWatchedStream(std::unique_ptr<TStream> Inner, TFailingFileSystem& Owner, bool Counted, bool CallsCounted,
                   std::string Name)
        : FOwned(std::move(Inner)),
          FInner(FOwned.get()),
          FOwner(Owner),
          FCounted(Counted),
          FCallsCounted(CallsCounted),
          FName(std::move(Name)) {}
    // Watches a stream that stays another's.
    TWatchedStream(TStream& Inner, TFailingFileSystem& Owner, bool Counted, std::string Name)
        : FInner(&Inner), FOwner(Owner), FCounted(Counted), FCallsCounted(true), FName(std::move(Name)) {}
    int64_t Read(void* Buffer, int64_t Count) override {
      if (!CallGoesThrough()) return 0;
      if (Count > 0 && FOwner.ReadPastEndFails(FName) && FInner->Position() >= FInner->Size())
        throw EReadError("Cannot read \"" + FName + "\" past its end");
      const int64_t readable = FOwner.ReadableOf(FName, FInner->Position(), Count);
      const int64_t n = FInner->Read(Buffer, readable);
      if (readable < Count) errno = EIO;
      FOwner.AfterRead(FName);
      return n;
    }
    int64_t Write(const void* Buffer, int64_t Count) override {
      if (!CallGoesThrough() || !Allowed()) return 0;
      const int64_t n = FInner->Write(Buffer, Count);
      After();
      return n;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
      // Asking where the stream stands moves nothing.
      const bool moves = Origin != TSeekOrigin::soCurrent || Offset != 0;
      if (moves && !CallGoesThrough()) throw EStreamError(std::string("Invalid stream seek: ") + std::strerror(errno));
      return FInner->Seek(Offset, Origin);
    }
    int64_t Size() const override { return FInner->Size(); }
    void SetSize(int64_t NewSize) override {
      if (!CallGoesThrough() || !Allowed()) throw EStreamError("Cannot set the size of the file");
      FInner->SetSize(NewSize);
      After();
    }
    bool Flush() override {
      if (!CallGoesThrough() || !Allowed()) return false;
      const bool ok = FInner->Flush();
      After();
      return ok;
    }
    TStream& Inner() { return *FInner; }
    const std::string& Name() const { return FName; }

   private:
    bool Allowed() { return !FCounted || FOwner.CountChange(); }
    void After() {
      if (FCounted) FOwner.AfterChange();
    }
    bool CallGoesThrough() { return !FCallsCounted || FOwner.CallGoesThrough(); }
    std::unique_ptr<TStream> FOwned;
    TStream* FInner;
    TFailingFileSystem& FOwner;
    bool FCounted;
    bool FCallsCounted;
    std::string FName;
  };

  // A file whose reads may meet unreadable bytes, read as a file (positioned reads
  // on several threads at once); over its own descriptor of the open file.
  class TUnreadableFile : public TFileStream {
   public:
    TUnreadableFile(const TFileStream& Opened, TFailingFileSystem& Owner)
        : TFileStream(::fcntl(Opened.Handle(), F_DUPFD_CLOEXEC, 0), Opened.FileName()), FOwner(Owner) {
      if (Handle() < 0) throw EFOpenError("Cannot open file \"" + FileName() + "\" again");
    }
    int64_t Read(void* Buffer, int64_t Count) override {
      const int64_t readable = FOwner.ReadableOf(FileName(), Position(), Count);
      const int64_t n = TFileStream::Read(Buffer, readable);
      if (readable < Count) errno = EIO;
      return n;
    }
    int64_t ReadAt(int64_t Offset, void* Buffer, int64_t Count) const override {
      const int64_t readable = FOwner.ReadableOf(FileName(), Offset, Count);
      const int64_t n = TFileStream::ReadAt(Offset, Buffer, readable);
      if (readable < Count) errno = EIO;
      return n;
    }

   private:
    TFailingFileSystem& FOwner;
  };

  // An unpublished file of the base file system, seen through a watched stream.
  class TWatchedUnpublishedFile : public TZAUnpublishedFile {
   public:
    TWatchedUnpublishedFile(std::unique_ptr<TZAUnpublishedFile> Base, std::unique_ptr<TStream> Watched,
                            TFailingFileSystem& Owner)
        : FBase(std::move(Base)), FWatched(std::move(Watched)), FOwner(Owner) {}
    TStream& Stream() override { return *FWatched; }
    bool Publish(const std::string& FinalName, int Perms = ReplacedFilePerms) override {
      if (FOwner.FAtPublish) std::exchange(FOwner.FAtPublish, nullptr)();
      return FBase->Publish(FinalName, Perms);
    }

   private:
    std::unique_ptr<TZAUnpublishedFile> FBase;
    std::unique_ptr<TStream> FWatched;  // over FBase's stream: freed first
    TFailingFileSystem& FOwner;
  };

  // CallsCounted false: a source of new items, which workers may read.
  std::unique_ptr<TStream> Watch(std::unique_ptr<TStream> Stream, const std::string& Name, bool CallsCounted = true) {
    const bool counted = FCountedName.empty() || FCountedName == Name;
    return std::make_unique<TWatchedStream>(std::move(Stream), *this, counted, CallsCounted, Name);
  }
  std::unique_ptr<TStream> Watch(TStream& Stream, const std::string& Name) {
    const bool counted = FCountedName.empty() || FCountedName == Name;
    return std::make_unique<TWatchedStream>(Stream, *this, counted, Name);
  }
  static TStream& Unwrapped(TStream& Stream) {
    auto* watched = dynamic_cast<TWatchedStream*>(&Stream);
    return watched != nullptr ? watched->Inner() : Stream;
  }
  bool OpenFails(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    return FFailingOpens.count(Name) != 0;
  }
  static bool OpensToWrite(uint16_t Mode) { return (Mode & fmCreate) == fmCreate || (Mode & 0x03) != 0; }
  bool WriteOpenFails(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    return FFailingWriteOpens.count(Name) != 0;
  }
  bool IsHidden(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    return FHidden.count(Name) != 0;
  }
  bool ReadPastEndFails(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    return FFailingEnds.count(Name) != 0;
  }
  void FailReadsMeeting(const std::string& Name, int64_t Offset, int64_t Length, bool Once) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    FUnreadableName = Name;
    FUnreadableFrom = Offset;
    FUnreadableTo = Offset + Length;
    FUnreadableOnce = Once;
    FUnreadableFailing = true;
  }
  bool HasUnreadableBytes(const std::string& Name) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    return Name == FUnreadableName && FUnreadableFailing;
  }
  // How many of Count bytes at Offset of the file Name a read gets: all of them, or
  // when it meets the unreadable bytes while they fail, those before them (nothing
  // for the read that fails once).
  int64_t ReadableOf(const std::string& Name, int64_t Offset, int64_t Count) {
    std::lock_guard<std::mutex> lock(FFaultsMutex);
    if (Count <= 0 || Name != FUnreadableName || !FUnreadableFailing || Offset + Count <= FUnreadableFrom ||
        Offset >= FUnreadableTo)
      return Count;
    ++FFailedReads;
    if (FUnreadableOnce) {
      FUnreadableFailing = false;
      return 0;
    }
    return std::max<int64_t>(FUnreadableFrom - Offset, 0);
  }
  // False when this change is the one to fail.
  bool CountChange() { return ++FChanges != FFailAt; }
  void ArmCallFailure(int N, int Error, bool Persists) {
    FFailCall = N;
    FCallError = Error;
    FCallFailurePersists = Persists;
  }
  // Counts a call; false, with errno set, when it is one to fail.
  bool CallGoesThrough() {
    if (FBeforeCall && FCalls + 1 == FCallBefore) std::exchange(FBeforeCall, nullptr)();
    const int call = ++FCalls;
    if (FFailCall <= 0 || (call != FFailCall && !(FCallFailurePersists && call > FFailCall))) return true;
    errno = FCallError;
    return false;
  }
  void AfterChange() {
    if (FChanges == FCallAt && FCallback) FCallback();
  }
  void AfterRead(const std::string& Name) {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(FFaultsMutex);
      if (!FAtRead || Name != FReadName || ++FReads != FCallAtRead) return;
      callback = std::exchange(FAtRead, nullptr);
    }
    callback();
  }

  TZAFileSystem& FBase;
  std::mutex FFaultsMutex;
  std::set<std::string> FFailingOpens;
  std::set<std::string> FFailingWriteOpens;
  std::set<std::string> FFailingEnds;
  std::set<std::string> FFailingDeletes;
  std::string FUnreadableName;
  int64_t FUnreadableFrom = 0;
  int64_t FUnreadableTo = 0;
  bool FUnreadableOnce = false;
  bool FUnreadableFailing = false;
  std::atomic<int> FFailedReads = 0;
  std::set<std::string> FHidden;
  std::set<std::string> FFailingRemovals;
  std::string FUnmakeableFolder;
  std::string FRemovable;
  bool FFailTemp = false;
  std::string FFailingFolder;
  int FListingError = 0;
  std::string FCountedName;
  int FFailAt = 0;
  int FCallAt = 0;
  std::function<void()> FCallback;
  std::function<void()> FBeforeLock;
  std::string FReadName;
  int FReads = 0;
  int FCallAtRead = 0;
  std::function<void()> FAtRead;
  std::function<void()> FAtPublish;
  std::string FWriterTurnName;
  std::function<void()> FBeforeWriterTurn;
  int FChanges = 0;
  std::atomic<int> FCalls = 0;
  int FFailCall = 0;
  int FCallError = 0;
  bool FCallFailurePersists = false;
  int FCallBefore = 0;
  std::function<void()> FBeforeCall;
  std::atomic<int> FOpens = 0;  // sources are opened on packing workers too
  int FTempFiles = 0;
};
