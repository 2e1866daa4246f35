// The file system as the archiver sees it: every file the archiver opens, makes,
// lists, renames or removes goes through one TZAFileSystem - the archive itself,
// the commit's temporary files, the sources of new items, extracted files and the
// self-extracting stub.  The default one works on the disk through the platform
// layer; a test or an embedder installs its own on one archiver
// (TZABaseArchiver::SetFileSystem) to watch or fail any of these, for example
// make the Nth write of the archive fail, or a temporary file impossible.
//
// Every stream an open returns is a TStream of the caller's, so a file system may
// hand out wrappers around the streams of another one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Streams.h"

// A new file that only Publish gives a name (TZAFileSystem::CreateUnpublishedFile).
// Freed unpublished, it is gone; so it is when the process is killed, where the
// file system can make a file without a name.
class TZAUnpublishedFile {
 public:
  virtual ~TZAUnpublishedFile() = default;
  // The file, open read-write; it lives as long as this object.
  virtual TStream& Stream() = 0;
  // Gives the file, its data flushed by the caller, the name FinalName in the
  // folder it was made in, atomically replacing a file that stands there.  A file
  // on the disk takes the permission bits Perms when they are given (0 or more),
  // else those of the file it replaces, or 0666 less the umask when there is none.
  // False when that failed; the file then stays unpublished.  A process killed
  // while a file on the disk takes its name leaves at most a file the next
  // Publish at FinalName, or RemoveStalePublish, removes.
  static constexpr int ReplacedFilePerms = -1;
  virtual bool Publish(const std::string& FinalName, int Perms = ReplacedFilePerms) = 0;
};

class TZAFileSystem {
 public:
  virtual ~TZAFileSystem() = default;

