// Path resolution and stored names from Linux paths: "/" is the only separator,
// ":" and "\" are name characters, no stored name starts with "/" or climbs out.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "archiver/ZAFileSystem.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "platform/ScratchFolder.h"

namespace {

TZAFileSystem& Disk() { return TZADiskFileSystem::Instance(); }

// A base folder whose absolute path is known: S ("/tmp/za-test-xxxx/base/"), and
// S less its leading "/", which is how full paths are stored.
class BaseFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base = scratch.MakeDir("base") + "/";
    scratch.Write("base/sub/f.txt");
    scratch.MakeDir("base/Data");
    stored = base.substr(1);
  }
  ScratchFolder scratch;
  std::string base;    // absolute, trailing "/"
  std::string stored;  // base without its leading "/"
};

TEST_F(BaseFolder, MakeStoredNameForEveryMode) {
  struct Case {
    std::string fileName;
    std::string baseDir;
    TZAStorePathMode mode;
    std::string expected;
  };
  const std::string parent = base.substr(1, base.size() - 6);  // scratch, no leading "/"
  const Case cases[] = {
      {base + "sub/f.txt", base, spRelativePath, "sub/f.txt"},
      {base + "sub/f.txt", base, spNoPath, "f.txt"},
      {base + "sub/f.txt", base, spFullPath, stored + "sub/f.txt"},
      {base + "sub/f.txt", base, spFullPathWithDrive, stored + "sub/f.txt"},
      {"sub/f.txt", base, spRelativePath, "sub/f.txt"},            // relative to the base
      {"sub/f.txt", base.substr(0, base.size() - 1), spRelativePath, "sub/f.txt"},
      {base + "sub/", base, spRelativePath, "sub"},                // the caller adds "/"
      {base + "sub//f.txt", base, spRelativePath, "sub/f.txt"},
      {base + "sub/./x/../f.txt", base, spRelativePath, "sub/f.txt"},
      // Outside the base: the full path, never "../".
      {"/other/f.txt", base, spRelativePath, "other/f.txt"},
      {"../up.txt", base, spRelativePath, parent + "up.txt"},
      {base + "data/f.txt", base + "Data/", spRelativePath, stored + "data/f.txt"},  // case counts
      // Windows rules do not apply: ":" "\" and a trailing dot are kept.
      {base + "a:b\\c.txt", base, spRelativePath, "a:b\\c.txt"},
      {base + "C:\\dir\\f", base, spFullPath, stored + "C:\\dir\\f"},
      {base + "\\\\srv\\share", base, spRelativePath, "\\\\srv\\share"},
      {base + "name.", base, spRelativePath, "name."},
      {base + "dots...", base, spNoPath, "dots..."},
      // The root and paths under it.
      {"/", "/", spFullPath, ""},
      {"/", "/", spRelativePath, ""},
      {"/etc/x", "/", spRelativePath, "etc/x"},
      {"/etc/x", "/", spFullPathWithDrive, "etc/x"},
      // A base that does not exist is taken as written.
      {"/no/such/base/f", "/no/such/base", spRelativePath, "f"},
      {"", "/no/such/../base", spRelativePath, "no/base"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeStoredName(Disk(), c.fileName, c.baseDir, c.mode, ""), c.expected)
        << c.fileName << " in " << c.baseDir << " mode " << int(c.mode);
  }
  // An empty base takes the archiver's working folder.
  EXPECT_EQ(MakeStoredName(Disk(), "x/y", "", spRelativePath, base), "x/y");
}

