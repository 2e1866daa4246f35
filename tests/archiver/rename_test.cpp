// Renaming items (folders with their contents), changing attributes and comments,
// and the Unicode-name extra field.  Every changed archive must still satisfy
// unzip, 7-Zip and Python.
#include "ReaderFixture.h"
#include "archiver/internal/format/ZAUnicodeExtra.h"
#include "platform/CodePages.h"

using namespace reader_test;

namespace {

// Collects the first '|'-separated field of each line of the Python listing, which the tests
// compare as the item names in archive order; a line with no '|' is taken whole, since find
// returns npos.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  for (const std::string& line : PythonListing(path)) names.push_back(line.substr(0, line.find('|')));
  return names;
}

// Returns the field at a zero-based index of a '|'-separated listing line. The ChangeItems test
// reads field 1 as the attributes, field 2 as the internal attributes and field 3 as the comment.
std::string Field(const std::string& line, int index) {
  size_t start = 0;
  // Each pass moves start just past the next '|', so index 0 starts at the beginning of the line.
  for (int i = 0; i < index; ++i) start = line.find('|', start) + 1;
  return line.substr(start, line.find('|', start) - start);
}

}  // namespace

TEST(Rename, AFolderTakesEverythingUnderItAlong) {
  ScratchFolder folder;
  const std::string path = folder / "r.zip";
  WriteFile(path, BuildZip({Item("docs/", "", 0x10), Item("docs/a.txt", "a"),
                            Item("docs/old docs/", "", 0x10), Item("docs/old docs/b.txt", "b"),
                            Item("docs/deep/er/c.txt", "c"), Item("other.txt", "o")}));
  {
    // The archive is closed at the end of this scope, and the checks below read the file only
    // after that.
    TOpenArchive zip(path);
    zip->Options().SetRecurse(false);  // the folder's contents move however deep
    zip->RenameFile("docs/", "papers/");
  }
  EXPECT_EQ(PeersComplain(path), "");
  // Only the front of each name changes: a subfolder named like the folder keeps its name.
  EXPECT_EQ(Names(path), (std::vector<std::string>{"papers/", "papers/a.txt", "papers/old docs/",
                                                   "papers/old docs/b.txt", "papers/deep/er/c.txt",
                                                   "other.txt"}));
  // Reopened so the extraction goes through the renamed entry, proving its data still sit behind
  // the new name.
  TOpenArchive zip(path);
  std::string text;
  zip->ExtractToString("papers/deep/er/c.txt", text);
  EXPECT_EQ(text, "c");
}

TEST(Rename, TheNewNameTakesThePlaceOfWhatTheSearchMatched) {
  struct Row {
    std::string oldName, newName;
    bool recurse;
    std::vector<std::string> expected;
  } rows[] = {
      {"DOCS", "papers/", true, {"papers/", "papers/docs.txt", "papers/sub/docs/", "keep/docs/d.txt"}},
      {"docs/", "papers", false, {"papers/", "papers/docs.txt", "papers/sub/docs/", "keep/docs/d.txt"}},
      {"docs/docs.txt", "docs/x.txt", true, {"docs/", "docs/x.txt", "docs/sub/docs/", "keep/docs/d.txt"}},
      // A name without a folder part finds the last part of a name, and renames that part.
      {"d.txt", "e.txt", true, {"docs/", "docs/docs.txt", "docs/sub/docs/", "keep/docs/e.txt"}},
  };
  // Each row builds a fresh archive, so one row's rename never shows up in the next row's names.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.oldName + " -> " + r.newName);
    ScratchFolder folder;
    const std::string path = folder / "r.zip";
    WriteFile(path, BuildZip({Item("docs/", "", 0x10), Item("docs/docs.txt", "a"),
                              Item("docs/sub/docs/", "", 0x10), Item("keep/docs/d.txt", "d")}));
    {
      TOpenArchive zip(path);
      // The row's recurse flag is applied before the rename, so it decides which entries the old
      // name finds.
      zip->Options().SetRecurse(r.recurse);  // a name ending in "/" is found only without Recurse
      zip->RenameFile(r.oldName, r.newName);
    }
    EXPECT_EQ(Names(path), r.expected);
    EXPECT_EQ(PeersComplain(path), "");
  }
}

