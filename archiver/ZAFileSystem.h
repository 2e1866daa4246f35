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
  // on the disk takes the permission bits of the file it replaces, or 0666 less
  // the umask when there is none.  False when that failed; the file then stays
  // unpublished.
  virtual bool Publish(const std::string& FinalName) = 0;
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
  // A new file in Dir (the system's temporary folder when empty) that nobody sees
  // until it is published whole: a repair's output, a scratch file.  The disk's
  // files have no name until then (O_TMPFILE), so a killed process leaves none
  // behind; where Dir's file system cannot make such a file, and for a file system
  // that does not say otherwise, a CreateTempFile file stands in, removed when it
  // is freed unpublished.  Throws EFCreateError.
  virtual std::unique_ptr<TZAUnpublishedFile> CreateUnpublishedFile(const std::string& Dir);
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
  // another holds it.  A stream that is no file (memory) locks trivially.
  virtual bool LockExclusive(TStream& Stream, bool Wait) = 0;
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
};

// The disk, through the platform layer.  One instance serves every archiver.
class TZADiskFileSystem : public TZAFileSystem {
 public:
  std::unique_ptr<TStream> OpenFile(const std::string& Name, uint16_t Mode) override;
  std::unique_ptr<TStream> OpenSource(const std::string& Name) override;
  std::unique_ptr<TStream> OpenSourceBelow(const std::string& Base, const std::string& Name) override;
  TTempFile CreateTempFile(const std::string& Dir) override;
  std::unique_ptr<TZAUnpublishedFile> CreateUnpublishedFile(const std::string& Dir) override;
  bool DeleteFile(const std::string& Name) override;
  bool DeleteFileBelow(const std::string& Base, const std::string& Name) override;
  bool RenameFile(const std::string& OldName, const std::string& NewName) override;
  bool SyncFolder(const std::string& Dir) override;
  int64_t FreeSpace(const std::string& Path) override;
  bool LockExclusive(TStream& Stream, bool Wait) override;
  void Unlock(TStream& Stream) override;
  bool OpenFileState(TStream& Stream, platform::FileState& State) override;
  bool NamedFileState(const std::string& Name, platform::FileState& State) override;
  bool MarkModified(TStream& Stream) override;
  int FindFirst(const std::string& Path, int Attr, platform::TSearchRec& Rec) override;
  int FindFirstBelow(const std::string& Base, const std::string& Path, int Attr,
                     platform::TSearchRec& Rec) override;

  static TZADiskFileSystem& Instance();
};