TEST_F(BaseFolder, ExpandPath) {
  struct Case {
    std::string baseDir, fileName, currentDir, expected;
  };
  const Case cases[] = {
      {base, "", "", base},
      {base.substr(0, base.size() - 1), "", "", base},
      {"", "", base, base},
      {"", "f", base, base + "f"},
      {"/", "", base, "/"},                        // the root, not the working folder
      {base, "/abs//x/../y", "", "/abs/y"},        // absolute: only normalised
      {base, "a/./b/../c", "", base + "a/c"},
      {base, "a:b", "", base + "a:b"},             // no drive marker
      {base, "\\\\srv\\share", "", base + "\\\\srv\\share"},
      {"/no/such", "", "", "/no/such"},            // kept as given, no "/" added
      {"/no/such", "f", "", "/no/such/f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandPath(Disk(), c.baseDir, c.fileName, c.currentDir), c.expected)
        << "'" << c.baseDir << "' + '" << c.fileName << "'";
  }
}

TEST_F(BaseFolder, ResolveDiskPath) {
  struct Case {
    std::string path, dir;
    std::string resolved;
    bool plain;
  };
  const Case cases[] = {
      {"*.txt", base, base + "*.txt", true},
      {"sub/*.txt", base, base + "sub/*.txt", true},
      {"./x", base, base + "x", false},
      {"/abs/*.bak", base, "/abs/*.bak", false},
      {"/", base, "/", false},
      {"sub/../x", base, "sub/../x", false},
      {"../x", base, "../x", false},
      {"a:b", base, base + "a:b", true},
      {"..\\x", base, base + "..\\x", true},  // an ordinary Linux name
      {"x", "", base + "x", true},            // no folder: the working folder
  };
  for (const Case& c : cases) {
    std::string resolved = "unset";
    bool plain = !c.plain;
    ResolveDiskPath(Disk(), c.path, c.dir, base, resolved, plain);
    EXPECT_EQ(resolved, c.resolved) << c.path;
    EXPECT_EQ(plain, c.plain) << c.path;
  }
  std::string resolved = "kept";
  bool plain = true;
  ResolveDiskPath(Disk(), "", base, base, resolved, plain);
  EXPECT_EQ(resolved, "kept");
  EXPECT_TRUE(plain);
}

TEST(FileUtils, RemoveDirTreeRemovesOnlyEmptyFolders) {
  ScratchFolder scratch;
  scratch.MakeDir("tree/a/b");
  scratch.MakeDir("tree/.hidden/c");
  EXPECT_TRUE(RemoveDirTree(Disk(), scratch / "tree/"));
  EXPECT_FALSE(Disk().DirectoryExists(scratch / "tree"));

  scratch.MakeDir("full/empty");
  scratch.Write("full/keep/file.txt");
  EXPECT_FALSE(RemoveDirTree(Disk(), scratch / "full"));
  EXPECT_TRUE(Disk().FileExists(scratch / "full/keep/file.txt"));

  // A link to a folder outside is never walked into.
  scratch.MakeDir("outside/inner");
  scratch.MakeDir("linked");
  ::symlink((scratch / "outside").c_str(), (scratch / "linked/out").c_str());
  EXPECT_FALSE(RemoveDirTree(Disk(), scratch / "linked/"));
  EXPECT_TRUE(Disk().DirectoryExists(scratch / "outside/inner"));

  EXPECT_TRUE(RemoveDirTree(Disk(), scratch / "never/was/"));  // gone anyway
}

TEST(FileUtils, SmallWrappers) {
  struct Trailing {
    const char* in;
    const char* included;
    const char* excluded;
  };
  const Trailing trailing[] = {
      {"", "", ""}, {"/", "/", "/"}, {"a", "a/", "a"}, {"a/", "a/", "a"}, {"a\\", "a\\/", "a\\"},
  };
  for (const Trailing& t : trailing) {
    EXPECT_EQ(ZAIncludeTrailingBackslash(t.in), t.included) << t.in;
    EXPECT_EQ(ZAExcludeTrailingBackslash(t.in), t.excluded) << t.in;
  }
  EXPECT_EQ(FirstDirWithBackslash("a", "b"), "a/");
  EXPECT_EQ(FirstDirWithBackslash("", "b"), "b");
  EXPECT_EQ(FirstDirWithBackslash("", ""), "");

  EXPECT_EQ(ZALowerCase("ÄbC.TXT"), "Äbc.txt");
  EXPECT_EQ(ZAUpperCase("äbc.txt"), "äBC.TXT");
  EXPECT_EQ(ZAStringReplace("a\\b\\c", "\\", "/", rfReplaceAll), "a/b/c");
  EXPECT_EQ(ZAStringReplace("a\\b\\c", "\\", "/", 0), "a/b\\c");
  EXPECT_EQ(ZAStringReplace("xAxa", "a", "-", rfReplaceAll | rfIgnoreCase), "x-x-");
  EXPECT_EQ(ZAByteLength("a中😀"), 8);  // 1 + 1 + 2 UTF-16 units
  EXPECT_EQ(ZAExtractFileName("/a/b:c\\d"), "b:c\\d");
  EXPECT_EQ(ZAExtractFilePath("/a/b:c\\d"), "/a/");
  EXPECT_EQ(ZAExtractFileExt("/a.d/b"), "");
  EXPECT_EQ(ZAExtractFileExt("/a/b.tar.gz"), ".gz");
  EXPECT_FALSE(IsFloppyDrive("/media/floppy"));
  EXPECT_FALSE(IsRemovableDrive(Disk(), "/proc"));

  ScratchFolder scratch;
  const std::string f = scratch.Write("f.txt");
  EXPECT_EQ(Disk().FileGetAttr(f, true), platform::faArchive);
  EXPECT_EQ(Disk().FileGetAttr(scratch / "none", true), -1);
  EXPECT_EQ(Disk().FileSetAttr(f, platform::faReadOnly, true), 0);
  EXPECT_FALSE(Disk().DeleteFile(f));
  EXPECT_EQ(Disk().FileSetAttr(f, 0, true), 0);
  EXPECT_TRUE(Disk().RenameFile(f, scratch / "g.txt"));
  EXPECT_TRUE(platform::CopyFile(scratch / "g.txt", scratch / "h.txt", true));
  EXPECT_FALSE(platform::CopyFile(scratch / "g.txt", scratch / "h.txt", true));
  EXPECT_TRUE(Disk().DeleteFile(scratch / "g.txt"));
  EXPECT_NE(Disk().FileAge(scratch / "h.txt"), -1);
  EXPECT_EQ(Disk().FileAge(scratch / "g.txt"), -1);
}

}  // namespace
