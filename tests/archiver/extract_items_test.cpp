// Extraction of single items to files, streams, buffers and strings: look-up by
// name, folders, times and attributes, overwrite rules, cancels and skips.
#include <sys/stat.h>

#include "ReaderFixture.h"
#include "platform/DosTime.h"

using namespace reader_test;

namespace {

struct TArchive {
  ScratchFolder folder;
  std::string path = folder / "x.zip";
  explicit TArchive(const std::vector<TEntry>& entries) { WriteFile(path, BuildZip(entries)); }
};

}  // namespace

TEST(ExtractItems, FilesGetTheItemsTimeAndAttributes) {
  TEntry empty = Item("empty.txt", "");
  empty.dosDate = 0x5821;  // 2024-01-01
  empty.dosTime = 0x7000;  // 14:00:00
  TEntry readOnly = Item("ro.txt", "r", 0x21);
  TEntry future = Item("future.txt", "f");
  future.dosDate = 0x9821;  // 2056-01-01: past the signed range of a packed DOS time
  TArchive archive({empty, readOnly, future});
  ScratchFolder dest;
  TOpenArchive zip(archive.path);
  zip->SetBaseDir(dest.Path());
  zip->ExtractFiles("*.*", 10431, "");
  EXPECT_TRUE(zip.Failures.empty());
  EXPECT_EQ(ReadFile(dest / "empty.txt"), "");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "empty.txt").c_str(), &st), 0);
  EXPECT_EQ(platform::DateTimeToDos(st.st_mtime), 0x58217000u);
  ASSERT_EQ(::stat((dest / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  ASSERT_EQ(::stat((dest / "future.txt").c_str(), &st), 0);
  EXPECT_EQ(platform::DateTimeToDos(st.st_mtime) >> 16, 0x9821u);

  // An equal time is not newer; a later one in the archive is, also past 2043.
  zip->Options().SetOverwriteMode(omIfNewer);
  WriteFile(dest / "keep.txt", "");
  zip->ExtractFiles("empty.txt", 10431, "");
  EXPECT_EQ(ReadFile(dest / "empty.txt"), "");
  ::chmod((dest / "future.txt").c_str(), 0644);
  WriteFile(dest / "future.txt", "disk copy, now");
  zip->ExtractFiles("future.txt", 10431, "");
  EXPECT_EQ(ReadFile(dest / "future.txt"), "f");
}

// A new file is made with mode 0666 less the umask: whether its owner may write
// depends on the umask, and the attributes decide it all the same.
TEST(ExtractItems, TheReadOnlyAttributeDecidesWhateverTheUmask) {
  TArchive archive({Item("rw.txt", "w", 0x20), Item("ro.txt", "r", 0x21)});
  for (const mode_t mask : {mode_t{022}, mode_t{0200}}) {
    ScratchFolder dest;
    TOpenArchive zip(archive.path);
    zip->SetBaseDir(dest.Path());
    const mode_t before = ::umask(mask);
    zip->ExtractFiles("*.*", 10431, "");
    ::umask(before);
    EXPECT_TRUE(zip.Failures.empty());
    struct stat st {};
    ASSERT_EQ(::stat((dest / "rw.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "umask " << mask;
    ASSERT_EQ(::stat((dest / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "umask " << mask;
  }
}

TEST(ExtractItems, FoldersAndTheCreateDirsOption) {
  TArchive archive({Item("top/", "", 0x10), Item("top/in/f.txt", "f"), Item("bare/", "", 0)});
  {
    ScratchFolder dest;
    TOpenArchive zip(archive.path);
    zip->SetBaseDir(dest.Path());
    zip->ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(Tree(dest.Path()), (std::map<std::string, std::string>{
                                     {"bare", "<dir>"}, {"top", "<dir>"}, {"top/in", "<dir>"},
                                     {"top/in/f.txt", "f"}}));
  }
  {
    ScratchFolder dest;
    TOpenArchive zip(archive.path);
    zip->SetBaseDir(dest.Path());
    zip->Options().SetCreateDirs(false);
    zip->ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(Tree(dest.Path()), (std::map<std::string, std::string>{{"f.txt", "f"}}));
  }
  {
    ScratchFolder dest;
    dest.Write("top", "a file in the way");
    TOpenArchive zip(archive.path);
    zip->SetBaseDir(dest.Path());
    zip->ExtractFiles("*.*", 10431, "");
    ASSERT_EQ(zip.Failures.size(), 2u);
    EXPECT_EQ(zip.Failures[0].nativeError, 20);
    EXPECT_EQ(zip.Failures[1].nativeError, 20);
  }
}

// Extracts Entries on one thread and on eight, each into a fresh folder that must
// then hold Expected.
static void ExpectTreeOnOneThreadAndSeveral(const std::vector<TEntry>& Entries,
                                            const std::map<std::string, std::string>& Expected) {
  TArchive archive(Entries);
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    ScratchFolder dest;
    TOpenArchive zip(archive.path);
    zip->SetThreadCount(threads);
    zip->SetBaseDir(dest.Path());
    zip->ExtractFiles("*.*", 10431, "");
    EXPECT_TRUE(zip.Failures.empty());
    EXPECT_EQ(Tree(dest.Path()), Expected);
  }
}

// Folders are walked from the deepest one the last item's walk shares with the
// next: whatever the order, each file lands where its name says, a name that begins
// like a folder's ("ab" after "a") included, on one thread and on several.
TEST(ExtractItems, FoldersInAnyOrderHoldWhatTheirNamesSay) {
  const std::vector<std::string> names = {"a/b/c/1", "a/d/2", "a/b/3",       "ab/4", "a/5",
                                          "6",       "a/b/c/d/e/7", "ab/c/8", "a/b/c/9", "a/./b/10"};
  std::vector<TEntry> entries;
  std::map<std::string, std::string> expected = {{"a", "<dir>"},     {"a/b", "<dir>"},   {"a/b/c", "<dir>"},
                                                 {"a/b/c/d", "<dir>"}, {"a/b/c/d/e", "<dir>"}, {"a/d", "<dir>"},
                                                 {"ab", "<dir>"},    {"ab/c", "<dir>"}};
  for (const std::string& name : names) {
    entries.push_back(Item(name, "in " + name));
    std::string path = name;
    if (const size_t dot = path.find("/./"); dot != std::string::npos) path.erase(dot, 2);
    expected[path] = "in " + name;
  }
  ExpectTreeOnOneThreadAndSeveral(entries, expected);
}

// A walk keeps only a few folders of a deep name open: items that go deeper, back
// up and down again still land where their names say.
TEST(ExtractItems, DeepFoldersHoldWhatTheirNamesSay) {
  const auto deep = [](int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i) path += "d" + std::to_string(i) + "/";
    return path;
  };
  const std::vector<std::string> names = {deep(30) + "1", deep(20) + "2", deep(30) + "3",
                                          deep(25) + "x/4", deep(40) + "5", deep(3) + "6"};
  std::vector<TEntry> entries;
  std::map<std::string, std::string> expected;
  for (const std::string& name : names) {
    entries.push_back(Item(name, "in " + name));
    expected[name] = "in " + name;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      expected[name.substr(0, slash)] = "<dir>";
  }
  ExpectTreeOnOneThreadAndSeveral(entries, expected);
}

TEST(ExtractItems, ByNameToStreamsAndStrings) {
  TArchive archive({Item("Dir/Mixed.TXT", "mixed"), Item("dir2/a.txt", "a2"), Item("a.txt", "a")});
  TOpenArchive zip(archive.path);
  std::string text;
  zip->ExtractToString("dir/mixed.txt", text);
  EXPECT_EQ(text, "mixed");
  zip->ExtractToString("*.txt", text);  // a mask matches in its own folder only
  EXPECT_EQ(text, "a");
  zip->ExtractToString("dir2/*.txt", text);
  EXPECT_EQ(text, "a2");
  EXPECT_TRUE(zip->Options().Recurse());

  TStringStream out("head:");
  out.SetPosition(5);
  zip->ExtractToStream("a.txt", &out);
  EXPECT_EQ(out.DataString(), "head:a");

  std::vector<std::string> events;
  zip->OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase phase, bool&) {
    events.push_back(phase == ppStart ? "start" : "other");
  };
  zip->OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                            TZAProgressPhase, bool&) { events.push_back("file"); };
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToStream("none.txt", &out); }), 15);
  EXPECT_EQ(events, std::vector<std::string>{"start"});
}

TEST(ExtractItems, BufferWithCountZeroOnlyChecks) {
  TEntry bad = Item("bad.txt", "content");
  bad.crc = 1;
  TArchive archive({Item("good.txt", "content"), bad});
  TOpenArchive zip(archive.path);
  char untouched = 'u';
  zip->ExtractToBuffer("good.txt", &untouched, 0, 0);
  EXPECT_EQ(untouched, 'u');
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToBuffer("bad.txt", &untouched, 0, 0); }), 8);
  // A partial extraction makes no check of the whole item.
  char part[3];
  zip->ExtractToBuffer("bad.txt", part, 3, 2);
  EXPECT_EQ(std::string(part, 3), "nte");
}

