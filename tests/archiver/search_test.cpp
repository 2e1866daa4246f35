// Finding items by mask and attributes, tagging, and the batch operations that
// walk the tagged items: their confirmations, failures, aborts and the lock.
#include <atomic>
#include <thread>

#include "ReaderFixture.h"
#include "platform/Lock.h"

using namespace reader_test;

namespace {

// a.txt, dir/, dir/b.TXT, README, dir/Makefile, x.bak, dir/x.bak, a hidden and a
// read-only file, in that order.
std::vector<TEntry> SearchItems() {
  // Item's third argument is the stored attribute byte, and the folder entry and the two flagged
  // files carry the bits the row table filters on. Searches report items in this order, so every
  // expected list below follows it.
  return {Item("a.txt", "a"),          Item("dir/", "", 0x10),     Item("dir/b.TXT", "b"),
          Item("README", "r"),         Item("dir/Makefile", "m"),  Item("x.bak", "x"),
          Item("dir/x.bak", "y"),      Item("hidden.txt", "h", 0x22), Item("ro.txt", "o", 0x21)};
}

// Each match is reported as its stored path plus its file name. A folder therefore comes back
// without its trailing slash ("dir"), while a nested file keeps its prefix ("dir/b.TXT"). A search
// that finds nothing yields an empty vector.
std::vector<std::string> FindAll(TZipArchiver& zip, const std::string& mask, int attr,
                                 const std::string& exclusion) {
  std::vector<std::string> names;
  TZAArchiveItem F;
  // FindNext carries on from the state FindFirst left in F and in the archiver, so the loop ends
  // at the first false.
  for (bool found = zip.FindFirst(mask, F, attr, exclusion); found; found = zip.FindNext(F))
    names.push_back(F.StoredPath + F.FileName);
  return names;
}

// Each instance writes a fresh copy of the nine-item archive into its own scratch folder, so a
// test that deletes or updates items never sees another test's changes. path is built from folder,
// which is declared first and so is initialised first.
struct TSearchArchive {
  ScratchFolder folder;
  std::string path = folder / "s.zip";
  TSearchArchive() { WriteFile(path, BuildZip(SearchItems())); }
};

}  // namespace

TEST(Search, MasksAttributesAndRecurseChooseTheItems) {
  using Names = std::vector<std::string>;
  struct Row {
    bool recurse;
    const char* mask;
    int attr;
    const char* exclusion;
    Names found;
  } rows[] = {
      {true, "*.txt", 10431, "", {"a.txt", "dir/b.TXT", "hidden.txt", "ro.txt"}},
      {false, "*.txt", 10431, "", {"a.txt", "hidden.txt", "ro.txt"}},
      {true, "DIR/B.TXT", 10431, "", {"dir/b.TXT"}},
      {false, "DIR/B.TXT", 10431, "", {"dir/b.TXT"}},
      {true, "b.txt", 10431, "", {"dir/b.TXT"}},
      {false, "b.txt", 10431, "", {}},
      {true, "dir", 10431, "", {"dir"}},
      {false, "dir", 10431, "", {}},
      {true, "*", 0x10, "", {"a.txt", "dir", "dir/b.TXT", "README", "dir/Makefile", "x.bak", "dir/x.bak", "ro.txt"}},
      {true, "*", 0, "", {"a.txt", "dir/b.TXT", "README", "dir/Makefile", "x.bak", "dir/x.bak", "ro.txt"}},
      {true, "*.", 0x27, "", {"README", "dir/Makefile"}},
      {true, "*.*", 0x27, "*.bak", {"a.txt", "dir/b.TXT", "README", "dir/Makefile", "hidden.txt", "ro.txt"}},
      {true, "*.bak", 10431, "dir/*", {"x.bak"}},
      {true, "/a.txt", 10431, "", {"a.txt"}},
      {true, "nothing*", 10431, "", {}},
  };
  TSearchArchive archive;
  TOpenArchive zip(archive.path);
  for (const Row& r : rows) {
    // All rows share one open archive, so the trace names the row that failed.
    SCOPED_TRACE(testing::Message() << r.mask << " recurse " << r.recurse << " attr " << r.attr);
    // Recurse is an option kept on the archive between searches, so every row sets it rather than
    // relying on the row before.
    zip->Options().SetRecurse(r.recurse);
    EXPECT_EQ(FindAll(*zip, r.mask, r.attr, r.exclusion), r.found);
  }
}

