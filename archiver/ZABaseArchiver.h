// TZABaseArchiver, the component that holds one open archive and every
// archive-level operation, and TZipArchiver, the zip-format component that users
// create.
//
// Life of an archiver: construct (closed, defaults set) -> OpenArchive in one of
// its three forms (Active) -> operations, each changing operation running as an
// update of its own (BeginUpdate ... EndUpdate; the outermost EndUpdate commits
// and writes the archive) -> CloseArchive (commits an update left open) ->
// destroy.  Every public operation checks its preconditions first and raises
// EZAException before it changes anything.  Nothing here is thread-safe: one
// archiver is used by one thread at a time; the disk search and the walk over
// tagged items hold the process-wide archiver lock so that two archivers never
// run them at the same time.
//
// Typical use (the desktop tool's packing run):
//   TZipArchiver z(nullptr);
//   z.SetFileName("/data/photos [x].zip");
//   z.OpenArchive(0xFF00);          // creates (or empties) the file
//   z.SetBaseDir("/data/photos");
//   z.AddFiles("*.*", AnyItemSearchAttr, "");   // whole tree, hidden files and folders too
//   z.CloseArchive();               // throws EZAException when the commit failed
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZAArchiveItem.h"
#include "archiver/ZAComponent.h"
#include "archiver/ZAEvents.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAOptions.h"
#include "archiver/ZATypes.h"
#include "platform/Streams.h"

class TZAFileSystem;
struct TZAArchiverState;
struct TZAOpenArchive;
class TZASFXMaker;
class TZAVolumeWriter;
class TZAArchiveReadLock;
struct TZAReadLockHost;
struct TZARepairSource;
class TZAUnpublishedFile;
class TZAEventSink;
struct TZAOperationContext;
struct TZACommitHooks;
class TZAArchiveWriter;
class TZADirManager;
class TZADirHost;
class TZADirArray;
struct TDirItem;
namespace platform {
struct FileState;
}
class TZAOutcome;
class TZAChunkFeed;
class TZANewItemWriter;
class TZAPackedFeed;
struct TZAPackRecipe;
struct TZAArchiverSettings;
struct TZAReadArchive;
enum class TZAItemRead : uint8_t;
struct TZADiskEntry;
class TZAArchiverReading;

// A list of masks ("*.txt", "sub/*.*", "/abs/path/*.*"), one per entry.
using TZAMaskList = std::vector<std::string>;

// What RepairArchive did with the items of the damaged archive.
struct TZARepairResult {
  // Items whose records were copied as they lay: their data passed the check, or
  // could not be checked (encrypted with another password than Password, or a
  // method this archiver does not decode) and are kept as they are.
  int Copied = 0;
  // Damaged items written anew from what could be extracted of them.
  int Recovered = 0;
  // Items reported through OnProcessFileFailure and left out.
  int Lost = 0;
  // The recovered items whose data failed their check (altered, or cut short): the
  // output holds what could be extracted of each under a CRC-32 of its own, so it
  // tests clean there; these are the files not to trust.  The other recovered items
  // lost only a header, and their data passed the check.  In archive order.
  std::vector<std::string> DamagedNames;
  // The lost items, in archive order.
  std::vector<std::string> LostNames;
};

class TZABaseArchiver : public TComponent {
 public:
  explicit TZABaseArchiver(TComponent* AOwner);
  // Closes an open archive (committing a pending update); never throws.
  ~TZABaseArchiver() override;
  TZABaseArchiver(const TZABaseArchiver&) = delete;
  TZABaseArchiver& operator=(const TZABaseArchiver&) = delete;

  // ---------------------------------------------------------------- opening
  // Opens FileName: read-write when it can, else read-only; creates it when it is
  // missing, and starts an empty archive in memory when InMemory.
  // Throws EZAException NativeBlankFileName (blank FileName), NativeOpenDamagedArchive
  // (no end record and OpenCorruptedArchives False); EStreamError when the file
  // cannot be opened.
  void OpenArchive();
  // Opens or creates with a file-open mode word; 0xFF00 creates the file at once
  // (replacing an existing one) and starts an empty directory, writing nothing.
  // Throws EZAException NativeBlankFileNameOpenMode (blank FileName),
  // NativeArchiveNotFound (file missing, non-create mode), NativeInMemoryCreateOnly
  // (non-create mode in memory), NativeOpenDamagedArchive; EStreamError
  // (EFCreateError/EFOpenError).
  void OpenArchive(uint16_t Mode);
  // Works on the caller's stream, which stays the caller's (never freed here).
  // Create True empties it and writes the 22-byte end record at once.
  // Throws EZAException NativeCustomStreamVolumes when SpanningMode is not smNone.
  void OpenArchive(TStream* Stream, bool Create);
  // Commits a pending update, finishes an empty new archive (its end record) and
  // releases the stream.  Always leaves the archiver closed; a failed commit is
  // then reported by rethrowing its exception (the destructor swallows it).
  void CloseArchive();

  // ---------------------------------------------------------------- updates
  // Starts an update or nests one deeper; opens the archive when closed.
  // Throws EZAException NativeReadOnlyArchive (read-only open mode),
  // NativeMultiVolumeTransactions (second update of a multi-volume archive),
  // NativeArchiveDamaged (the open read past damage, and an item's local header is
  // not where the directory places it: the archive is for RepairArchive).
  void BeginUpdate();
  // Ends one level; the outermost call commits.  A commit ended by a cancel or an
  // abort rolls back and returns normally; a failure rolls back and rethrows.
  void EndUpdate();
  // Ends the update at any depth; the live directory gets its snapshot back.
  void CancelUpdate();
  bool InUpdate() const;