TEST(ExtractItems, SkippedAndCancelledItemsLeaveNoFile) {
  ScratchFolder src, work;
  src.Write("s.txt", "secret");
  src.Write("t.txt", "secret too");
  const std::string archive = work / "enc.zip";
  ASSERT_EQ(RunCommand("cd " + Quote(src.Path()) + " && zip -q -P pw " + Quote(archive) + " s.txt t.txt").exitCode, 0);
  {
    ScratchFolder dest;
    TOpenArchive zip(archive);
    zip->SetBaseDir(dest.Path());
    zip->OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool& skip) { skip = true; };
    zip->ExtractFiles("*.*", 10431, "");
    EXPECT_TRUE(zip.Failures.empty());
    EXPECT_TRUE(Tree(dest.Path()).empty());
  }
  TEntry big = Item("big.txt", Bytes(4'000'000, 3, true));
  TArchive plain({big, Item("after.txt", "after")});
  ScratchFolder dest;
  TOpenArchive zip(plain.path);
  zip->SetBaseDir(dest.Path());
  zip->OnFileProgress = [](TZABaseArchiver*, const std::string&, double progress, TZAProcessOperation,
                           TZAProgressPhase phase, bool& cancel) {
    if (phase == ppProcess && progress > 30) cancel = true;
  };
  zip->ExtractFiles("*.*", 10431, "");
  EXPECT_TRUE(zip.Failures.empty());
  EXPECT_TRUE(Tree(dest.Path()).empty());  // the cancel ends the batch, too
}

