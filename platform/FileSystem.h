// Files and folders on POSIX: existence, attributes, times, delete, rename, copy,
// folders, the current folder, temp files, free space, drive kind and the
// attribute-filtered folder search.  Routines report failure by their result and
// never throw.  Paths are byte strings passed to the system as they are; "/" is the
// only separator and a path is absolute when it begins with "/".
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Attribute bits as the archive format and the callers know them.  How Linux file
// facts map onto them is decided in one place: AttributesOf (Attributes.cpp).
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faNormal = 0x80;
inline constexpr int faTemporary = 0x100;
inline constexpr int faCompressed = 0x800;
inline constexpr int faNotContentIndexed = 0x2000;
inline constexpr int faAnyFile = 0x1FF;

// Facts about one directory entry, as lstat/stat give them.
//
// followLinks true: a link is described by its target (type, size, time,
// permissions) and isSymlink tells that the entry itself is a link; a dangling
// link exists, with isSymlink, isDangling and isSpecial set.
// followLinks false: the entry itself (lstat); a link is then neither a folder
// nor a regular file, only isSymlink.
struct FileFacts {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;   // a regular file, or a link to one
  bool isSymlink = false;   // the entry itself is a link
  bool isDangling = false;  // a link whose target is missing (followLinks true)
  bool isSpecial = false;   // FIFO, socket, device, or a dangling link
  bool ownerCanWrite = false;
  uint32_t perms = 0;       // rwx for owner, group and others
  int64_t size = 0;
  time_t mtime = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

FileFacts GetFileFacts(const std::string& path, bool followLinks);
// The same for a path relative to the open folder dirFd (fstatat): a folder's
// entries looked at without walking the folder's path again for each.
FileFacts GetFileFactsAt(int dirFd, const std::string& path, bool followLinks);
// The same for the file an open descriptor refers to (fstat).
FileFacts GetOpenFileFacts(int fd);
// The attribute bits of an entry whose name (last component) and facts are given;
// -1 when the entry does not exist.  The one place where Linux file facts become
// attribute bits (the table is in Attributes.cpp).
int AttributesOf(const std::string& name, const FileFacts& facts);

bool FileExists(const std::string& path, bool followLinks = true);       // not a folder
bool DirectoryExists(const std::string& path, bool followLinks = true);
// -1 when the entry does not exist.
int FileGetAttr(const std::string& path, bool followLinks = true);
// Changes only the read-only bit (the owner's write permission); 0 on success,
// else the errno.
int FileSetAttr(const std::string& path, int attr, bool followLinks = true);
// Handle form, for a file open for writing: no path is looked up again.
int FileSetAttr(int fd, int attr);
// The process's umask, read without being changed; -1 when it cannot be told.  A
// file made now with mode 0666 (as CreateNewFileIn and TFileStream make new files)
// gets 0666 less it.
int ProcessUmask();
// The permission bits a file made now with mode 0666 gets: 0666 less the umask
// (022 assumed when it cannot be told).
int NewFileMode();
// Gives a file the permission bits Perms (rwx for owner, group and others; the
// set-user-ID, set-group-ID and sticky bits are never set); 0 on success, else
// the errno.  The path form does not follow a link (EOPNOTSUPP), as FileSetAttr.
int FileSetPermissions(int fd, uint32_t perms);
int FileSetPermissions(const std::string& path, uint32_t perms);
// Gives path the permission bits (rwx for owner, group, others) of model, so that
// a file made from a program runs as the program does; 0 on success, else the errno.
int CopyPermissions(const std::string& model, const std::string& path);
// Fails on a read-only file (owner lacks write permission), which Windows
// refuses to delete too, and on a folder.  A link is removed itself,
// whatever its target's protection (the target is not touched).
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& oldName, const std::string& newName);
// rename(2): atomically replaces a file standing at newName.
bool ReplaceFile(const std::string& oldName, const std::string& newName);
// fsync of the folder itself, so that names made, renamed or removed in it last.
bool SyncFolder(const std::string& dir);
// Which file an open descriptor or a name is, and the state of its bytes: what a
// writer compares to learn whether the file changed since it last looked.
struct FileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
  bool operator==(const FileState&) const = default;
};
// fstat of fd; false when it fails.
bool GetFileState(int fd, FileState& state);
// stat of path (links followed); false when nothing stands there.
bool GetFileState(const std::string& path, FileState& state);
// Sets the modification time of an open file to now, to the nanosecond (the
// system sets it in steps of its clock tick): two writes, however close, then
// leave two times.  False when that fails.
bool MarkModifiedNow(int fd);
// An exclusive advisory lock (flock) on an open file; with wait false it fails at
// once (EWOULDBLOCK) when another open file description holds one.  0 or the errno.
int LockFile(int fd, bool wait);
// The shared form of that lock: any number of open file descriptions hold it at
// once, none while one holds the exclusive lock.  0 or the errno.
int LockFileShared(int fd, bool wait);
// Lets go of the lock (either form) and of the writer's turn below.
void UnlockFile(int fd);
// A writer's turn on an open file, kept apart from the lock above: a record lock
// (fcntl, per open file description) on one byte far past any data, exclusive for a
// writer from before it asks for the exclusive lock, shared for a moment by a reader
// before it asks for the shared one, so that a reader coming after a waiting writer
// queues behind it.  The exclusive turn needs fd open for writing.  0 or the errno.
int LockWriterTurn(int fd, bool exclusive, bool wait);
void UnlockWriterTurn(int fd);
bool CopyFile(const std::string& source, const std::string& dest, bool failIfExists);
bool CreateDir(const std::string& dir);
bool RemoveDir(const std::string& dir);
bool ForceDirectories(const std::string& dir);
// How a walk down from a trusted folder ended (WalkFoldersBelow).
enum class FolderWalk { Opened, LinkInTheWay, Failed };
// Opens base (a link there is the caller's own choice and is followed), then each
// folder of relative ("a/b/") below it in turn without following links (openat with
// O_NOFOLLOW | O_DIRECTORY), making the missing ones (mkdirat, 0777 less the
// umask).  LinkInTheWay when a component is a symbolic link, so nothing is ever
// made or written through one; Failed (errno set) when a folder cannot be made or
// opened.
FolderWalk WalkFoldersBelow(const std::string& base, const std::string& relative);
// WalkFoldersBelow, the last folder left open when Opened: folder then holds its
// descriptor (the caller lets it go with CloseFolder), so that files are made and
// removed in that very folder by name even if a folder on the way is swapped for
// a link afterwards.
FolderWalk OpenFolderBelow(const std::string& base, const std::string& relative, int& folder);
// One step of that walk: the folder name (one name, no "/") in the open folder,
// made when missing (made tells) and opened without following a link.
FolderWalk OpenFolderIn(int folder, const std::string& name, int& opened, bool& made);
// The next folder name of relative ("a/b/") from start on, empty and "." names
// passed over; false past the last.  start moves past the name and its "/", end
// to where the name ends.
bool NextFolderName(const std::string& relative, size_t& start, std::string& name, size_t& end);
// A folder opened for walks below it (a link there is followed); -1 when it cannot be.
int OpenFolder(const std::string& path);
void CloseFolder(int folder);
// Reading walks below a folder the caller named (base, opened by its path): the
// folders on the way from base down are opened from their parent's descriptor
// without following a link, so a folder swapped for a link meanwhile ends the
// walk (ENOTDIR) and nothing outside base is ever listed, read or removed.  A
// path given to them must begin with base (EINVAL otherwise, and for a ".." on
// the way).
// The folder relative ("a/b/", empty for base itself) below base, open (the caller
// lets it go with CloseFolder); -1 with errno set.
int OpenFolderWithin(const std::string& base, const std::string& relative);
// The regular file path (or a link to one in its last step) below base, open
// read-only; -1 with errno set (ENXIO: a FIFO, socket or device; EISDIR).
int OpenRegularFileBelow(const std::string& base, const std::string& path);
// DeleteFile for path below base: the entry is looked at and removed (unlinkat)
// in the folder the walk reached.
bool DeleteFileBelow(const std::string& base, const std::string& path);
// FileSetAttr for path below base (a link in the last step followed, as there).
int FileSetAttrBelow(const std::string& base, const std::string& path, int attr);
// How many files this process may hold open at once (RLIMIT_NOFILE's soft limit).
int64_t OpenFileLimit();
// A new file name (no "/") in the open folder, read-write, mode 0666 less the
// umask, only if nothing stands there (O_EXCL) and never through a link: its
// descriptor, or -1 with errno set.
int CreateNewFileIn(int folder, const std::string& name);
// Removes the entry name (a link itself, never what it points to) from the open
// folder.
bool DeleteFileIn(int folder, const std::string& name);
// As DeleteFile, for the entry name of the open folder (AT_FDCWD: a path): a
// folder or a write-protected file stays, a link goes itself.
bool DeleteFileAt(int folder, const std::string& name);
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& dir);