  // ---------------------------------------------------------------- adding
  // Each runs as an update of its own; failures of single items go to
  // OnProcessFileFailure during the commit.  All throw EZAException NativeNotActive
  // (not open) and NativeModifySpanning (multi-volume archive with items, outside
  // an update).
  // Adds disk files matching FileMasks less ExclusionMasks, with Options().SearchAttr.
  void AddFiles();
  // Adds disk files under BaseDir matching FileMask, less ExclusionMask when not
  // empty, taking entries whose attributes share a bit with SearchAttr (folders
  // as items when it holds 0x10).  The archive itself is never added.
  void AddFiles(const std::string& FileMask, int SearchAttr, const std::string& ExclusionMask);
  // As AddFiles; the sources are removed once the new directory is on disk.
  void MoveFiles();
  void MoveFiles(const std::string& FileMask, int SearchAttr, const std::string& ExclusionMask);
  // One item from Stream: Count bytes from Position (Count 0: the whole stream,
  // whatever Position says).  CopyToBuffer True: they are copied now; False: the
  // stream is referenced until the commit and must outlive it.  Either way Stream
  // is left where it was.
  // DateTime 0 means now.
  void AddFromStream(const std::string& FileName, TStream* Stream, bool CopyToBuffer,
                     int64_t Position, int64_t Count, int Attr = 0x20, time_t DateTime = 0);
  // One item holding Count bytes of Buffer (copied at once).
  void AddFromBuffer(const std::string& FileName, const void* Buffer, int64_t Count,
                     int Attr = 0x20, time_t DateTime = 0);
  // One item holding Text: its bytes as they stand under a UTF-8 locale, else Text
  // (UTF-8) in the locale's ANSI code page, where a character the page cannot hold
  // raises EZAException (NativeUnknownError) naming the item before anything is
  // added.
  void AddFromString(const std::string& FileName, const std::string& Text, int Attr = 0x20,
                     time_t DateTime = 0);

  // ---------------------------------------------------------------- damaged archives
  // Writes a new archive holding every item of the archive FileName that can be
  // found (its directory rebuilt from the local headers when needed): each sound
  // item's record copied as it lies (time, method, encryption, name bytes and
  // attributes kept), each damaged one extracted as far as it goes (what inflates
  // before the damage) and compressed anew with this archiver's settings, Password
  // included, keeping its own time and attributes; items of one name all reach the
  // output.  Each damaged item, kept in part or lost, is reported through
  // OnProcessFileFailure (NativeBadItemData, or what its extraction raised): Ignore goes
  // on, Retry reads it again, Abort ends the repair.  Without a handler the repair
  // goes on without asking, since damaged items are what it is for (a failure to
  // write the output is asked about as in any update).  The result names them:
  // DamagedNames the items whose data in the output are what could be extracted of
  // damaged data (their new CRC-32 lets them pass any test there, so they are the
  // files not to trust), LostNames the items left out.  The output is written
  // beside its place as a file that has no name until it is whole and durable
  // (TZAFileSystem::CreateUnpublishedFile), then takes its place with the mode of
  // the file it replaces: an OutputFileName that is empty or names the archive
  // itself replaces the archive, any other replaces that file; a link is followed
  // to the file it names.  On any failure, and after a kill, nothing is replaced
  // and no other file stays.  Requires a closed archiver, and leaves it closed.
  // Throws EZAException NativeRepairArchiveOpen (open), NativeModifySpanning (a
  // volume of a split or spanned set), NativeRepairOutputLocked (the output cannot
  // be made beside its place, or the archive cannot be written when it is to be
  // replaced), NativeInvalidArchiveFile (no item found), the open's errors, and
  // what an Abort answered.
  TZARepairResult RepairArchive(const std::string& OutputFileName);
  // Whether FileName is an archive this archiver can open and read: true while
  // open, and for a file with an end record; a file without one when its directory
  // can be rebuilt with at least one item and a test of all items raises nothing.
  // False for a missing file.  Leaves a closed archiver closed; throws only when
  // FileName exists but cannot be read.
  bool IsValidArchiveFile();

  // ---------------------------------------------------------------- self-extracting copies
  // Writes SFXFileName: the program SFXStub, then this archive (the open one, an
  // in-memory one included, else the file FileName) with its directory rewritten
  // so that every offset counts from the stub's first byte.  A pending update is
  // committed first.  Everything is checked before anything is made, and the new
  // file is written under a temporary name beside SFXFileName and renamed into
  // place only when complete, with the stub's permission bits: after any failure
  // or a cancel (which returns normally) no new or emptied file remains, and the
  // archive is never changed.  Throws EZAException NativeNoSFXStub (no SFXStub),
  // NativeSFXStubNotFound (SFXStub missing), NativeSFXOnVolumes (volumes),
  // NativeAlreadyHasSFX (the archive has data in front already),
  // NativeCannotCreateFile (SFXFileName is the archive or the stub, or cannot be
  // made), NativeMakeSFXError (a short read or write while appending),
  // NativeArchiveDamaged (the archive file's directory is damaged).
  void MakeSFX(const std::string& SFXFileName);
  // Appends the whole of InFileStream to the end of OutFileStream, 1 MiB at a time,
  // with poMakeSFX progress for FileName while the operation under way reports
  // progress (MakeSFX does).  True when all was copied; false when a short read or
  // write cut it short, or a handler cancelled (the operation then stands cancelled).
  bool FastFileAppend(TStream& OutFileStream, TStream& InFileStream, const std::string& FileName);

  // ---------------------------------------------------------------- properties
  bool Active() const;
  // True opens as OpenArchive() does, False closes; the current value does nothing.
  void SetActive(bool Value);
  // The file FileName exists.
  bool Exists() const;
  // Size of the archive stream in bytes.  Throws EZAException NativeNotActive when
  // closed.
  int64_t Size() const;
  // Items that are not folders.  Throws EZAException NativeNotActive when closed.
  int FileCount() const;
  // The archive comment (bytes); empty when closed.
  std::string Comment() const;
  // Outside an update rewrites the directory at once, as an update of its own (a
  // failed write leaves the old archive intact); inside one the commit writes it.
  // Throws EZAException NativeNotActive, NativeModifySpanning; EZAException
  // NativeWriteToStreamError or EStreamError from the write.
  void SetComment(const std::string& Value);
  const TZAVolumeNumberInfo& VolumeNumberInfo() const;
  bool OpenCorruptedArchives() const;
  void SetOpenCorruptedArchives(bool Value);
  // What the open found wrong with the open archive's structure and read past all
  // the same (a directory offset or size that its end record gets wrong, bytes
  // between the directory and its end record, a directory that had to be rebuilt
  // from the local headers and why): empty for a sound archive, and when closed.
  // Writing a new directory (any committed update) clears it.
  std::string StructureDamage() const;
  // The open archive's directory was rebuilt from its items' local headers.
  bool DirectoryRebuilt() const;