TEST(Rename, AFolderRenamedTwiceInOneUpdateTakesItsContentsBothTimes) {
  ScratchFolder folder;
  const std::string path = folder / "r.zip";
  WriteFile(path, BuildZip({Item("a/", "", 0x10), Item("a/f.txt", "f")}));
  {
    TOpenArchive zip(path);
    // Both renames fall inside one BeginUpdate/EndUpdate pair, so the second must find the folder
    // under the name the first one gave it.
    zip->BeginUpdate();
    zip->RenameFile("a", "b");
    zip->RenameFile("b", "c");
    zip->EndUpdate();
  }
  EXPECT_EQ(Names(path), (std::vector<std::string>{"c/", "c/f.txt"}));
  EXPECT_EQ(PeersComplain(path), "");
}

TEST(Rename, AFolderMovedIntoItsOwnSubfolderIsRenamedOnce) {
  ScratchFolder folder;
  const std::string path = folder / "r.zip";
  WriteFile(path, BuildZip({Item("docs/", "", 0x10), Item("docs/a.txt", "a"), Item("docs/sub/b.txt", "b")}));
  {
    TOpenArchive zip(path);
    // The new name begins with the old one, so each item must be renamed once: docs/a.txt becomes
    // docs/old/a.txt, not docs/old/old/a.txt.
    zip->RenameFile("docs", "docs/old");
  }
  EXPECT_EQ(Names(path), (std::vector<std::string>{"docs/old/", "docs/old/a.txt", "docs/old/sub/b.txt"}));
  EXPECT_EQ(PeersComplain(path), "");
}