// Skipping an encrypted item says nothing of the next one: an item after it whose
// local header is no local header fails as it would alone, in a test and in an
// extraction.
TEST(ExtractItems, ASkippedItemDoesNotHideTheNextItemsFailure) {
  ScratchFolder src, work;
  src.Write("s.txt", "secret");
  src.Write("u.txt", "plain");
  const std::string archive = work / "mixed.zip";
  ASSERT_EQ(RunCommand("cd " + Quote(src.Path()) + " && zip -q -P pw " + Quote(archive) + " s.txt && zip -q " +
                       Quote(archive) + " u.txt")
                .exitCode,
            0);
  std::string bytes = ReadFile(archive);
  const size_t second = bytes.find("PK\x03\x04", 1);
  ASSERT_NE(second, std::string::npos);
  bytes[second + 2] = 'x';
  WriteFile(archive, bytes);
  for (const bool extract : {false, true}) {
    ScratchFolder dest;
    TOpenArchive zip(archive);
    zip->SetBaseDir(dest.Path());
    zip->OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool& skip) { skip = true; };
    if (extract)
      zip->ExtractFiles("*.*", 10431, "");
    else
      zip->TestFiles("*.*", 10431, "");
    ASSERT_EQ(zip.ItemFailures().size(), 1u) << (extract ? "extract" : "test");
    EXPECT_EQ(zip.ItemFailures()[0].name, "u.txt");
    EXPECT_EQ(zip.ItemFailures()[0].nativeError, 8);
    EXPECT_TRUE(Tree(dest.Path()).empty());
  }
}

TEST(ExtractItems, AnExtractHandlerMayRenameAndReattribute) {
  TArchive archive({Item("a.txt", "a"), Item("b.txt", "b")});
  ScratchFolder dest;
  TOpenArchive zip(archive.path);
  zip->SetBaseDir(dest.Path());
  zip->OnExtractFile = [](TZABaseArchiver*, std::string& name, uint32_t& attr, const std::string&) {
    if (name == "a.txt") {
      name = "renamed/a2.txt";
      attr = 0x01;
    }
  };
  zip->ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(ReadFile(dest / "renamed/a2.txt"), "a");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "renamed/a2.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(ReadFile(dest / "b.txt"), "b");
}