// Modification time as a packed DOS date and time (date in the high word), local
// time; -1 when the file is missing.
int32_t FileAge(const std::string& path);
// Sets the modification time from a packed DOS date and time; 0 on success.
int FileSetDate(const std::string& path, int32_t dosDateTime);
// Handle form, for a file open for writing.
int FileSetDate(int fd, int32_t dosDateTime);

// The folder for temporary files: $TMPDIR or /tmp, with a trailing "/".
std::string GetTempDir();
// Creates a new empty file "FCxxxxxx" (mode 0600) in dir (GetTempDir when empty)
// and returns its path; empty on failure.
std::string MakeTempFile(const std::string& dir);
// The same, left open read-write: the descriptor, or -1 (name then empty).
int CreateTempFile(const std::string& dir, std::string& name);

// A new file in dir (GetTempDir when empty), read-write, mode 0600, that no other
// process can open and that vanishes with its descriptor unless PublishFile
// names it: made without a name (O_TMPFILE).  Where dir's file system cannot make
// such a file, a "FCxxxxxx" file as CreateTempFile makes stands in, its path in
// name (empty otherwise), which the caller removes if it is not published and a
// killed process leaves behind.  The descriptor, or -1 with errno set.
int CreateUnpublishedFile(const std::string& dir, std::string& name);
// CreateUnpublishedFile in the folder of finalName, for PublishFile at finalName:
// where that folder's file system cannot make a file without a name, the named
// file standing in is PendingPublishName(finalName) (or, while another process
// uses that name, a "FCxxxxxx" one), held locked (flock) until it is published, so
// that the next PublishFile or RemoveStalePublishLink for finalName removes it if
// this process is killed first.
int CreateUnpublishedFileFor(const std::string& finalName, std::string& name);
// Gives the file of CreateUnpublishedFile (fd, and name as it gave it) the path finalName
// in the folder it was made in, atomically replacing a file standing there; the
// file first takes the permission bits perms when they are given (0 or more), else
// that file's (and its owner and group as far as this process may give them), or
// 0666 less the umask when there is none.  False with errno set when it failed;
// the file is then not published.  (With a file standing there, the unnamed file
// is linked at PendingPublishName(finalName) first, locked meanwhile, then
// renamed: only a kill between the two leaves that name behind, and the next
// PublishFile or RemoveStalePublishLink for finalName removes it.)
bool PublishFile(int fd, const std::string& name, const std::string& finalName, int perms = -1);
// "<finalName>-new": the name PublishFile links a file at on its way to finalName.
std::string PendingPublishName(const std::string& finalName);
// Removes the file a process killed while it published at finalName left at
// PendingPublishName(finalName); one that a live process is publishing stays.
void RemoveStalePublishLink(const std::string& finalName);
// path with every symbolic link in it resolved (realpath); path itself when that
// fails (a missing file, a dangling link).
std::string ResolveLinks(const std::string& path);