  // A file opened (or with fmCreate made) with a file-open mode word: the
  // archive, an extracted file, the stub.  Throws EFOpenError or EFCreateError.
  virtual std::unique_ptr<TStream> OpenFile(const std::string& Name, uint16_t Mode) = 0;
  // The source of a new item, read-only: a regular file or a link to one, never
  // waited on; a FIFO, socket, device or folder throws EFOpenError at once.
  // Packing calls it from its worker threads, several at once, and reads the
  // stream there: it must be safe for that (the others are called on the
  // caller's thread only).
  virtual std::unique_ptr<TStream> OpenSource(const std::string& Name) = 0;
  // OpenSource for a file a disk search found below the folder Base (Name begins
  // with it): the disk reaches it without following a link below Base, so a
  // folder swapped for a link since the search never leads outside; empty Base
  // is OpenSource.  By default OpenSource(Name).  Called as OpenSource is.
  virtual std::unique_ptr<TStream> OpenSourceBelow(const std::string& Base, const std::string& Name) {
    static_cast<void>(Base);
    return OpenSource(Name);
  }
  // A new, empty file "FCxxxxxx" (mode 0600) in Dir (the system's temporary
  // folder when empty), open read-write.  Throws EFCreateError.
  struct TTempFile {
    std::string Name;
    std::unique_ptr<TStream> Stream;
  };
  virtual TTempFile CreateTempFile(const std::string& Dir) = 0;
  // The folder CreateTempFile makes its files in when Dir is empty (named in the
  // failure of a temporary file).  By default the system's temporary folder.
  virtual std::string TempFolder();
  // A new file in Dir (the system's temporary folder when empty) that nobody sees
  // until it is published whole: a repair's output, a scratch file.  The disk's
  // files have no name until then (O_TMPFILE), so a killed process leaves none
  // behind; where Dir's file system cannot make such a file, and for a file system
  // that does not say otherwise, a CreateTempFile file stands in, removed when it
  // is freed unpublished.  Throws EFCreateError.
  virtual std::unique_ptr<TZAUnpublishedFile> CreateUnpublishedFile(const std::string& Dir);
  // CreateUnpublishedFile in the folder of FinalName, for publishing at FinalName:
  // a file the disk cannot make without a name then stands in under a name that
  // the next Publish at FinalName, or RemoveStalePublish, removes if the process
  // is killed first.  By default CreateUnpublishedFile of that folder.
  virtual std::unique_ptr<TZAUnpublishedFile> CreateFileToPublish(const std::string& FinalName);
  // Removes what a process killed while it published a file at FinalName
  // (TZAUnpublishedFile::Publish) left beside it; nothing that a live process is
  // publishing.  By default nothing is left, and nothing done.
  virtual void RemoveStalePublish(const std::string& FinalName) { static_cast<void>(FinalName); }
  // Fails on a read-only file and on a folder, as platform::DeleteFile does.
  virtual bool DeleteFile(const std::string& Name) = 0;
  // DeleteFile for a file a disk search found below the folder Base (Name begins
  // with it): the disk removes it from the folder reached from Base without
  // following a link below it; empty Base is DeleteFile.  By default DeleteFile(Name).
  virtual bool DeleteFileBelow(const std::string& Base, const std::string& Name) {
    static_cast<void>(Base);
    return DeleteFile(Name);
  }
  // Replaces a file standing at NewName, atomically (rename(2)).
  virtual bool RenameFile(const std::string& OldName, const std::string& NewName) = 0;
  // Makes the names created, renamed or removed in Dir durable (fsync of Dir).
  virtual bool SyncFolder(const std::string& Dir) = 0;
  // Free bytes where Path is (or would be); -1 when unknown.
  virtual int64_t FreeSpace(const std::string& Path) = 0;
  // An exclusive advisory lock on a stream this file system opened, held until
  // Unlock or until the stream is freed; with Wait false, false at once when
  // another holds it (or its shared form).  A stream that is no file (memory)
  // locks trivially.
  virtual bool LockExclusive(TStream& Stream, bool Wait) = 0;
  // Its shared form, for a reader: any number hold it at once, never beside the
  // exclusive lock; refused too while a writer holds its turn (TakeWriterTurn), so
  // that readers coming after a waiting writer queue behind it.
  virtual bool LockShared(TStream& Stream, bool Wait) = 0;
  // A writer's turn: taken before the exclusive lock is asked for, held until
  // Unlock; one writer holds it at a time, and no reader gets the shared lock
  // meanwhile.  With Wait false, false at once when another writer holds it.
  virtual bool TakeWriterTurn(TStream& Stream, bool Wait) = 0;
  // Lets go of the lock, either form, and of the writer's turn.
  virtual void Unlock(TStream& Stream) = 0;
  // Which file lies under a stream this file system opened, and the state of its
  // bytes; false for a stream that is no file (memory).
  virtual bool OpenFileState(TStream& Stream, platform::FileState& State) = 0;
  // The same for the file Name stands for now (links followed); false when none.
  virtual bool NamedFileState(const std::string& Name, platform::FileState& State) = 0;
  // Sets the modification time of the file under a stream this file system opened
  // to now, to the nanosecond; true for a stream that is no file.
  virtual bool MarkModified(TStream& Stream) = 0;
  // Lists a folder: Path is a folder plus a mask, as platform::FindFirst takes
  // it; 0 with the first entry in Rec (platform::FindNext gives the rest), else
  // the errno (ENOENT: nothing matched; EACCES ...: the folder cannot be read).
  virtual int FindFirst(const std::string& Path, int Attr, platform::TSearchRec& Rec) = 0;
  // FindFirst for a folder below the folder Base that a search started from (Path
  // begins with it): the disk reaches it without following a link below Base
  // (ENOTDIR when one stands on the way).  By default FindFirst(Path, ...).
  virtual int FindFirstBelow(const std::string& Base, const std::string& Path, int Attr,
                             platform::TSearchRec& Rec) {
    static_cast<void>(Base);
    return FindFirst(Path, Attr, Rec);
  }
  // The next entry of a listing FindFirst or FindFirstBelow began: 0, or ENOENT
  // past the last one.
  virtual int FindNext(platform::TSearchRec& Rec) = 0;
  // Ends a listing (a Rec whose FindFirst failed too); Rec may be used again.
  virtual void FindClose(platform::TSearchRec& Rec) = 0;

  // ---- what stands at a name (nothing here changes the disk)