  // True: an item whose data fail their check is extracted all the same, as far as
  // its data go (what inflates before the damage), without NativeBadItemData.
  bool ExtractCorruptedFiles() const;
  void SetExtractCorruptedFiles(bool Value);
  TZACompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TZACompressionLevel Value);
  uint8_t CompressionMode() const { return FCompressionMode; }
  // Throws EZAException NativeInvalidCompressionMode for 10 or more, changing nothing.
  void SetCompressionMode(uint8_t Value);
  // "6.00 " under any locale; writing has no effect.
  std::string CurrentVersion() const;
  void SetCurrentVersion(const std::string& Value);
  const std::string& Password() const { return FPassword; }
  virtual void SetPassword(const std::string& Value);
  const std::string& FileName() const;
  void SetFileName(const std::string& Value);
  const std::string& BaseDir() const;
  void SetBaseDir(const std::string& Value);
  const std::string& TempDir() const;
  void SetTempDir(const std::string& Value);
  TZASpanningMode SpanningMode() const;
  // Throws EZAException NativeUnknownError "Cannot set spanning mode on open archive"
  // while open.
  void SetSpanningMode(TZASpanningMode Value);
  TZASpanningOptions& SpanningOptions();
  const TZASpanningOptions& SpanningOptions() const;
  void SetSpanningOptions(const TZASpanningOptions& Value);
  const std::string& SFXStub() const;
  void SetSFXStub(const std::string& Value);
  TZAOptions& Options();
  const TZAOptions& Options() const;
  void SetOptions(const TZAOptions& Value);
  TZAMaskList& FileMasks();
  void SetFileMasks(const TZAMaskList& Value);
  TZAMaskList& ExclusionMasks();
  void SetExclusionMasks(const TZAMaskList& Value);
  TZAMaskList& NoCompressionMasks();
  void SetNoCompressionMasks(const TZAMaskList& Value);
  bool InMemory() const;
  // Leaving memory writes the memory image to FileName (committing an open update
  // first) and reopens it; entering memory closes the file and starts an empty
  // archive in memory.  Throws EZAException NativeBlankNameInMemory when FileName is
  // empty.
  void SetInMemory(bool Value);

  // For tests and embedders: the file system through which this archiver opens,
  // makes, lists and removes every file (ZAFileSystem.h).  Not owned; it must
  // outlive its use.  nullptr restores the default, the disk.  Set it while no
  // archive is open: an open archive's stream came from the one before.
  void SetFileSystem(TZAFileSystem* Value);
  TZAFileSystem& FileSystem() const;

  // Threads for the data work of a commit (reading sources, deflate, CRC-32,
  // encryption) and of testing and extracting a single-file archive (reading,
  // decryption, inflate, checks, writing the files): 0, the default, takes one per
  // CPU the process may use; 1 does all of it on the caller's thread, with no
  // worker thread at all.  A larger count is taken as at most two threads per CPU,
  // and workers start only as the work can use them (never more than the items or
  // chunks waiting), as many as the system lets start.  Whatever the count, events
  // and dialogs run on the caller's thread in the same order, an archive comes out
  // byte for byte the same, and so do extracted files.  A negative value counts as 0.
  int ThreadCount() const;
  void SetThreadCount(int Value);

  // How long opening an archive waits for an update that another process (or
  // another archiver) is writing to it, found by its journal, before failing with
  // EZAArchiveBusy (NativeReadOnlyArchive, "archive busy: an update is in
  // progress"): 5 seconds by default, enough for a usual commit to end and short
  // enough for a user waiting on a listing.  0 tries once.  Readers never wait for
  // one another.
  std::chrono::milliseconds BusyTimeout() const;
  void SetBusyTimeout(std::chrono::milliseconds Value);

  // The process-wide archiver lock (recursive).
  static void EnterArchiverLock();
  static void LeaveArchiverLock();

  // ---------------------------------------------------------------- events
  TZAFileProgressEvent OnFileProgress;
  TZAProgressEvent OnOverallProgress;
  TZACopyTempFileProgressEvent OnCopyTempFileProgress;
  TZAConfirmOverwriteEvent OnConfirmOverwrite;
  TZAConfirmProcessFileEvent OnConfirmProcessFile;
  TZANotifyEvent AfterOpen;
  TZAOnPasswordEvent OnPassword;
  TZAProcessFileFailureEvent OnProcessFileFailure;
  TZAOnRequestBlankVolumeEvent OnRequestBlankVolume;
  TZAOnRequestFirstVolumeEvent OnRequestFirstVolume;
  TZAOnRequestLastVolumeEvent OnRequestLastVolume;
  TZAOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
  TZAOnDiskFullEvent OnDiskFull;
  TZAOnStoreFileEvent OnStoreFile;
  TZAOnExtractFileEvent OnExtractFile;
  // These events as an operation this archiver runs raises them (a TZAEventSink,
  // ZAArchiverEvents.h): each through its Do* method, as the archiver's own code
  // raises it, so a handler, a subclass's override and the defaults answer alike.
  class TEvents;

 protected:
  // ---------------------------------------------------------------- guards
  // EZAException NativeNotActive when no archive is open.
  void CheckActive() const;
  // EZAException NativeInUpdate while an update is under way.
  void CheckNotInUpdate() const;
  // EZAException NativeModifySpanning: outside an update, a multi-volume archive
  // with items.
  void CheckModifySpanning() const;

  // ---------------------------------------------------------------- virtuals
  // Keeps FCompressionMethod in step with FCompressionMode (base: 0xFFFF).
  virtual void UpdateCompressionMethod();
  // Event methods: the handler when assigned, otherwise the default (ZAEvents.cpp).
  virtual void DoOverallProgress(double Progress, TZAProcessOperation Operation,
                                 TZAProgressPhase ProgressPhase, bool& Cancel);
  virtual void DoFileProgress(const std::string& FileName, double Progress,
                              TZAProcessOperation Operation, TZAProgressPhase ProgressPhase,
                              bool& Cancel);
  virtual void DoCopyTempFileProgress(double Progress, TZAProgressPhase ProgressPhase,
                                      bool& Cancel);
  virtual void DoConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                  bool& Confirm);
  virtual void DoConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation,
                                    bool& Confirm);
  virtual void DoPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile);
  virtual void DoProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                    int NativeError, int ErrorCode,
                                    const std::string& ErrorMessage, TZAAction& Action);
  virtual void DoRequestBlankVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel);
  virtual void DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel);
  virtual void DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel);
  virtual void DoRequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName,
                                     bool& Cancel);
  // VolumeNumber counted from 0 (-1: the single-file archive).  Without a handler,
  // and not spanning: EZAException NativeDiskFull ("Disk is full...").
  virtual void DoDiskFull(int VolumeNumber, const std::string& VolumeFileName, bool& Cancel);
  virtual void DoProcessVolumeFailure(TZAProcessOperation Operation, int VolumeNumber,
                                      const std::string& VolumeFileName, bool& Cancel);
  virtual void DoStoreFile(std::string& FileName, int& FileAttr, std::string& Comment,
                           const std::string& OriginalFileName);
  virtual void DoExtractFile(std::string& FileName, uint32_t& FileAttr,
                             const std::string& Comment);

  // ---------------------------------------------------------------- volumes
  // (ZAVolumes.cpp; writing into them: TZAVolumeWriter).  Volume numbers count
  // from 0 here and from 1 in file names, prompts and event handlers.
  // Makes the volume Info names the open one.  smNone: the archive file itself.
  // Create mode: asks for a blank volume and creates its file (EZAException
  // NativeVolumeOpenFailed when the request or the disk-full question is cancelled,
  // NativeDiskFull from DoDiskFull, NativeCannotCreateFile when the file cannot be
  // made).  Otherwise: asks for the volume until its file exists
  // (NativeVolumeOpenFailed when cancelled or when a request gives no name).
  void OpenVolume(const TZAVolumeNumberInfo& VolumeNumberInfo);
  // Opens VolumeName with FileOpenMode as the archive stream; VolumeFileName
  // becomes it.  The stream before is freed once the new one is open.
  void OpenVolumeStream(const std::string& VolumeName);
  // The name of volume VolumeNumber (-1: the last) of the archive FileName: split
  // volumes are "name.z01", "name.z02" ... (lower case), or "name_001.zip" with
  // AdvancedNaming; the last volume is FileName itself.  A self-extracting split set
  // is "name.exe", "name.z02" ... "name.zip".  CheckExists picks the other form when
  // only its file exists (spanning).
  void MakeVolumeFileName(std::string& FileName, int VolumeNumber, bool CheckExists) const;
  // Bytes free to us where Path is (the file-system seam); unknown counts as
  // unlimited, so that only a real short write stops the writer.
  int64_t GetFreeDiskSpace(const std::string& Path) const;
  static bool HasExeExtension(const std::string& FileName);

  // ---------------------------------------------------------------- writing data
  // Writes the stored form of the item's source at OutStream's position, chunk
  // after chunk from Feed (read on this thread, or made beforehand on others), and
  // fills Item's crc32, sizes and method; the events, encryption, writes and
  // checks run here, in order (TZAItemCompressor, ZAItemCompressor.h).  False when
  // cancelled (the running operation's cancel token says so).  Throws
  // ECompressionError, EZAException NativeSourceSizeChanged (source size changed),
  // NativeZip64Needed (needs Zip64 while disabled).
  bool CompressItem(TZAChunkFeed& Feed, TStream& OutStream, TDirItem& Item);
  // Writes Count bytes to a stream other than the archive (an extraction target); a
  // short write fires DoDiskFull and retries from the same position until it
  // succeeds or the handler cancels (then false, and the operation stands
  // cancelled).  The archive's own bytes go through FArchive, which takes the same
  // road.
  bool WriteWithRetry(TStream& Stream, const void* Buffer, int64_t Count);
  // The open archive's stream as writing and reading code use it now (the commit's
  // write-back buffer while a commit writes); nullptr when none is open.
  TStream* ArchiveStream() const;

  // ---------------------------------------------------------------- new items
  // Each runs the new-item writer (TZANewItemWriter, ZANewItemWriter.h) with this
  // archiver's settings and the running operation's context.
  // Writes live item Index at the archive stream's position.  A failure of the
  // item goes to OnProcessFileFailure (Retry writes it again at once); whatever
  // was not written is cut off again.  Done, Skipped (Ignore), Cancelled (a
  // handler cancelled) or Aborted (Abort, with the failure; EZAException NativeDiskFull when
  // the disk-full event gave up on a volume set's temporary file).  Packed: the
  // item's source and data made ahead by workers (a retry reads the source again
  // here).
  TZAOutcome WriteNewItem(int Index, TZAPackedFeed* Packed = nullptr);
  // Fills item ItemNo of CDir for a disk file or folder (FromDisk; its stored name
  // relative to BaseFolder) or for a stream (BaseFolder unused).
  void FillNewDirItem(int ItemNo, const std::string& FileName, bool FromDisk, int Attr,
                      time_t DateTime, const std::string& BaseFolder);
  static int GetShareModeFlags(TZAFileShareMode ShareMode);
  // A new empty temporary file "FC..." in TempDir or the system's folder, made
  // through FileSystem(); its name, and in Stream the file open read-write.
  // Throws EZAException NativeCannotCreateFile when it cannot be made.
  std::string MakeTempFileName(std::unique_ptr<TStream>& Stream) const;

  // ---------------------------------------------------------------- commit
  // Writes the pending update into the archive (TZACommit, operations/commit).
  void CommitUpdates();
  // Refreshes live item Index from the disk file FileName (poUpdate), its stored
  // name made relative to BaseFolder.  EZAException NativeRefillIndex (index),
  // NativeRefillNotInUpdate (no update).
  void RefillItemForUpdate(int Index, const std::string& FileName, const std::string& BaseFolder);
  // EZAException NativeDeleteDirItemIndex (index), NativeDeleteNotInUpdate (no update).
  void DeleteDirItem(int Index);

  // ---------------------------------------------------------------- adding internals
  void InternalAddFiles(const TZAMaskList& Masks, int SearchAttr, const TZAMaskList& Exclusions,
                        bool Move, bool Recurse);
  // An item for a stream (Disk null: Attr and DateTime are the caller's) or for a
  // disk file or folder that a search found (Disk: its facts from the listing,
  // StoredRoot: the search's base folder, resolved); the index, or -1 when the
  // item was not entered.
  int AddOrReplaceDirItem(const std::string& Path, const std::string& StoredRoot,
                          const TZADiskEntry* Disk, int Attr, time_t DateTime);
  // Whether the disk path matches Mask; a relative mask is taken against BaseFolder
  // (DiskPathMatchesMask, ZADiskSearch.h).
  bool DiskFileMatchesMask(const std::string& Path, const std::string& Mask, bool IsDir,
                           const std::string& BaseFolder) const;
  void InternalAddFromStream(const std::string& FileName, TStream* Stream, bool CopyToBuffer,
                             bool Own, int64_t Position, int64_t Count, int Attr,
                             time_t DateTime);

 private:
  // ---------------------------------------------------------------- the face's own steps
  // (what its operations and their friends call; no subclass needs them)
  // EZAException NativeInUpdate when Operation, a call that would change the archive
  // or its directory, comes from an event handler while an update of this archiver
  // is under way (its changes being entered, or its commit writing): it is refused
  // before it touches anything, and the update goes on as if it had not been made.
  void CheckNoChangeFromHandler(const char* Operation) const;
  // Whether an existing entry (DestFileName) gives way to SourceFileName, by
  // Options().OverwriteMode: omPrompt asks DoConfirmOverwrite (no answer is "no"; the
  // handler may change DestFileName), omIfNewer/omIfOlder compare the packed DOS
  // times of the two (equal keeps the entry).  The one rule of adding, extracting and
  // refreshing.
  bool ShouldOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                       uint32_t SourceDosTime, uint32_t DestDosTime);
  // The file of a volume name as it stands, or with its extension in upper or lower
  // case (Linux names are case-sensitive; a set may come from a system that is
  // not); Name itself when none exists.
  std::string ExistingVolumeName(const std::string& Name) const;
  // A commit of a new multi-volume archive failed: the volumes after the first are
  // deleted, and the first, cut to its first KeepOfFirst bytes, is the open one.
  void DiscardWrittenVolumes(int64_t KeepOfFirst);
  // The volume an item's data begin on, with the archive's last volume number.
  TZAVolumeNumberInfo ItemVolumeInfo(const TDirItem& Item) const;
  // A multi-volume archive: a read-only stream over the volumes from Item's first
  // one on (opened now, asking for it where needed: EZAException
  // NativeVolumeOpenFailed), at that volume's position 0.  A single-file archive:
  // nullptr, its stream open.
  std::unique_ptr<TStream> OpenItemVolumes(const TDirItem& Item);
  // The archive is let go: the volumes of a new multi-volume archive whose
  // directory was never written are deleted (no set that looks whole is left).
  void DropUnfinishedVolumes();
  // The first volume of a new set is about to be made: its ledger is started (on a
  // drive that is not removable), once what a killed writer of the same archive
  // left is gone.  EZAArchiveBusy while that writer still lives.
  void StartVolumeLedger();
  // Makes the volume file Name of a new set, entered in the set's ledger before it
  // takes its name, and opens it as the archive stream.  Throws EStreamError.
  void CreateVolumeFile(const std::string& Name);
  // Whether the file at Name is one of the finished volumes of the set being written.
  bool HoldsFinishedVolume(const std::string& Name);
  // An update of FFileName killed halfway left its journal: the archive gets its
  // bytes from before that update back before anything reads it.  Throws
  // EZAInterruptedUpdate when the archive cannot be written.
  void RollBackInterruptedUpdate();
  // Releases the archive stream and the directory manager.
  void ReleaseArchive();
  // Stamps the open archive file (ZAArchiveStamp.h) when it is a single file on
  // the file system; with Before (its state by name before it was first read), a file that
  // changed while it was read gets no stamp, so that no commit trusts what was read.
  void StampArchive(const platform::FileState* Before = nullptr);
  // Whether the open archive file is as stamped (false without a stamp).
  bool ArchiveIsAsStamped();
  // Another writer changed the archive since it was read: it is read again as it
  // now stands, or left closed when it cannot be opened any more.
  void ReadArchiveAgain();
  // The same for a reader, the open's errors raised (the archiver then closed).
  void ReopenArchive();
  // A reading call's hold on the open archive (ZAArchiveReadLock.h).
  TZAArchiveReadLock ReadLock(bool ReadsAgain);
  // What that hold is given of this archiver.
  TZAReadLockHost ReadLockHost();
  // The open archive as a repair or a merge plans and checks its items, their
  // questions going to Context (ZARepairPlan.h).
  TZARepairSource RepairSource(TZAOperationContext& Context);
  // What the data work of Item (its source Size bytes) needs to know.
  TZAPackRecipe PackRecipeFor(const TDirItem& Item, int64_t Size) const;
  // DoDiskFull for the single-file archive: true when the handler says go on.
  bool AskDiskFullRetry();
  // Makes Writer the owner of the open archive's stream.
  void AttachArchiveStream(std::unique_ptr<TZAArchiveWriter> Writer);
  // The open archive's stream as test and extraction read it: for a single-file
  // archive the block-buffered reader (ZAArchiveReader.h), else ArchiveStream().
  TStream* ReadingStream() const;
  // The open archive is a caller's stream (OpenArchive(Stream, ...)).
  bool WorksOnCallerStream() const;
  // ThreadCount resolved: the CPUs the process may use when it is 0.
  int WorkerThreads() const;
  // A multi-volume archive: the item's record, written whole to Record (a
  // temporary file), goes into the volumes, its HeaderSize-byte local header kept
  // on one volume; the item's disk number and offset are set there.  Done,
  // Cancelled (a copy-progress handler) or Aborted (any failure: the volumes
  // cannot give the bytes back).
  TZAOutcome CopyRecordToVolumes(TDirItem& Item, TStream& Record, int64_t HeaderSize);
  // A new archive that no update was begun on takes the place of the file it
  // replaces, empty (a commit of nothing, without progress events).
  void FinishReplacement();
  // The open archive spans volumes (a spanning mode, or an end record on another
  // disk than the first).
  bool SpansVolumes() const;
  // FileName names the file this archive is open on (same device and inode).
  bool IsArchiveFile(const std::string& FileName) const;
  void AddOrMoveFiles(TZAMaskList Masks, int SearchAttr, TZAMaskList Exclusions, bool Move);

  // ================================================================ reader section
  // Decompression, extraction, search, tagging, batch operations, rename, attributes
  // and comments are declared here by the reading code (each file states its own
  // access labels).
 public:
  // ---- item search (ZASearch.cpp).  On a closed archiver each raises NativeNotActive.
  // Masks match ASCII letters without regard to case.  A mask without wildcards
  // is a name: an item that has it exactly wins over the items whose names differ
  // from it only in case (Linux keeps a.txt and A.txt apart); where no item has it
  // exactly, every item that has it in another case matches.  The calls that take
  // one item by name (ExtractTo..., RenameFile, IsFilePasswordValid) reach the
  // item that has the name exactly, else the one item that has it in another case;
  // several of those and none exact: "not found", since the one meant is unknown.
  // First item matching FileMasks less ExclusionMasks with Options().SearchAttr.
  bool FindFirst(TZAArchiveItem& F);
  // First item matching FileMask (a mask without a folder part matches in every
  // folder when Options().Recurse), whose attributes fit SearchAttr, less
  // ExclusionMask.
  bool FindFirst(const std::string& FileMask, TZAArchiveItem& F, int SearchAttr,
                 const std::string& ExclusionMask);
  // Next match of the search kept in F.Handle.
  bool FindNext(TZAArchiveItem& F);

  // ---- batch operations (ZABatch.cpp).  Failures of single items go to
  // OnProcessFileFailure.  Delete/Update: EZAException NativeNotActive,
  // NativeModifySpanning, and NativeReadOnlyArchive or NativeMultiVolumeTransactions
  // from BeginUpdate; they run as an update of their own.  Test/Extract:
  // NativeNotActive, NativeInUpdate.
  void DeleteFiles();
  void DeleteFiles(const std::string& FileMask, int SearchAttr, const std::string& ExclusionMask);
  void UpdateFiles();
  void UpdateFiles(const std::string& FileMask, int SearchAttr, const std::string& ExclusionMask);
  // A test reports, once every item was tested, what the open found wrong with the
  // archive's structure (StructureDamage) through OnProcessFileFailure,
  // NativeArchiveDamaged for the archive's FileName; an Abort (the answer when no
  // handler is set) raises it.
  void TestFiles();
  void TestFiles(const std::string& FileMask, int SearchAttr, const std::string& ExclusionMask);
  // Extracts into BaseDir (or the current folder when BaseDir is empty).
  void ExtractFiles();
  void ExtractFiles(const std::string& FileMask, int SearchAttr, const std::string& ExclusionMask);

  // ---- single items by name (ZAExtract.cpp).  EZAException NativeNotActive,
  // NativeInUpdate, NativeExtractItemNotFound (no such item), NativeBadItemData,
  // NativeExtractRange or NativeDeflate64 (the item's data fail).
  // Writes the item at Stream's position.
  void ExtractToStream(const std::string& FileName, TStream* Stream);
  // Copies Count bytes of the item from byte StartPosition into Buffer; Count 0
  // only checks the whole item.  EReadError when the item holds fewer bytes;
  // EZAException NativeExtractRange for a negative Count or StartPosition.
  void ExtractToBuffer(const std::string& FileName, void* Buffer, int64_t Count,
                       int64_t StartPosition);
  // The item's bytes as Text: as they stand under a UTF-8 locale, else decoded
  // from the locale's ANSI code page into UTF-8.
  void ExtractToString(const std::string& FileName, std::string& Text);

  // ---- rename, attributes, comments (ZARename.cpp); each runs as an update of
  // its own.  EZAException NativeNotActive, NativeReadOnlyArchive (read-only),
  // NativeRenameItemNotFound, NativeChangeItemNotFound or NativeIntAttrItemNotFound
  // (nothing matches).
  // The first item matching OldName gets NewName in place of OldName; a folder
  // takes everything under it along.
  void RenameFile(const std::string& OldName, const std::string& NewName);
  void ChangeFilesAttr(const std::string& FileMask, uint32_t NewAttr);
  void ChangeFilesIntAttr(const std::string& FileMask, uint32_t NewAttr);
  void ChangeFilesComment(const std::string& FileMask, const std::string& NewComment);

 protected:
  // ---- reading items (ZAExtract.cpp): each call runs a test or extraction of its
  // own (operations/read/), with this archiver's events, password and options.
  // Reads item ItemNo into Stream (Count 0: the whole item, checked; Count > 0:
  // Count bytes from StartPosition, unchecked).  EZAException NativeExtractRange
  // (index), NativeBadItemData (the item failed, unless skipped, cancelled or
  // ExtractCorruptedFiles), NativeDeflate64, NativeInvalidPassword.
  // TrialPassword: a password tried in silence instead of Password (no OnPassword
  // prompt, Password unchanged); nullptr: Password, with prompts.  True when the
  // item was read whole and passed its checks.
  // DataMustFill: the data must fill their record (a repair's check; see
  // TZAReadJob::MustFill).
  bool ExtractItemToStream(int ItemNo, TStream& Stream, int64_t Count, int64_t StartPosition,
                           const std::string* TrialPassword = nullptr, bool DataMustFill = false);
  // The engine; the archive stream stands at the item's local header.  True when
  // the item was read completely and passed its checks.
  bool DecompressItem(TStream& ArchiveStream, TStream& OutStream, TDirItem& Item,
                      int64_t Count, int64_t StartPosition, const std::string* TrialPassword = nullptr);
  // Per-item handler of testing: folders are skipped.
  void TestItem(int ItemNo, const std::string& FileName);
  bool FindItemByName(const std::string& FileName, int& ItemNo);
  // Per-item handler of extraction: FileName is the stored name, DestDir ends in "/".
  // EZAException NativeCannotCreateOutput (target cannot be made, or lies outside
  // DestDir), NativeCannotCreateFolder.
  void ExtractItemToFile(int ItemNo, const std::string& FileName, const std::string& DestDir);

  // ---- search and tagging internals (ZASearch.cpp)
  // FindFirst with the folder choice given: Recurse false keeps a mask without
  // wildcards an exact name and one with them in the mask's own folder.
  bool FindFirst(const std::string& FileMask, TZAArchiveItem& F, int SearchAttr,
                 const std::string& ExclusionMask, bool Recurse);
  bool FindNextItem(TZAArchiveItem& F);
  bool ItemMatchesSearch(int ItemNo, const TZAArchiveItem& F) const;
  static bool NameMatchesMask(const std::string& Name, const std::string& Mask);
  static bool MatchesSearchAttr(uint32_t Attr, int SearchAttr);
  void TagItemsByFileMasks();
  void TagItemsByMask(const std::string& FileMask, int SearchAttr,
                      const std::string& ExclusionMask);

  // ---- the batch loop and its handlers (ZABatch.cpp)
  // ItemNo -1: every tagged item; another value: only that item when tagged.
  void ProcessTaggedItems(TZAProcessOperation Operation, int ItemNo);
  // Marks item ItemNo for deletion: it joins Doomed, which the batch deletes in one
  // pass at its end.  EZAException NativeDeleteDirItemIndex (index),
  // NativeDeleteNotInUpdate (no update).
  void DeleteTaggedItem(int ItemNo, std::vector<int>& Doomed);
  void UpdateItemFromDisk(int ItemNo, const std::string& FileName, const std::string& DestDir);

  // ---- rename internals (ZARename.cpp)
  // Gives live item Index the name NewItemName (poRename unless it is new or changed).
  void RenameItem(int Index, const std::string& NewItemName);

 private:
  // Every operation that reads items outside a test or an extraction (a repair, a
  // merge) starts here: a cancel left by an earlier call is no part of this one.
  void StartOperation();
  // After a test: raises what stopped it, and when it ran to its end passes
  // StructureDamage, when there is any, through OnProcessFileFailure; raised when
  // the answer is Abort.
  void ReportStructureDamage(const TZAOutcome& Test);
  // The item FileName names for a single-item call; EZAException
  // NativeExtractItemNotFound when none.
  int ItemToExtract(const std::string& FileName);
  // Whether the item a search found (F.Handle.ItemNo) is the only one its mask
  // can mean, for a call that takes one item: a mask with wildcards means the
  // first match, and a name the item has exactly means that item.  A name that
  // no item has exactly and several have in other cases of ASCII letters means
  // none of them: which one was meant cannot be told.
  bool NamesOneItem(const TZAArchiveItem& F) const;
  // Whether an item is named Name exactly, as a file or as a folder.
  bool ItemNamedExactly(const std::string& Name) const;
  // ---- a windowed directory (see TZADirArray) held small
  // Lets go of the directory's blocks held only for reading but those of items
  // Keep .. KeepThrough; nothing while a handler runs.  Called only where the frames from the
  // public call down hold no item's address: between a batch's items, and between
  // the items a find looks at (FindFirst and FindNext are never called with an
  // item's address held).
  void TrimDirectory(int Keep, int KeepThrough = -1);
  // What an operation this archiver runs is given: its events (Events, raised
  // through the Do* methods), the running operation's cancel token, the file
  // system, and the options as they stand now (ZAOperationInputs.cpp).
  TZAOperationContext OperationContext(TZAEventSink& Events);
  // Every event is raised through here, not by calling its virtual method: an
  // override's own code, before or after the base call, then runs inside the scope
  // too, so a find it makes cannot let go of the block of an item held below it
  // (defined with the state, state/ZAArchiverState.h).
  template <class... TParams, class... TArgs>
  void RunHandler(void (TZABaseArchiver::*Event)(TParams...), TArgs&&... Args);
  // The test or extraction (Operation) of the tagged items, as a reading operation.
  TZAOutcome ReadTaggedItems(TZAProcessOperation Operation, int ItemNo);
  // A test or extraction of this archiver's own, given what it reads of this
  // archiver (ZAArchiverReading.h); DataMustFill as for ExtractItemToStream.
  TZAArchiverReading Reading(bool DataMustFill = false);
  // The threads that may read items ahead for Operation: none while handlers decide
  // about each item, or where the workers could not write the files.
  int ReadAheadThreads(TZAProcessOperation Operation) const;
  // The folder a batch extracts below, with a trailing "/": BaseDir, or the current
  // folder when it is empty.
  std::string DestinationFolder();
  // Every (index, new name) that renaming item ItemNo from OldName to NewName makes:
  // the item, and for a folder everything under it, all found before any changes.
  std::vector<std::pair<int, std::string>> PlanRename(int ItemNo, const std::string& OldName,
                                                      const std::string& NewName);
  // What the properties say now, for an operation to read in place of them
  // (ZAOperationInputs.cpp).
  TZAArchiverSettings Settings() const;
  // New items written with the format, name form, compression and encryption of
  // Settings, and their temporary files made where it says: a repair's output writes
  // damaged items as the damaged archive's archiver would.
  void WriteNewItemsAs(const TZAArchiverSettings& Settings);
  // What a test or extraction reads of the open archive (ZAExtract.cpp).
  TZAReadArchive ReadArchive(bool DataMustFill = false);
  // Whether a read made for a repair or a subclass passed; its stop is kept in the
  // running operation's cancel token, where such a caller looks for it.
  bool KeepReadStops(TZAItemRead Read);
  void RunBatchUpdate(TZAProcessOperation Operation);
  // The mask a batch call is given; a call without one takes the archiver's own
  // mask lists (ZABatch.cpp).
  struct TZABatchMask {
    const std::string& FileMask;
    int SearchAttr = 0;
    const std::string& ExclusionMask;
  };
  void TagBatchItems(const std::optional<TZABatchMask>& Mask);
  // A delete or refresh (Operation) of the items Mask picks, as an update of its own.
  void ChangeTaggedItems(TZAProcessOperation Operation, const std::optional<TZABatchMask>& Mask);
  // A test or extraction (Operation) of the items Mask picks.
  void ReadTaggedFiles(TZAProcessOperation Operation, const std::optional<TZABatchMask>& Mask);
  template <typename TChange>
  void ChangeMatchingItems(const std::string& FileMask, int NoMatchError, TChange Change);

  // ============================================================ end reader section

  // ================================================================ crypto section

 public:
  // Whether Password (bytes in the ANSI code page) opens the first item matching
  // FileName (wildcards allowed): true for an item that is not encrypted; false for
  // a method other than stored or deflated; otherwise the encryption header is
  // checked and, when it passes, the item is test-extracted without prompting.
  // Password is left as it is and OnPassword is not asked.  Takes no lock.
  // Throws EZAException NativeNotActive (not open), NativeInUpdate (in an update:
  // new items have no data yet), NativePasswordItemNotFound (no item matches),
  // NativeBadItemData (the item's local or encryption header is not in the
  // archive).
  bool IsFilePasswordValid(const std::string& FileName, const std::string& Password);

  // ============================================================ end crypto section

 private:
  // Everything else the archiver holds (state/ZAArchiverState.h).
  std::unique_ptr<TZAArchiverState> FState;
  // The open archive (ZAOpenArchive.h), held for the archiver's life and emptied
  // by closing; DMHandle and FArchive below are its slots.  Declared after FState:
  // its directory manager goes before the directory host it was made with.
  std::unique_ptr<TZAOpenArchive> FOpenArchive;

  // ---- crypto (ZAItemWriting.cpp, ZAPasswordCheck.cpp)
  // The compressor encrypts an item with a password through one TZAItemEncryptor
  // (ZAItemCipher.h), made from the item's recipe (PackRecipeFor) after it has run
  // the CRC-32 over the whole source when the traditional header needs it.
  // True when new item data is encrypted with AES (method 99 and the 0x9901 extra).
  bool IsAesItem(const TDirItem& Item) const;
  // Whether Password passes the encryption header of the encrypted item ItemNo,
  // nothing decoded; false for a method other than stored or deflated.  Throws
  // EZAException NativeBadItemData when the item's local or encryption header is not
  // in the archive.
  // Archive: the stream to read a single-file archive through, ReadingStream() by default.
  bool EncryptionHeaderAccepts(int ItemNo, const std::string& Password, TStream* Archive = nullptr);

 protected:
  // ---------------------------------------------------------------- protected fields
  // The open archive's directory manager: the slot of FOpenArchive that holds it,
  // read, filled and emptied as an owning pointer of the face's own.
  std::unique_ptr<TZADirManager>& DMHandle;
  uint16_t FCompressionMethod = 8;
  TZACompressionAlgorithm FCompressionAlgorithm{};
  TZACryptoAlgorithm FZACryptoAlgorithm{};
  uint8_t FCompressionMode = 1;
  TZACompressionLevel FCompressionLevel{};
  std::string FPassword;
  // The open archive's stream and the one road its bytes are written by: a file
  // or memory stream it owns, or the caller's stream, never freed here (the slot
  // of FOpenArchive that holds it).
  std::unique_ptr<TZAArchiveWriter>& FArchive;
  TZip64Mode FZip64Mode{};

 private:
  // Ends the outermost update, which the calling operation began itself, and
  // commits it with what that operation does for the commit (ZACommit.h).
  void EndUpdateWith(TZACommitHooks Hooks);
  void CommitUpdatesWith(TZACommitHooks Hooks);
  // Runs the commit of the pending update over the open archive, with the settings
  // as they stand and this archiver's own steps (Announce: with progress events).
  void RunCommit(TZACommitHooks Hooks, bool Announce);

  void RunAsUpdate(const std::function<void()>& Changes);
  // BeginUpdate's refusal of an archive whose damage leaves items where its
  // directory does not place them (NativeArchiveDamaged).
  void RefuseUpdateOverStrayItems();
  void RefuseUpdateOverClashingRecords();
  void RestoreSnapshot();
  // Lets go of the snapshot of the finished update.
  void ReleaseSnapshot();
  void FlushArchive();
  int FindExactItem(const std::string& Name);

  // What an earlier item's check or extraction left (a cancel, a skip) is no part
  // of the next one; the archive's buffered block stays, as the archive does.
  void ClearItemStops();

  // The self-extracting maker over the open archive, or the file FileName when
  // none is open, with the settings as they stand now.
  TZASFXMaker SFXMaker(TZAOperationContext& Context);
  // The volume writer over the open archive, opening volumes as OpenVolume and
  // OpenVolumeStream do (ZAVolumes.cpp).
  TZAVolumeWriter VolumeWriter(TZAOperationContext& Context);
  // The name the last volume of the set being written takes.
  std::string LastVolumeName() const;
  // How the open archive's directory manager sees this archiver: its settings as
  // they stand, the open archive's pieces, and the volume steps above.
  std::unique_ptr<TZADirHost> MakeDirHost();

  // Runs Use with a new-item writer over this archiver's open archive and settings,
  // in the running operation's context.
  void WithNewItemWriter(const std::function<void(TZANewItemWriter&)>& Use);

  friend class TZARepairer;
  friend class TZipArchiver;
};

