// Files and folders: the attribute mapping, the filtered and sorted search,
// delete/rename/copy rules, temporary files and free space.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DosTime.h"
#include "platform/FileSystem.h"
#include "platform/ScratchFolder.h"

namespace {

using namespace platform;

// One folder holding every kind of entry the mapping has to decide on.
class EntryKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("plain.txt");
    dir.Write(".hidden.txt");
    ::chmod(dir.Write("ro.txt").c_str(), 0444);
    dir.Write("UPPER.TXT");
    dir.Write("b.bak");
    dir.MakeDir("sub");
    dir.MakeDir(".hsub");
    ::chmod(dir.MakeDir("rosub").c_str(), 0555);
    ::symlink("plain.txt", (dir / "link-file").c_str());
    ::symlink("ro.txt", (dir / "link-ro").c_str());
    ::symlink("sub", (dir / "link-dir").c_str());
    ::symlink("nowhere", (dir / "dangling").c_str());
    ::mkfifo((dir / "fifo").c_str(), 0644);
  }
  ScratchFolder dir;
};

TEST_F(EntryKinds, AttributeMapping) {
  struct Case {
    const char* name;
    int attr;  // -1: not there as far as callers are concerned
  };
  const Case cases[] = {
      {"plain.txt", faArchive},
      {".hidden.txt", faArchive | faHidden},
      {"ro.txt", faArchive | faReadOnly},
      {"sub", faDirectory},
      {".hsub", faDirectory | faHidden},
      {"rosub", faDirectory | faReadOnly},
      {"link-file", faArchive},              // a link to a file is that file
      {"link-ro", faArchive | faReadOnly},   // ... with that file's protection
      {"link-dir", faDirectory},             // followed; the search leaves it out
      {"dangling", -1},
      {"fifo", 0},                           // no type bit: neither file nor folder
      {"absent", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileGetAttr(dir / c.name), c.attr) << c.name;
  }
  EXPECT_EQ(FileGetAttr(dir / "sub/"), faDirectory);
  EXPECT_TRUE(FileExists(dir / "dangling", false));
  EXPECT_FALSE(FileExists(dir / "dangling", true));
  EXPECT_FALSE(FileExists(dir / "sub"));
  EXPECT_TRUE(DirectoryExists(dir / "link-dir"));
  EXPECT_FALSE(DirectoryExists(dir / "link-dir", false));
}

std::vector<std::string> Search(const std::string& path, int attr) {
  std::vector<std::string> names;
  TSearchRec rec;
  for (int rc = FindFirst(path, attr, rec); rc == 0; rc = FindNext(rec)) names.push_back(rec.Name);
  FindClose(rec);
  return names;
}

using Names = std::vector<std::string>;

TEST_F(EntryKinds, SearchFiltersAndSortsByteOrder) {
  struct Case {
    const char* mask;
    int attr;
    Names expected;
  };
  const Case cases[] = {
      // Hidden, system and folder entries only with their bit; the rest always.
      {"*", 0, {"UPPER.TXT", "b.bak", "link-file", "link-ro", "plain.txt", "ro.txt"}},
      {"*", faDirectory, {".", "..", "UPPER.TXT", "b.bak", "link-file", "link-ro", "plain.txt",
                          "ro.txt", "rosub", "sub"}},
      {"*", faHidden, {".hidden.txt", "UPPER.TXT", "b.bak", "link-file", "link-ro", "plain.txt",
                       "ro.txt"}},
      {"*.*", faAnyFile, {".", "..", ".hidden.txt", ".hsub", "UPPER.TXT", "b.bak", "link-file",
                          "link-ro", "plain.txt", "ro.txt", "rosub", "sub"}},
      // The mask ignores ASCII case; "*.*" takes names without a dot.
      {"*.txt", 0, {"UPPER.TXT", "plain.txt", "ro.txt"}},
      {"?.BAK", 0, {"b.bak"}},
      {"*.bak", faHidden | faSysFile, {"b.bak"}},
      {"nothing*", faAnyFile, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Search(dir.Path() + c.mask, c.attr), c.expected) << c.mask << " " << c.attr;
  }
}