  // A file (not a folder) stands at Name, links followed.
  virtual bool FileExists(const std::string& Name) = 0;
  // A folder stands at Name, links followed.
  virtual bool DirectoryExists(const std::string& Name) = 0;
  // What stands at Name, the link itself when FollowLinks is false (lstat);
  // exists false when nothing does.
  virtual platform::FileFacts GetFileFacts(const std::string& Name, bool FollowLinks) = 0;
  // The same for the file under a stream this file system opened (fstat);
  // exists false for a stream that is no file (memory).
  virtual platform::FileFacts OpenFileFacts(TStream& Stream) = 0;
  // The attribute bits of what stands at Name (the link itself when FollowLinks
  // is false); -1 when nothing does.
  virtual int FileGetAttr(const std::string& Name, bool FollowLinks) = 0;
  // The modification time of the file at Name as a packed DOS date and time;
  // -1 when there is none.
  virtual int32_t FileAge(const std::string& Name) = 0;
  // Name with every symbolic link in it resolved; Name itself when that fails
  // (nothing there, a dangling link).
  virtual std::string ResolveLinks(const std::string& Name) = 0;
  // The drive under Path says it is removable (its files are then flushed as they
  // are closed, and its volumes asked for one by one).
  virtual bool IsRemovablePath(const std::string& Path) = 0;

  // ---- folders

  // Makes Dir and the folders on its way that are missing; false with errno set
  // when one cannot be made.
  virtual bool ForceDirectories(const std::string& Dir) = 0;
  // Removes the empty folder Dir; false with errno set.
  virtual bool RemoveDir(const std::string& Dir) = 0;

  // Extraction makes the folders of an item below its destination one at a time,
  // each from the one above it held open, so that a folder swapped for a link on
  // the way never carries a file out of the destination.  A folder handle is this
  // file system's own (>= 0); each is let go with CloseFolder.
  // Opens Path (a link there is the caller's choice and is followed); -1 with
  // errno set.
  virtual int OpenFolder(const std::string& Path) = 0;
  // Opens the folder Name (one name, no "/") in Folder, making it when it is
  // missing (Made tells) and never through a link (LinkInTheWay); Failed with
  // errno set when it can be neither made nor opened.
  virtual platform::FolderWalk OpenFolderIn(int Folder, const std::string& Name, int& Opened, bool& Made) = 0;
  virtual void CloseFolder(int Folder) = 0;
  // A new file Name (no "/") in Folder, open read-write, mode 0666 less the
  // umask, made only when nothing stands there and never through a link; Path
  // (the file's full name) names it in messages.  nullptr with errno set (EEXIST:
  // something stands there).
  virtual std::unique_ptr<TStream> CreateNewFileIn(int Folder, const std::string& Name, const std::string& Path) = 0;
  // Removes the entry Name from Folder (a link itself, never what it points to).
  virtual bool DeleteFileIn(int Folder, const std::string& Name) = 0;

  // ---- a file's date and access (0 on success, else the errno)

  // Sets only the read-only bit (the owner's write permission) of what stands at
  // Name; with FollowLinks false a link is refused (EOPNOTSUPP).
  virtual int FileSetAttr(const std::string& Name, int Attr, bool FollowLinks) = 0;
  // FileSetAttr (links followed) for a file a disk search found below the folder
  // Base (Name begins with it), reached without following a link below Base;
  // empty Base is FileSetAttr.  By default FileSetAttr(Name, Attr, true).
  virtual int FileSetAttrBelow(const std::string& Base, const std::string& Name, int Attr) {
    static_cast<void>(Base);
    return FileSetAttr(Name, Attr, true);
  }
  // Sets the modification time of the file at Name from a packed DOS date and time.
  virtual int FileSetDate(const std::string& Name, int32_t DosDateTime) = 0;
  // Gives the file at Name the permission bits Perms (never set-user-ID,
  // set-group-ID or sticky); a link is refused (EOPNOTSUPP).
  virtual int FileSetPermissions(const std::string& Name, uint32_t Perms) = 0;
  // Gives the file at Name the permission bits of the file at Model (a program's
  // stub and the program made from it run alike).
  virtual int CopyPermissions(const std::string& Model, const std::string& Name) = 0;
  // The same three for the file under a stream this file system opened for
  // writing, with no name looked up again; EBADF for a stream that is no file.
  virtual int OpenFileSetAttr(TStream& Stream, int Attr) = 0;
  virtual int OpenFileSetDate(TStream& Stream, int32_t DosDateTime) = 0;
  virtual int OpenFileSetPermissions(TStream& Stream, uint32_t Perms) = 0;
};