// Python's zipfile, given a ZipInfo of its own, writes a folder entry "d/" with no
// attribute bits: the trailing "/" alone makes it a folder, for every question asked.
TEST(Search, AFolderWithoutTheFolderBitIsAFolderEverywhere) {
  ScratchFolder folder;
  const std::string path = folder / "py.zip";
  // If the folder entry had the folder bit, the assert inside the script would make python exit
  // non-zero, and the ASSERT below would stop the test there.
  const TCommandResult py = RunCommand(
      "python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      " d = zipfile.ZipInfo('d/')\n assert d.external_attr & 0x10 == 0\n z.writestr(d, b'')\n"
      " z.writestr('d/x.txt', b'x')\n z.writestr('a.txt', b'a')\" " + Quote(path));
  ASSERT_EQ(py.exitCode, 0) << py.output;
  TOpenArchive zip(path);
  // FileCount leaves out the "d/" entry, although its attributes have no folder bit.
  EXPECT_EQ(zip->FileCount(), 2);
  // Files only (no folder bit asked for) leaves it out; the folder bit finds it.
  EXPECT_EQ(FindAll(*zip, "*.*", 0, ""), (std::vector<std::string>{"d/x.txt", "a.txt"}));
  // "d" comes first because the script wrote the folder entry before the two files.
  EXPECT_EQ(FindAll(*zip, "*.*", 0x10, ""), (std::vector<std::string>{"d", "d/x.txt", "a.txt"}));
}

TEST(Search, ReportsTheItemsValues) {
  ScratchFolder folder;
  // A thousand repeated bytes pack to under 100, which gives a rate above 90.
  TEntry packed = Item("d/packed.txt", std::string(1000, 'z'));
  packed.comment = "note";
  // grown stores two bytes for one byte of data.
  TEntry grown = Item("grown.bin", "x");
  grown.method = 0;
  grown.stored = "xx";
  grown.compSize = 2;
  WriteFile(folder / "v.zip", BuildZip({packed, Item("empty", ""), grown}));
  TOpenArchive zip(folder / "v.zip");
  TZAArchiveItem F;
  ASSERT_TRUE(zip->FindFirst("*.*", F, 10431, ""));
  EXPECT_EQ(F.FileName, "packed.txt");
  EXPECT_EQ(F.StoredPath, "d/");
  EXPECT_EQ(F.UncompressedSize, 1000);
  EXPECT_LT(F.CompressedSize, 100);
  EXPECT_GT(F.CompressionRate, 90.0);
  EXPECT_EQ(F.CRC, Crc32(std::string(1000, 'z')));
  EXPECT_EQ(F.Comment, "note");
  EXPECT_EQ(F.LastModFileDate, 0x5A8E);
  ASSERT_TRUE(zip->FindNext(F));
  // The empty item reports a rate of 100.
  EXPECT_EQ(F.CompressionRate, 100.0);
  ASSERT_TRUE(zip->FindNext(F));
  // grown reports 0 rather than a negative rate, because its stored bytes outnumber its data.
  EXPECT_EQ(F.CompressionRate, 0.0);
  EXPECT_FALSE(zip->FindNext(F));
}

TEST(Search, PropertiesSearchUsesTheMaskLists) {
  TSearchArchive archive;
  TOpenArchive zip(archive.path);
  // The parameterless FindFirst uses these lists. x.bak matches neither mask, and the exclusion
  // drops dir/b.TXT and dir/Makefile. hidden.txt is still found.
  zip->SetFileMasks({"*.txt", "README"});
  zip->SetExclusionMasks({"dir/*"});
  std::vector<std::string> names;
  TZAArchiveItem F;
  for (bool found = zip->FindFirst(F); found; found = zip->FindNext(F))
    names.push_back(F.StoredPath + F.FileName);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "README", "hidden.txt", "ro.txt"}));
}

// Never opened, or closed in the middle of a search: the closed-archive error, not
// a walk of a directory that is gone.
TEST(Search, OnAClosedArchiveRaisesTheClosedArchiveError) {
  TSearchArchive archive;
  // This archiver is constructed but never opened, so each search form must raise 13.
  TZipArchiver never(nullptr);
  TZAArchiveItem F;
  EXPECT_EQ(NativeErrorOf([&] { never.FindFirst(F); }), 13);
  EXPECT_EQ(NativeErrorOf([&] { never.FindFirst("*.*", F, 0x3F, ""); }), 13);
  EXPECT_EQ(NativeErrorOf([&] { never.FindNext(F); }), 13);

  TOpenArchive zip(archive.path);
  ASSERT_TRUE(zip->FindFirst("*.*", F, 0x3F, ""));
  // Closing between FindFirst and FindNext must end the search held in F.
  zip->CloseArchive();
  EXPECT_EQ(NativeErrorOf([&] { zip->FindNext(F); }), 13);
  EXPECT_EQ(NativeErrorOf([&] { zip->FindFirst(F); }), 13);
}