// The zip-format archiver that users create (Zip64 off by default).
class TZipArchiver : public TZABaseArchiver {
 public:
  explicit TZipArchiver(TComponent* AOwner);
  ~TZipArchiver() override = default;

  void SetPassword(const std::string& Value) override;
  TZip64Mode Zip64Mode() const { return FZip64Mode; }
  void SetZip64Mode(TZip64Mode Value) { FZip64Mode = Value; }
  // New items get the Unicode-name ("NU") extra field.
  bool UnicodeFilenames() const;
  void SetUnicodeFilenames(bool Value);
  TZACryptoAlgorithm EncryptionMethod() const { return FZACryptoAlgorithm; }

  // Takes the items of the zip archive ArchiveFileName into this open archive, as
  // an update of its own: each record is copied as it stands (nothing decompressed,
  // no password asked; a stub in front of the other archive stays behind), a name
  // already here is settled by Options().OverwriteMode, and the records of entries
  // replaced go.  A failure, a cancel or a kill leaves this archive as it was; a
  // cancel returns normally, as a cancelled update does.  This archive's comment
  // stays.  Throws EZAException NativeNotActive (not open), NativeInUpdate (in an
  // update), NativeReadOnlyArchive (read-only), NativeModifySpanning (either
  // archive spans volumes), NativeCannotOpenSource (ArchiveFileName is this
  // archive), the open's errors for ArchiveFileName (NativeArchiveNotFound,
  // NativeOpenDamagedArchive, NativeArchiveDamaged ...), NativeArchiveDamaged (a
  // record of the other archive is damaged, unless OnProcessFileFailure ignores
  // it), NativeDiskFull (disk full).
  void MergeWith(const std::string& ArchiveFileName);
  void SetEncryptionMethod(TZACryptoAlgorithm Value) { FZACryptoAlgorithm = Value; }

 protected:
  // 8 (deflate) when CompressionMode is not 0, else 0 (stored).
  void UpdateCompressionMethod() override;
};