// The disk, through the platform layer.  One instance serves every archiver.
class TZADiskFileSystem : public TZAFileSystem {
 public:
  std::unique_ptr<TStream> OpenFile(const std::string& Name, uint16_t Mode) override;
  std::unique_ptr<TStream> OpenSource(const std::string& Name) override;
  std::unique_ptr<TStream> OpenSourceBelow(const std::string& Base, const std::string& Name) override;
  TTempFile CreateTempFile(const std::string& Dir) override;
  std::unique_ptr<TZAUnpublishedFile> CreateUnpublishedFile(const std::string& Dir) override;
  std::unique_ptr<TZAUnpublishedFile> CreateFileToPublish(const std::string& FinalName) override;
  void RemoveStalePublish(const std::string& FinalName) override;
  bool DeleteFile(const std::string& Name) override;
  bool DeleteFileBelow(const std::string& Base, const std::string& Name) override;
  bool RenameFile(const std::string& OldName, const std::string& NewName) override;
  bool SyncFolder(const std::string& Dir) override;
  int64_t FreeSpace(const std::string& Path) override;
  bool LockExclusive(TStream& Stream, bool Wait) override;
  bool LockShared(TStream& Stream, bool Wait) override;
  bool TakeWriterTurn(TStream& Stream, bool Wait) override;
  void Unlock(TStream& Stream) override;
  bool OpenFileState(TStream& Stream, platform::FileState& State) override;
  bool NamedFileState(const std::string& Name, platform::FileState& State) override;
  bool MarkModified(TStream& Stream) override;
  int FindFirst(const std::string& Path, int Attr, platform::TSearchRec& Rec) override;
  int FindFirstBelow(const std::string& Base, const std::string& Path, int Attr,
                     platform::TSearchRec& Rec) override;
  int FindNext(platform::TSearchRec& Rec) override;
  void FindClose(platform::TSearchRec& Rec) override;
  bool FileExists(const std::string& Name) override;
  bool DirectoryExists(const std::string& Name) override;
  platform::FileFacts GetFileFacts(const std::string& Name, bool FollowLinks) override;
  platform::FileFacts OpenFileFacts(TStream& Stream) override;
  int FileGetAttr(const std::string& Name, bool FollowLinks) override;
  int32_t FileAge(const std::string& Name) override;
  std::string ResolveLinks(const std::string& Name) override;
  bool IsRemovablePath(const std::string& Path) override;
  bool ForceDirectories(const std::string& Dir) override;
  bool RemoveDir(const std::string& Dir) override;
  int OpenFolder(const std::string& Path) override;
  platform::FolderWalk OpenFolderIn(int Folder, const std::string& Name, int& Opened, bool& Made) override;
  void CloseFolder(int Folder) override;
  std::unique_ptr<TStream> CreateNewFileIn(int Folder, const std::string& Name, const std::string& Path) override;
  bool DeleteFileIn(int Folder, const std::string& Name) override;
  int FileSetAttr(const std::string& Name, int Attr, bool FollowLinks) override;
  int FileSetAttrBelow(const std::string& Base, const std::string& Name, int Attr) override;
  int FileSetDate(const std::string& Name, int32_t DosDateTime) override;
  int FileSetPermissions(const std::string& Name, uint32_t Perms) override;
  int CopyPermissions(const std::string& Model, const std::string& Name) override;
  int OpenFileSetAttr(TStream& Stream, int Attr) override;
  int OpenFileSetDate(TStream& Stream, int32_t DosDateTime) override;
  int OpenFileSetPermissions(TStream& Stream, uint32_t Perms) override;

  static TZADiskFileSystem& Instance();
};