TEST(Batch, DeleteSkipsRefusedItemsAndCommitsTheRest) {
  TSearchArchive archive;
  {
    TOpenArchive zip(archive.path);
    zip->OnConfirmProcessFile = [](TZABaseArchiver*, const std::string& name, TZAProcessOperation op,
                                   bool& confirm) {
      EXPECT_EQ(op, poDelete);
      // Clearing confirm skips only this item. x.bak is still deleted, which leaves 8 of the 9
      // entries.
      if (name == "dir/x.bak") confirm = false;
    };
    zip->DeleteFiles("*.bak", 10431, "");
    EXPECT_TRUE(zip.Failures.empty());
  }
  // Leaving the scope closes the archive and commits the deletion. An empty complaint means other
  // tools accept the rewritten file.
  EXPECT_EQ(PeersComplain(archive.path), "");
  const auto listing = PythonListing(archive.path);
  ASSERT_EQ(listing.size(), 8u);
  // With x.bak (index 5) gone, dir/x.bak moves down into index 5.
  EXPECT_EQ(listing[5].substr(0, listing[5].find('|')), "dir/x.bak");
  ScratchFolder dest;
  TOpenArchive again(archive.path);
  again->SetBaseDir(dest.Path());
  // Extracting from a reopened archive shows that the deletion reached the stored data, not only
  // the listing.
  again->ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(ReadFile(dest / "dir/Makefile"), "m");
  EXPECT_FALSE(std::filesystem::exists(dest / "x.bak"));
}

TEST(Batch, AnAbortLeavesTheArchiveAsItWas) {
  TSearchArchive archive;
  const std::string before = ReadFile(archive.path);
  {
    TOpenArchive zip(archive.path);
    int seen = 0;
    zip->OnConfirmProcessFile = [&](TZABaseArchiver* arc, const std::string&, TZAProcessOperation,
                                    bool&) {
      // The throw on the second confirmation goes to OnProcessFileFailure. Its fxaAbort answer
      // makes DeleteFiles rethrow 21, and the first item's deletion is undone.
      if (++seen == 2) throw EZAException(21, arc);
    };
    zip->OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int,
                                   int, const std::string&, TZAAction& action) { action = fxaAbort; };
    // The abort ends the call with the failure that asked for it.
    EXPECT_EQ(NativeErrorOf([&] { zip->DeleteFiles("*.*", 10431, ""); }), 21);
    // FileCount leaves out the folder entry, so 8 means all nine entries remain.
    EXPECT_EQ(zip->FileCount(), 8);
  }
  EXPECT_EQ(ReadFile(archive.path), before);
}

TEST(Batch, ReadingOperationsWaitForTheUpdateWhileDeletingJoinsIt) {
  TSearchArchive archive;
  ScratchFolder dest;
  {
    TOpenArchive zip(archive.path);
    zip->SetBaseDir(dest.Path());
    zip->BeginUpdate();
    // While the update is open, TestFiles and ExtractFiles are both refused with 26.
    EXPECT_EQ(NativeErrorOf([&] { zip->TestFiles("*.*", 10431, ""); }), 26);
    EXPECT_EQ(NativeErrorOf([&] { zip->ExtractFiles("*.*", 10431, ""); }), 26);
    // DeleteFiles joins the open update instead of being refused. It leaves InUpdate true, and its
    // change is only written at EndUpdate.
    zip->DeleteFiles("README", 10431, "");
    EXPECT_TRUE(zip->InUpdate());
    zip->EndUpdate();
  }
  EXPECT_EQ(PythonListing(archive.path).size(), 8u);
  EXPECT_EQ(PeersComplain(archive.path), "");
}

TEST(Batch, ExactNameExtractionTakesOneItem) {
  ScratchFolder folder;
  WriteFile(folder / "e.zip", BuildZip({Item("a.txt", "root"), Item("sub/a.txt", "nested"),
                                        Item("b.txt", "b")}));
  struct Row {
    bool recurse;
    const char* mask;
    size_t files;
  } rows[] = {{false, "a.txt", 1}, {true, "a.txt", 2}, {false, "none.txt", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mask);
    // Each row gets a fresh destination and a freshly opened archive, so its count is not mixed
    // with an earlier row's.
    ScratchFolder dest;
    TOpenArchive zip(folder / "e.zip");
    zip->SetBaseDir(dest.Path());
    zip->Options().SetRecurse(r.recurse);
    zip->ExtractFiles(r.mask, 10431, "");
    size_t files = 0;
    // Tree gives folders the content "<dir>", so only files are counted.
    for (const auto& [name, content] : Tree(dest.Path())) files += content != "<dir>";
    EXPECT_EQ(files, r.files);
    EXPECT_TRUE(zip.Failures.empty());
  }
}