// Two entries of one name would hide one of them from every reader: a rename onto a
// name in use is refused with native 23 ("Cannot create file" and the name) and the
// archive stays byte for byte as it was.
TEST(Rename, OntoANameInUseIsRefusedAndChangesNothing) {
  struct Row {
    const char* oldName;
    const char* newName;
    const char* taken;
  } rows[] = {
      {"a.txt", "b.txt", "b.txt"},
      {"a.txt", "e", "e"},                 // a file onto a folder's name
      {"d/", "e/", "e/"},                  // a folder onto a folder
      {"d/x.txt", "e/x.txt", "e/x.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.oldName) + " -> " + r.newName);
    ScratchFolder folder;
    const std::string path = folder / "r.zip";
    WriteFile(path, BuildZip({Item("a.txt", "a"), Item("b.txt", "b"), Item("d/", "", 0x10), Item("d/x.txt", "1"),
                              Item("e/", "", 0x10), Item("e/x.txt", "2")}));
    // Taken before the archive is opened, to prove the refused rename leaves every byte in place.
    const std::string before = ReadFile(path);
    TOpenArchive zip(path);
    zip->Options().SetRecurse(false);
    try {
      zip->RenameFile(r.oldName, r.newName);
      // Reached only when RenameFile returns instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError(), NativeCannotCreateFile);
      // The message must name the entry that is already taken.
      EXPECT_NE(std::string(e.what()).find(r.taken), std::string::npos) << e.what();
    }
    // The refused rename leaves no update open.
    EXPECT_FALSE(zip->InUpdate());
    // Closed before the file is read back, so anything written on close would show in the
    // comparison.
    zip->CloseArchive();
    EXPECT_EQ(ReadFile(path), before);
  }
}

TEST(Rename, NamesMatchWithoutRegardToCaseAndNothingMatchingIsAnError) {
  ScratchFolder folder;
  const std::string path = folder / "r.zip";
  WriteFile(path, BuildZip({Item("ReadMe.TXT", "r"), Item("keep.txt", "k")}));
  {
    TOpenArchive zip(path);
    // The search name differs from the stored "ReadMe.TXT" only in case.
    zip->RenameFile("readme.txt", "info.txt");
    // The failed second rename does not undo the first: the listing still shows info.txt.
    EXPECT_EQ(NativeErrorOf([&] { zip->RenameFile("absent.txt", "x.txt"); }), 30);
  }
  EXPECT_EQ(Names(path), (std::vector<std::string>{"info.txt", "keep.txt"}));
  EXPECT_EQ(PeersComplain(path), "");
}

TEST(Rename, TwiceInOneUpdateKeepsTheFirstOldName) {
  ScratchFolder folder;
  const std::string path = folder / "r.zip";
  WriteFile(path, BuildZip({Item("one.txt", "1")}));
  {
    TOpenArchive zip(path);
    zip->BeginUpdate();
    zip->RenameFile("one.txt", "two.txt");
    zip->RenameFile("two.txt", "three.txt");
    TZAArchiveItem F;
    // Before EndUpdate, a search already finds the item by its latest pending name.
    ASSERT_TRUE(zip->FindFirst("three.txt", F, 10431, ""));
    zip->EndUpdate();
  }
  EXPECT_EQ(Names(path), (std::vector<std::string>{"three.txt"}));
  EXPECT_EQ(PeersComplain(path), "");
}

TEST(Rename, TheUnicodeNameBlockFollowsTheNewName) {
  ScratchFolder folder;
  const std::string path = folder / "u.zip";
  TEntry withBlock = Item("old.txt", "u");
  // Only old.txt carries a Unicode-name block; plain.txt has none, and the search below checks
  // that none appears for it.
  withBlock.extra = UnicodeNameExtra(platform::Utf8ToUtf16LE("old.txt"));
  WriteFile(path, BuildZip({withBlock, Item("plain.txt", "p")}));
  {
    TOpenArchive zip(path);
    zip->RenameFile("old.txt", "nouveau-été.txt");
    zip->RenameFile("plain.txt", "plain2.txt");
  }
  EXPECT_EQ(PeersComplain(path), "");
  // Whatever the stored bytes became, the archive's 'NU' block carries the new name.
  const std::string bytes = ReadFile(path);
  // The count field is 15, the UTF-16 units of "nouveau-été.txt", followed by those units
  // themselves.
  const std::string block = std::string("NUCX") + std::string("\x0f\0\0\0", 4) +
                            platform::Utf8ToUtf16LE("nouveau-été.txt");
  EXPECT_NE(bytes.find(block), std::string::npos);
  EXPECT_EQ(bytes.find("NUCX"), bytes.find(block));  // no other block was added
  TOpenArchive zip(path);
  std::string text;
  // Extraction by the new name, with its non-ASCII letters, finds the renamed item.
  zip->ExtractToString("nouveau-été.txt", text);
  EXPECT_EQ(text, "u");
}

TEST(ChangeItems, AttributesAndCommentsReachTheCentralDirectory) {
  ScratchFolder folder;
  const std::string path = folder / "c.zip";
  WriteFile(path, BuildZip({Item("dir/", "", 0x10), Item("dir/f.txt", "f"), Item("g.txt", "g")}));
  {
    TOpenArchive zip(path);
    // Clearing every attribute of a folder still leaves its folder bit (16 in the listing).
    zip->ChangeFilesAttr("dir", 0);
    zip->ChangeFilesAttr("dir/f.txt", 0x01);
    // Only the low 16 bits reach the listing: 0x12345 is stored as 0x2345.
    zip->ChangeFilesIntAttr("g.txt", 0x12345);
    zip->ChangeFilesComment("g.txt", "a comment");
    // An empty comment removes the comment, so field 3 reads empty.
    zip->ChangeFilesComment("dir/f.txt", "");
    // A mask that matches nothing fails with 31 for attributes and comments but with 38 for
    // internal attributes.
    EXPECT_EQ(NativeErrorOf([&] { zip->ChangeFilesAttr("none*", 1); }), 31);
    EXPECT_EQ(NativeErrorOf([&] { zip->ChangeFilesIntAttr("none*", 1); }), 38);
    EXPECT_EQ(NativeErrorOf([&] { zip->ChangeFilesComment("none*", "x"); }), 31);
  }
  EXPECT_EQ(PeersComplain(path), "");
  const auto listing = PythonListing(path);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(Field(listing[0], 1), "16");  // a folder stays a folder
  EXPECT_EQ(Field(listing[1], 1), "1");
  EXPECT_EQ(Field(listing[1], 3), "");
  EXPECT_EQ(Field(listing[2], 2), std::to_string(0x2345));
  EXPECT_EQ(Field(listing[2], 3), "a comment");
}

TEST(ChangeItems, ReadOnlyArchivesAndClosedArchiversRefuse) {
  ScratchFolder folder;
  const std::string path = folder / "c.zip";
  WriteFile(path, BuildZip({Item("g.txt", "g")}));
  const std::string before = ReadFile(path);
  TOpenArchive zip(path, 0x40);  // read-only, deny none
  // Changes to an archive opened read-only fail with 32 and write nothing.
  EXPECT_EQ(NativeErrorOf([&] { zip->RenameFile("g.txt", "h.txt"); }), 32);
  EXPECT_EQ(NativeErrorOf([&] { zip->ChangeFilesComment("g.txt", "x"); }), 32);
  zip->CloseArchive();
  // Once the archive is closed, a change fails with 13 instead.
  EXPECT_EQ(NativeErrorOf([&] { zip->ChangeFilesAttr("g.txt", 1); }), 13);
  EXPECT_EQ(ReadFile(path), before);
}

// A new name that would climb out of a destination is refused, for the item and
// for everything a folder takes along; the archive stays byte for byte.
TEST(Rename, ANameThatClimbsOutIsRefusedAndNothingChanges) {
  const struct {
    std::string oldName, newName;
  } rows[] = {
      {"run.sh", "../../x.sh"}, {"run.sh", "/etc/x.sh"}, {"run.sh", "a/../../x.sh"}, {"run.sh", ".."},
      {"docs/", "../"},         {"docs/", "/"},          {"docs/", ""},
      // Made on DOS, "\" separates: read back, this name would be ../x.sh.
      {"run.sh", "..\\x.sh"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.oldName + " -> " + r.newName);
    ScratchFolder folder;
    const std::string path = folder / "r.zip";
    WriteFile(path, BuildZip({Item("run.sh", "#!/bin/sh\n"), Item("docs/", "", 0x10), Item("docs/a.txt", "a")}));
    const std::string before = ReadFile(path);
    TOpenArchive zip(path);
    zip->Options().SetRecurse(false);
    // Each climbing name fails with the same native 23 as a rename onto a name in use.
    EXPECT_EQ(NativeErrorOf([&] { zip->RenameFile(r.oldName, r.newName); }), 23);
    // Closed before the comparison, so anything written on close would be caught.
    zip->CloseArchive();
    EXPECT_EQ(ReadFile(path), before);
  }
  // Names that only look alike stay allowed.
  ScratchFolder folder;
  const std::string path = folder / "r.zip";
  WriteFile(path, BuildZip({Item("run.sh", "r")}));
  TOpenArchive zip(path);
  // "..x" and "...sh" are whole parts that are not "..", so the rename is accepted.
  zip->RenameFile("run.sh", "..x/...sh");
  // The rename replaced the item in place: still one entry.
  EXPECT_EQ(zip->FileCount(), 1);
  std::string text;
  zip->ExtractToString("..x/...sh", text);
  EXPECT_EQ(text, "r");
}

// The 16-bit length of a comment: 65,535 bytes are stored; one byte more is
// refused with a message saying so, and nothing changes.
TEST(ChangeItems, ACommentTooLongForItsFieldIsRefusedAsSuch) {
  ScratchFolder folder;
  const std::string path = folder / "c.zip";
  WriteFile(path, BuildZip({Item("g.txt", "g")}));
  const std::string before = ReadFile(path);
  // One byte more than a 16-bit length can hold (65,535).
  const std::string tooLong(65536, 'c');
  // The limit must hold both for an immediate change and for one made inside an update.
  for (const bool inUpdate : {false, true}) {
    TOpenArchive zip(path);
    const auto refused = [&](const std::function<void()>& change) {
      try {
        // BeginUpdate sits inside the try so a throw from it is checked the same way.
        if (inUpdate) zip->BeginUpdate();
        change();
        ADD_FAILURE() << "accepted";
      } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 46);
        EXPECT_NE(std::string(e.what()).find("Comment is too long: 65536 bytes"), std::string::npos) << e.what();
      }
      // Ending the update after a refusal must still write nothing, as the byte comparison below
      // checks.
      if (inUpdate) zip->EndUpdate();
    };
    refused([&] { zip->SetComment(tooLong); });
    refused([&] { zip->ChangeFilesComment("g.txt", tooLong); });
    zip->CloseArchive();
    EXPECT_EQ(ReadFile(path), before);
  }
  // Exactly the 16-bit maximum, accepted both for the archive comment and for an item's comment.
  const std::string longest(65535, 'c');
  {
    TOpenArchive zip(path);
    zip->SetComment(longest);
    zip->ChangeFilesComment("g.txt", longest);
  }
  EXPECT_EQ(PeersComplain(path), "");
  TOpenArchive zip(path);
  // The archive comment reads back whole after a reopen.
  EXPECT_EQ(zip->Comment(), longest);
}

