// The attribute-filtered folder search (FindFirst / FindNext / FindClose).
//
// The whole folder is read and sorted at FindFirst, so every run lists the same
// entries in the same (byte) order whatever order the file system keeps.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/DosTime.h"
#include "platform/FileSystem.h"
#include "platform/NameMask.h"
#include "platform/Paths.h"

namespace platform {

struct SearchState {
  std::vector<TSearchRec> entries;
  size_t next = 0;
};

namespace {

constexpr int kFilteredBits = faHidden | faSysFile | faVolumeID | faDirectory;

// The entry names of an open folder, sorted; the caller keeps it open so that its
// entries can be looked at relative to it.
std::vector<std::string> ReadNamesSorted(DIR* folder, int& error) {
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) names.emplace_back(entry->d_name);
  error = errno;
  std::sort(names.begin(), names.end());
  return names;
}

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// Whether the search may list an entry at all.  Links to folders would lead out
// of the tree or round in loops; FIFOs, sockets, devices and dangling links could
// block or cannot be read.
bool IsListable(const std::string& name, const FileFacts& facts) {
  if (!facts.exists || facts.isSpecial) return false;
  if (facts.isSymlink && facts.isDirectory) return name == "." || name == "..";
  return true;
}

void MoveTo(TSearchRec& rec, const TSearchRec& entry) {
  rec.Name = entry.Name;
  rec.Attr = entry.Attr;
  rec.Size = entry.Size;
  rec.Time = entry.Time;
  rec.MTime = entry.MTime;
  rec.Device = entry.Device;
  rec.Inode = entry.Inode;
}

// Lists the folder open as folderFd (taken over and closed here).
int ListFolder(int folderFd, const std::string& mask, int attr, TSearchRec& rec) {
  const std::unique_ptr<DIR, FolderCloser> dir(::fdopendir(folderFd));
  if (!dir) {
    const int error = errno;
    ::close(folderFd);
    return error;
  }
  int error = 0;
  const std::vector<std::string> names = ReadNamesSorted(dir.get(), error);
  if (error != 0) return error;
  const int dirFd = ::dirfd(dir.get());

  auto state = std::make_shared<SearchState>();
  const int excluded = ~attr & kFilteredBits;
  for (const std::string& name : names) {
    if (!MaskMatches(name, mask)) continue;
    const FileFacts facts = GetFileFactsAt(dirFd, name, true);
    if (!IsListable(name, facts)) continue;
    const int entryAttr = AttributesOf(name, facts);
    if ((entryAttr & excluded) != 0) continue;
    TSearchRec entry;
    entry.Name = name;
    entry.Attr = entryAttr;
    entry.Size = facts.isDirectory ? 0 : facts.size;
    entry.MTime = facts.mtime;
    entry.Time = static_cast<int32_t>(DateTimeToDos(facts.mtime));
    entry.Device = facts.device;
    entry.Inode = facts.inode;
    state->entries.push_back(std::move(entry));
  }
  if (state->entries.empty()) return ENOENT;
  rec.State = std::move(state);
  return FindNext(rec);
}

}  // namespace

int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
  FindClose(rec);
  const std::string mask = ExtractFileName(path);
  const std::string folderPart = ExtractFilePath(path);
  const std::string folder = folderPart.empty() ? std::string("./") : folderPart;
  if (mask.empty()) return ENOENT;
  const int folderFd = OpenFolder(folder);
  if (folderFd < 0) return errno;
  return ListFolder(folderFd, mask, attr, rec);
}

int FindFirstBelow(const std::string& base, const std::string& path, int attr, TSearchRec& rec) {
  FindClose(rec);
  const std::string mask = ExtractFileName(path);
  const std::string folder = ExtractFilePath(path);
  const std::string root = IncludeTrailingPathDelimiter(base);
  if (mask.empty()) return ENOENT;
  if (folder.compare(0, root.size(), root) != 0) return EINVAL;
  const int folderFd = OpenFolderWithin(base, folder.substr(root.size()));
  if (folderFd < 0) return errno;
  return ListFolder(folderFd, mask, attr, rec);
}

int FindNext(TSearchRec& rec) {
  if (!rec.State || rec.State->next >= rec.State->entries.size()) return ENOENT;
  MoveTo(rec, rec.State->entries[rec.State->next++]);
  return 0;
}

void FindClose(TSearchRec& rec) { rec.State.reset(); }

}  // namespace platform