TEST_F(EntryKinds, SearchRecordCarriesFacts) {
  TSearchRec rec;
  ASSERT_EQ(FindFirst(dir / "ro.txt", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Attr, faArchive | faReadOnly);
  EXPECT_EQ(rec.Size, 1);
  EXPECT_EQ(static_cast<uint32_t>(rec.Time), DateTimeToDos(rec.MTime));
  EXPECT_EQ(FindNext(rec), ENOENT);
  FindClose(rec);
  FindClose(rec);  // closing twice, or a search that never started, is harmless
  EXPECT_EQ(FindFirst(dir / "nosuchdir/*", faAnyFile, rec), ENOENT);
  EXPECT_EQ(FindFirst(dir / "plain.txt/*", faAnyFile, rec), ENOTDIR);
  FindClose(rec);
}

TEST_F(EntryKinds, DeleteRefusesReadOnlyAndFolders) {
  EXPECT_FALSE(DeleteFile(dir / "ro.txt"));
  EXPECT_TRUE(FileExists(dir / "ro.txt"));
  EXPECT_FALSE(DeleteFile(dir / "sub"));
  EXPECT_FALSE(DeleteFile(dir / "absent"));
  EXPECT_TRUE(DeleteFile(dir / "plain.txt"));
  EXPECT_TRUE(DeleteFile(dir / "dangling"));
  EXPECT_TRUE(DeleteFile(dir / "fifo"));
  EXPECT_TRUE(DeleteFile(dir / "link-ro"));  // the link goes, its protected target stays
  EXPECT_TRUE(FileExists(dir / "ro.txt"));

  EXPECT_EQ(FileSetAttr(dir / "ro.txt", faArchive), 0);
  EXPECT_EQ(FileGetAttr(dir / "ro.txt"), faArchive);
  EXPECT_TRUE(DeleteFile(dir / "ro.txt"));
  EXPECT_EQ(FileSetAttr(dir / "absent", faReadOnly), ENOENT);
}

// A walk below a folder reaches what lies in its subfolders, and never what a
// link on the way leads to (a folder swapped for one, say): listing, opening and
// deleting all stop there, as they stop at "..".  A link to a file is taken in the
// last step, as the search lists it.
TEST_F(EntryKinds, WalksBelowAFolderNeverPassThroughALink) {
  const std::string inner = dir.Write("sub/in.bak", "inner");
  const std::string base = dir.Path();
  TSearchRec rec;
  ASSERT_EQ(FindFirstBelow(base, dir / "sub/*.bak", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Name, "in.bak");
  EXPECT_EQ(FindFirstBelow(base, dir / "link-dir/*", faAnyFile, rec), ENOTDIR);
  EXPECT_EQ(FindFirstBelow(base, dir / "sub/../sub/*", faAnyFile, rec), EINVAL);
  EXPECT_EQ(FindFirstBelow(dir / "sub", dir / "plain.txt", faAnyFile, rec), EINVAL);
  FindClose(rec);

  const int fd = OpenRegularFileBelow(base, inner);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  const int linked = OpenRegularFileBelow(base, dir / "link-file");
  EXPECT_GE(linked, 0);
  if (linked >= 0) ::close(linked);
  EXPECT_EQ(OpenRegularFileBelow(base, dir / "link-dir/in.bak"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(OpenRegularFileBelow(base, dir / "fifo"), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(OpenRegularFileBelow(base, dir / "sub"), -1);

  EXPECT_FALSE(DeleteFileBelow(base, dir / "link-dir/in.bak"));
  EXPECT_TRUE(FileExists(inner));
  EXPECT_FALSE(DeleteFileBelow(base, dir / "ro.txt"));
  EXPECT_TRUE(FileExists(dir / "ro.txt"));
  EXPECT_FALSE(DeleteFileBelow(base, dir / "sub"));
  EXPECT_TRUE(DeleteFileBelow(base, dir / "link-ro"));  // the link goes, its target stays
  EXPECT_TRUE(FileExists(dir / "ro.txt"));
  EXPECT_EQ(FileSetAttrBelow(base, dir / "link-dir/in.bak", faReadOnly), ENOTDIR);
  EXPECT_EQ(FileGetAttr(inner), faArchive);
  EXPECT_EQ(FileSetAttrBelow(base, inner, faReadOnly), 0);
  EXPECT_FALSE(DeleteFileBelow(base, inner));
  EXPECT_EQ(FileSetAttrBelow(base, inner, faArchive), 0);
  EXPECT_TRUE(DeleteFileBelow(base, inner));
  EXPECT_FALSE(FileExists(inner));
}

// However the path below the folder is spelled, the same entry is reached, and a
// path whose last name is no name is refused as it always was.
TEST_F(EntryKinds, OpeningBelowAFolderTakesEverySpellingOfAPath) {
  const std::string inner = dir.Write("sub/deeper/in.txt", "inner");
  ASSERT_EQ(::symlink("in.txt", (dir / "sub/deeper/link").c_str()), 0);
  const std::string base = dir.Path();
  struct Case {
    std::string path;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {inner, 0},
      {dir / "sub/./deeper//in.txt", 0},
      {dir / "sub/deeper/link", 0},  // a link to a file in the last step
      {dir / "sub/deeper/", EINVAL},
      {dir / "sub/deeper/.", EINVAL},
      {dir / "sub/deeper/..", EINVAL},
      {dir / "sub/deeper", EISDIR},
      {dir / "link-dir", EISDIR},
      {dir / "sub/absent.txt", ENOENT},
      {dir / "plain.txt/in.txt", ENOTDIR},
  };
  for (const Case& c : cases) {
    errno = 0;
    const int fd = OpenRegularFileBelow(base, c.path);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.path;
  }
  // A link in the base folder's own path is the caller's choice, and followed,
  // for every file below it.
  for (const char* name : {"link-dir/deeper/in.txt", "link-dir/deeper/link"}) {
    const int fd = OpenRegularFileBelow(dir / "link-dir/", dir / name);
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) ::close(fd);
  }
  const int folder = OpenFolderWithin(base, "sub/./deeper/");
  EXPECT_GE(folder, 0);
  if (folder >= 0) CloseFolder(folder);
  EXPECT_EQ(OpenFolderWithin(base, "link-dir/"), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(FileSystem, FileSetAttrChangesOnlyOwnerWrite) {
  ScratchFolder dir;
  const std::string f = dir.Write("f");
  ::chmod(f.c_str(), 0764);
  ASSERT_EQ(FileSetAttr(f, faReadOnly | faHidden | faSysFile), 0);
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0564u);
  ASSERT_EQ(FileSetAttr(f, 0), 0);
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0764u);
}

TEST(FileSystem, RenameNeverReplaces) {
  ScratchFolder dir;
  const std::string a = dir.Write("a", "A");
  const std::string b = dir.Write("b", "B");
  EXPECT_FALSE(RenameFile(a, b));
  EXPECT_TRUE(FileExists(a));
  EXPECT_TRUE(RenameFile(a, dir / "c"));
  EXPECT_FALSE(FileExists(a));
}

TEST(FileSystem, CopyKeepsTimeAndHonoursFailIfExists) {
  ScratchFolder dir;
  const std::string src = dir.Write("src", "payload");
  ASSERT_EQ(FileSetDate(src, static_cast<int32_t>(DateTimeToDos(1000000000))), 0);
  const std::string dst = dir.Write("dst", "old");
  EXPECT_FALSE(CopyFile(src, dst, true));
  EXPECT_EQ(GetFileFacts(dst, true).size, 3);
  EXPECT_TRUE(CopyFile(src, dst, false));
  EXPECT_EQ(GetFileFacts(dst, true).size, 7);
  EXPECT_EQ(FileAge(dst), FileAge(src));
  EXPECT_FALSE(CopyFile(dir / "absent", dir / "x", false));
  EXPECT_FALSE(FileExists(dir / "x"));
}

TEST(FileSystem, FoldersAndCurrentDir) {
  ScratchFolder dir;
  EXPECT_TRUE(ForceDirectories(dir / "a/b/c/"));
  EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
  EXPECT_TRUE(ForceDirectories(dir / "a/b"));  // already there
  dir.Write("file");
  EXPECT_FALSE(ForceDirectories(dir / "file/sub"));
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_FALSE(RemoveDir(dir / "a"));  // not empty
  EXPECT_TRUE(RemoveDir(dir / "a/b/c"));

  const std::string before = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(dir / "a"));
  EXPECT_EQ(GetCurrentDir(), std::filesystem::canonical(dir / "a").string());
  ASSERT_TRUE(SetCurrentDir(before));
}

TEST(FileSystem, FileAgeFollowsSetDate) {
  ScratchFolder dir;
  const std::string f = dir.Write("f");
  const int32_t dos = static_cast<int32_t>(DateTimeToDos(1234567890));
  ASSERT_EQ(FileSetDate(f, dos), 0);
  EXPECT_EQ(FileAge(f), dos);
  EXPECT_EQ(FileAge(dir / "absent"), -1);
  EXPECT_NE(FileSetDate(dir / "absent", dos), 0);
}

TEST(FileSystem, TempFilesArePrivateAndPrefixed) {
  ScratchFolder dir;
  const std::string inDir = MakeTempFile(dir.Path());
  ASSERT_FALSE(inDir.empty());
  EXPECT_EQ(inDir.rfind(dir.Path() + "FC", 0), 0u) << inDir;
  struct stat st {};
  ASSERT_EQ(::stat(inDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_NE(MakeTempFile(dir.Path()), inDir);

  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", dir.MakeDir("t").c_str(), 1);
  EXPECT_EQ(GetTempDir(), dir / "t/");
  EXPECT_EQ(MakeTempFile("").rfind(dir / "t/FC", 0), 0u);
  if (saved) {
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(MakeTempFile(dir / "no/such").empty());
}

// A new file is seen by nobody until it is published, and leaves nothing behind
// when it is not; published, it takes the mode of the file it replaces, or a new
// file's, and replaces the file standing at its name.
TEST(FileSystem, UnpublishedFilesAppearOnlyWhenPublished) {
  ScratchFolder dir;
  const mode_t savedMask = ::umask(027);
  std::string name;
  int fd = CreateUnpublishedFile(dir.Path(), name);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(name.empty()) << "this file system makes files without a name";
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ASSERT_TRUE(PublishFile(fd, name, dir / "a.zip"));
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 3);

  dir.Write("b.zip", "old");
  ::chmod((dir / "b.zip").c_str(), 0604);
  fd = CreateUnpublishedFile(dir.Path(), name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "newer", 5), 5);
  ASSERT_TRUE(PublishFile(fd, name, dir / "b.zip"));
  ::close(fd);
  ASSERT_EQ(::stat((dir / "b.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_size, 5);

  fd = CreateUnpublishedFile(dir.Path(), name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.zip", "b.zip"}));
  EXPECT_LT(CreateUnpublishedFile(dir / "no/such", name), 0);
  ::umask(savedMask);
}

TEST(FileSystem, DiskFreeUsesNearestExistingFolder) {
  ScratchFolder dir;
  const int64_t here = DiskFree(dir.Path());
  EXPECT_GT(here, 0);
  EXPECT_GT(DiskFree(dir / "not/yet/made/archive.zip"), 0);
  EXPECT_FALSE(IsRemovablePath("/proc/self"));  // no block device at all
}

}  // namespace
