// Linux file facts -> the attribute bits the archive format and its callers know.
//
// This is the only place that decides the mapping:
//
//   attribute        bit    Linux fact
//   ---------------  -----  -----------------------------------------------------
//   read-only        0x01   the owner has no write permission (S_IWUSR clear)
//   hidden           0x02   the name begins with "." ("." and ".." excepted: the
//                           Windows lists them as plain folders)
//   system           0x04   never: Linux has no such flag
//   volume           0x08   never
//   directory        0x10   the entry (or, links followed, its target) is a folder
//   archive          0x20   a regular file (or a link to one)
//   everything else  -      never
//
// FIFOs, sockets, devices and dangling links get no type bit at all; the folder
// search leaves them out so that nothing ever blocks on them.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace platform {

namespace {

void TakeStat(const struct stat& st, FileFacts& facts) {
  facts.isDirectory = S_ISDIR(st.st_mode);
  facts.isRegular = S_ISREG(st.st_mode);
  facts.isSpecial = !facts.isDirectory && !facts.isRegular && !S_ISLNK(st.st_mode);
  facts.ownerCanWrite = (st.st_mode & S_IWUSR) != 0;
  facts.perms = static_cast<uint32_t>(st.st_mode & 0777);
  facts.size = st.st_size;
  facts.mtime = st.st_mtime;
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
}

bool IsDotOrDotDot(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

FileFacts GetFileFactsAt(int dirFd, const std::string& path, bool followLinks) {
  FileFacts facts;
  struct stat own {};
  if (path.empty() || ::fstatat(dirFd, path.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return facts;
  facts.exists = true;
  facts.isSymlink = S_ISLNK(own.st_mode);
  if (!facts.isSymlink || !followLinks) {
    TakeStat(own, facts);
    return facts;
  }
  struct stat target {};
  if (::fstatat(dirFd, path.c_str(), &target, 0) != 0) {
    facts.isDangling = true;
    facts.isSpecial = true;
    facts.mtime = own.st_mtime;
    facts.device = own.st_dev;
    facts.inode = own.st_ino;
    return facts;
  }
  TakeStat(target, facts);
  return facts;
}

FileFacts GetFileFacts(const std::string& path, bool followLinks) {
  return GetFileFactsAt(AT_FDCWD, path, followLinks);
}

FileFacts GetOpenFileFacts(int fd) {
  FileFacts facts;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return facts;
  facts.exists = true;
  TakeStat(st, facts);
  return facts;
}

int AttributesOf(const std::string& name, const FileFacts& facts) {
  if (!facts.exists) return -1;
  int attr = 0;
  if (facts.isDirectory) attr |= faDirectory;
  if (facts.isRegular) attr |= faArchive;
  if (!facts.ownerCanWrite && !facts.isDangling) attr |= faReadOnly;
  if (!name.empty() && name[0] == '.' && !IsDotOrDotDot(name)) attr |= faHidden;
  return attr;
}

}  // namespace platform