// Each block is "NUCX", a little-endian 32-bit count of UTF-16 units, then the units. Load
// succeeds only when all the counted units are present.
TEST(UnicodeExtra, LoadTakesOnlyWholeBlocks) {
  struct Row {
    std::string data;
    bool ok;
    std::string name;
  } rows[] = {
      {std::string("NUCX\0\0\0\0", 8), true, ""},
      {std::string("NUCX\1\0\0\0A\0", 10), true, "A"},
      {std::string("NUCX\2\0\0\0A\0", 10), false, "keep"},
      {std::string("NUCX\xff\xff\xff\xff", 8), false, "keep"},
      {std::string("NUCY\0\0\0\0", 8), false, "keep"},
      {std::string("NUC", 3), false, "keep"},
      {std::string("NUCX\1\0", 6), false, "keep"},
      {std::string("NUCX\2\0\0\0\x3d\xd8\x00\xde", 12), true, "\xf0\x9f\x98\x80"},
  };
  for (const Row& r : rows) {
    TUnicodeExtendedInfo info;
    // A sentinel name shows that a failed Load leaves the name untouched.
    info.SetName("keep");
    // Load takes raw bytes and a length, so the row's string is passed as a byte pointer with its
    // size.
    EXPECT_EQ(info.Load(reinterpret_cast<const uint8_t*>(r.data.data()), r.data.size()), r.ok);
    // The last row's two units form a surrogate pair and load as one four-byte UTF-8 character.
    EXPECT_EQ(info.Name(), r.name);
  }
}

TEST(UnicodeExtra, SaveAndLoadRoundTrip) {
  TUnicodeExtendedInfo out;
  out.SetName("dir/日本語.txt");
  TMemoryStream stream;
  out.SaveToStream(stream);
  // An 8-byte header (tag and count) plus two bytes for each of the 11 UTF-16 units of
  // "dir/日本語.txt".
  EXPECT_EQ(stream.Size(), 8 + 2 * 11);
  TUnicodeExtendedInfo in;
  EXPECT_TRUE(in.LoadFromStream(stream));
  EXPECT_EQ(in.Name(), "dir/日本語.txt");
  // One unit, "A" followed by a zero byte, gives a count of 1.
  EXPECT_EQ(MakeUnicodeExtraData("A"), std::string("NUCX\1\0\0\0A\0", 10));
}