// Free bytes on the file system of path's nearest existing folder; -1 on failure.
int64_t DiskFree(const std::string& path);
// True when the block device under path reports itself removable in sysfs.
bool IsRemovablePath(const std::string& path);

// Folder search: entries of a folder matching a name mask, sorted by name (byte
// order), filtered by attribute as Windows does: hidden, system and directory
// entries are listed only when attr has their bit; "." and ".." are
// listed (with the directory bit) when attr has it, as Windows lists them.
// A link to a file is listed as that file; a link to a folder, a dangling link, a
// FIFO, a socket and a device are left out, so a search never leaves the tree and
// never blocks.
struct TSearchRec {
  std::string Name;  // last component
  int Attr = 0;
  int64_t Size = 0;
  int32_t Time = 0;  // DOS date and time
  time_t MTime = 0;  // the same modification time, unpacked
  uint64_t Device = 0;  // links followed, as Attr
  uint64_t Inode = 0;
  // internal
  std::shared_ptr<struct SearchState> State;
};
// path is a folder plus a mask ("/a/b/*.bak"; no folder: the current one); the
// mask matches with "*" and "?", ASCII case ignored, "*.*" taking every name.
// The folder is read whole here.  0 on success (rec holds the first entry), else
// an errno: ENOENT when nothing matched (FindNext: no more entries), or why the
// folder could not be read (ENOENT, ENOTDIR, EACCES ...).
int FindFirst(const std::string& path, int attr, TSearchRec& rec);
// FindFirst for a path below base: the folder listed is reached from base as
// OpenFolderWithin reaches it (ENOTDIR when a link stands on the way).
int FindFirstBelow(const std::string& base, const std::string& path, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

}  // namespace platform