TEST(Batch, UpdateRefreshesOnlyNewerDiskFiles) {
  ScratchFolder folder;
  TEntry old = Item("old.txt", "archived");
  old.dosDate = 0x2821;  // 2000-01-01: the disk file is newer
  TEntry fresh = Item("fresh.txt", "archived");
  fresh.dosDate = 0xFF9F;  // 2107-12-31: the disk file is older
  TEntry escape = Item("../outside.txt", "archived");
  // escape carries the same early date as old, so only its path leaving the base folder keeps it
  // from being refreshed.
  escape.dosDate = 0x2821;
  WriteFile(folder / "u.zip",
            BuildZip({old, fresh, Item("gone.txt", "archived"), escape}));
  folder.Write("base/old.txt", "from disk");
  folder.Write("base/fresh.txt", "from disk");
  // A stored name never picks a disk file outside the base folder.
  folder.Write("outside.txt", "must not be read");
  {
    TOpenArchive zip(folder / "u.zip");
    zip->SetBaseDir(folder / "base/");
    // omIfNewer replaces an item only when its disk file is newer. gone.txt has no disk file and
    // stays as it was.
    zip->Options().SetOverwriteMode(omIfNewer);
    zip->UpdateFiles("*.*", 10431, "");
    EXPECT_TRUE(zip.Failures.empty());
  }
  EXPECT_EQ(PeersComplain(folder / "u.zip"), "");
  TOpenArchive zip(folder / "u.zip");
  std::string text;
  // Each ExtractToString call overwrites text, so every check reads only the item just named.
  zip->ExtractToString("old.txt", text);
  EXPECT_EQ(text, "from disk");
  zip->ExtractToString("fresh.txt", text);
  EXPECT_EQ(text, "archived");
  zip->ExtractToString("gone.txt", text);
  EXPECT_EQ(text, "archived");
  zip->ExtractToString("../outside.txt", text);
  EXPECT_EQ(text, "archived");
}

TEST(Batch, TheBatchLoopHoldsTheProcessWideLock) {
  TSearchArchive archive;
  TOpenArchive zip(archive.path);
  std::atomic<int> otherThreadGotLock{-1};
  zip->OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, bool&) {
    // The probe runs only at the first confirmation. Later confirmations see a value of 0 or 1 and
    // return.
    if (otherThreadGotLock >= 0) return;
    std::thread other([&] {
      // try_lock runs on another thread, so a lock that the batch thread could take again cannot
      // hide whether it is held.
      const bool got = platform::ArchiverLock().try_lock();
      if (got) platform::ArchiverLock().unlock();
      otherThreadGotLock = got ? 1 : 0;
    });
    // The join makes the probe's result known before the batch loop continues.
    other.join();
  };
  zip->TestFiles("*.*", 10431, "");
  // 0 means the lock was held during the callback, inside the batch loop.
  EXPECT_EQ(otherThreadGotLock, 0);
  EXPECT_TRUE(zip.Failures.empty());
}

TEST(Batch, ProgressEventsFramesEachTestedItem) {
  TSearchArchive archive;
  TOpenArchive zip(archive.path);
  std::vector<std::string> events;
  zip->OnFileProgress = [&](TZABaseArchiver*, const std::string& name, double, TZAProcessOperation,
                            TZAProgressPhase phase, bool&) {
    // ppProcess events are dropped, so only the start and end that frame each item remain.
    if (phase != ppProcess) events.push_back(name + (phase == ppStart ? " start" : " end"));
  };
  zip->OnOverallProgress = [&](TZABaseArchiver*, double progress, TZAProcessOperation,
                               TZAProgressPhase phase, bool&) {
    if (phase != ppProcess) events.push_back("overall " + std::to_string(static_cast<int>(progress)));
  };
  zip->TestFiles("dir/*", 0x20, "");
  // Overall progress starts at 0 and ends at 100, around each item's start and end pair.
  EXPECT_EQ(events, (std::vector<std::string>{"overall 0", "dir/b.TXT start", "dir/b.TXT end",
                                              "dir/Makefile start", "dir/Makefile end",
                                              "dir/x.bak start", "dir/x.bak end", "overall 100"}));
}
