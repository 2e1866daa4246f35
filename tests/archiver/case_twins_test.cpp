// Items whose names differ only in the case of their letters, as a Linux folder
// holds them (a.txt beside A.txt): every call that takes a name reaches the item
// that has it exactly, never its twin; a name no item has exactly still finds an
// item that has it in another case; wildcard masks ignore case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

using TNames = std::vector<std::string>;

constexpr const char* kPassword = "pw";

// The items, in archive order, each holding five bytes that tell it apart; A.txt
// is encrypted, so that a password check tells it from the others.  "sub/" is a
// folder item.
struct TCaseItem {
  const char* Name;
  const char* Bytes;
};
constexpr TCaseItem kItems[] = {
    {"A.txt", "UPPER"},    {"a.txt", "lower"},    {"only.TXT", "only!"}, {"Twin.txt", "twin1"},
    {"TWIN.txt", "twin2"}, {"sub/", ""},          {"sub/A.TXT", "sub.A"},
};

// The item whose bytes these are; "?" for none.
std::string ItemHolding(const std::string& bytes) {
  for (const TCaseItem& item : kItems)
    if (*item.Bytes && bytes == item.Bytes) return item.Name;
  return "?";
}

void MakeTreeIn(const std::string& folder) {
  for (const TCaseItem& item : kItems)
    if (std::string(item.Name).back() != '/') peer::PutFile(folder, item.Name, item.Bytes);
}

// Info-ZIP's zip, A.txt added first with a password.
std::string BuildWithZip(const peer::TTempDir& dir) {
  const std::string tree = dir / "tree";
  MakeTreeIn(tree);
  const std::string path = dir / "zip.zip";
  EXPECT_EQ(peer::Run({"zip", "-q", "-X", "-P", kPassword, path, "A.txt"}, tree).ExitCode, 0);
  EXPECT_EQ(peer::Run({"zip", "-q", "-X", path, "a.txt", "only.TXT", "Twin.txt", "TWIN.txt", "sub", "sub/A.TXT"}, tree)
                .ExitCode,
            0);
  return path;
}

// Our own archiver, each item added by name in one update: adding a.txt beside
// A.txt must make a second item, not replace the first.
std::string BuildOurselves(const peer::TTempDir& dir) {
  const std::string path = dir / "ours.zip";
  TZipArchiver zip(nullptr);
  zip.SetFileName(path);
  zip.OpenArchive(fmCreate);
  zip.BeginUpdate();
  for (const TCaseItem& item : kItems) {
    const bool folder = std::string(item.Name).back() == '/';
    zip.SetPassword(std::string(item.Name) == "A.txt" ? kPassword : "");
    zip.AddFromString(item.Name, item.Bytes, folder ? 0x10 : 0x20);
  }
  zip.EndUpdate();
  zip.CloseArchive();
  return path;
}

// An archiver on a fresh copy of an archive.
class TCopy {
  peer::TTempDir FDir;
  std::string FPath = FDir / "copy.zip";

 public:
  TCopy(const std::string& archive, bool recurse) {
    peer::WriteFile(FPath, peer::ReadFile(archive));
    Zip.SetFileName(FPath);
    Zip.OpenArchive();
    Zip.SetPassword(kPassword);
    Zip.Options().SetRecurse(recurse);
  }
  // The stored names, in order.
  TNames Names() {
    const bool recurse = Zip.Options().Recurse();
    Zip.Options().SetRecurse(true);
    TNames names;
    TZAArchiveItem F;
    for (bool found = Zip.FindFirst("*", F, AnyItemSearchAttr, ""); found; found = Zip.FindNext(F))
      names.push_back(F.StoredPath + F.FileName + ((F.ExternalFileAttributes & 0x10) ? "/" : ""));
    Zip.Options().SetRecurse(recurse);
    return names;
  }
  // Python's view of each item: name -> "external|internal|comment".
  std::map<std::string, std::string> PythonView() {
    Zip.CloseArchive();
    const peer::TRunResult r = peer::Run(
        {peer::Python(), "-c",
         "import sys, zipfile\n"
         "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
         "  print('%s|%d|%d|%s' % (i.filename, i.external_attr, i.internal_attr, i.comment.decode()))\n",
         FPath});
    std::map<std::string, std::string> view;
    size_t start = 0;
    for (size_t end; (end = r.Output.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = r.Output.substr(start, end - start);
      view[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    }
    return view;
  }

  TZipArchiver Zip{nullptr};
};

// "!<native code>" for what call raised, or its own answer.
std::string Outcome(const std::function<std::string()>& call) {
  try {
    return call();
  } catch (const EZAException& e) {
    return "!" + std::to_string(e.NativeError());
  }
}

std::string NotFound(int code) { return "!" + std::to_string(code); }

// Names joined by commas.
std::string Listed(const TNames& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// The names of a set, in archive order.
std::string Listed(const std::set<std::string>& names) {
  TNames ordered;
  for (const TCaseItem& item : kItems)
    if (names.contains(item.Name)) ordered.push_back(item.Name);
  return Listed(ordered);
}

// One name and what it reaches: the items matching it as a whole name (a search
// without Recurse, a FileMasks line) and with Recurse (a name without a folder
// part also matches the last part of each name), and the item a call that takes
// one item reaches (empty: none).
struct TRow {
  const char* Id;
  const char* Name;
  TNames Whole;
  TNames Recursed;
  const char* Single;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name; }

const TRow kRows[] = {
    // The exact name wins over its twin: sub/A.TXT has no twin, so its last
    // part still answers to a.txt in another case.
    {"ExactLower", "a.txt", {"a.txt"}, {"a.txt", "sub/A.TXT"}, "a.txt"},
    {"ExactUpper", "A.txt", {"A.txt"}, {"A.txt", "sub/A.TXT"}, "A.txt"},
    // No item has the name exactly: the one that has it in another case.
    {"OneInAnotherCase", "ONLY.txt", {"only.TXT"}, {"only.TXT"}, "only.TXT"},
    {"WithFolderInAnotherCase", "sub/a.txt", {"sub/A.TXT"}, {"sub/A.TXT"}, "sub/A.TXT"},
    // Two have it in other cases, none exactly: a search finds both, a call that
    // takes one item cannot tell which was meant.
    {"TwoInOtherCases", "twin.txt", {"Twin.txt", "TWIN.txt"}, {"Twin.txt", "TWIN.txt"}, ""},
    // Wildcards ignore case.
    {"Wildcards", "?.txt", {"A.txt", "a.txt"}, {"A.txt", "a.txt", "sub/A.TXT"}, "A.txt"},
    {"NoItem", "none.txt", {}, {}, ""},
};

// Every call that takes a name, on one archive, against one row of the table.
void CheckEveryCall(const std::string& archive, const TRow& row) {
  const std::map<std::string, std::string> viewBefore = TCopy(archive, false).PythonView();
  for (const bool recurse : {false, true}) {
    SCOPED_TRACE(std::string(row.Name) + (recurse ? " with Recurse" : " without Recurse"));
    const std::string set = Listed(recurse ? row.Recursed : row.Whole);
    const std::string whole = Listed(row.Whole);
    const std::string single = row.Single;

    // ---- calls that take one item
    {
      TCopy copy(archive, recurse);
      TZipArchiver& zip = copy.Zip;
      const std::string expected = single.empty() ? NotFound(NativeExtractItemNotFound) : single;
      EXPECT_EQ(Outcome([&] {
                  std::string text;
                  zip.ExtractToString(row.Name, text);
                  return ItemHolding(text);
                }),
                expected)
          << "ExtractToString";
      EXPECT_EQ(Outcome([&] {
                  TMemoryStream out;
                  zip.ExtractToStream(row.Name, &out);
                  return ItemHolding(std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size())));
                }),
                expected)
          << "ExtractToStream";
      EXPECT_EQ(Outcome([&] {
                  char bytes[5];
                  zip.ExtractToBuffer(row.Name, bytes, sizeof bytes, 0);
                  return ItemHolding(std::string(bytes, sizeof bytes));
                }),
                expected)
          << "ExtractToBuffer";
      // Only A.txt is encrypted: a wrong password tells it from the others.
      EXPECT_EQ(Outcome([&] { return std::string(zip.IsFilePasswordValid(row.Name, "wrong") ? "plain" : "A.txt"); }),
                single.empty() ? NotFound(NativePasswordItemNotFound) : single == "A.txt" ? "A.txt" : "plain")
          << "IsFilePasswordValid";
      EXPECT_EQ(Outcome([&] {
                  TNames found;
                  TZAArchiveItem F;
                  for (bool more = zip.FindFirst(row.Name, F, AnyItemSearchAttr, ""); more; more = zip.FindNext(F))
                    found.push_back(F.StoredPath + F.FileName);
                  return Listed(found);
                }),
                set)
          << "FindFirst";
      zip.SetFileMasks({row.Name});
      EXPECT_EQ(Outcome([&] {
                  TNames found;
                  TZAArchiveItem F;
                  for (bool more = zip.FindFirst(F); more; more = zip.FindNext(F)) found.push_back(F.StoredPath + F.FileName);
                  return Listed(found);
                }),
                whole)
          << "FindFirst by FileMasks";
    }
    // A mask with wildcards is no name whose matched part a new one could replace.
    if (std::string(row.Name).find_first_of("*?") == std::string::npos) {
      TCopy copy(archive, recurse);
      EXPECT_EQ(Outcome([&] {
                  copy.Zip.RenameFile(row.Name, "new.txt");
                  std::string text;
                  copy.Zip.ExtractToString("new.txt", text);
                  return ItemHolding(text);
                }),
                single.empty() ? NotFound(NativeRenameItemNotFound) : single)
          << "RenameFile";
    }

    // ---- batch calls: the items each one reaches (refused at the confirmation,
    // so that nothing is done), and a real deletion
    {
      TCopy copy(archive, recurse);
      TZipArchiver& zip = copy.Zip;
      std::set<std::string> reached;
      zip.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation, bool& confirm) {
        reached.insert(name);
        confirm = false;
      };
      const std::map<std::string, std::function<void()>> batches = {
          {"TestFiles", [&] { zip.TestFiles(row.Name, AnyItemSearchAttr, ""); }},
          {"ExtractFiles", [&] { zip.ExtractFiles(row.Name, AnyItemSearchAttr, ""); }},
          {"UpdateFiles", [&] { zip.UpdateFiles(row.Name, AnyItemSearchAttr, ""); }},
      };
      for (const auto& [call, run] : batches) {
        reached.clear();
        run();
        EXPECT_EQ(Listed(reached), set) << call;
      }
      zip.SetFileMasks({row.Name});
      reached.clear();
      zip.TestFiles();
      EXPECT_EQ(Listed(reached), whole) << "TestFiles by FileMasks";
    }
    for (const bool byProperties : {false, true}) {
      TCopy copy(archive, recurse);
      const TNames before = copy.Names();
      if (byProperties) {
        copy.Zip.SetFileMasks({row.Name});
        copy.Zip.DeleteFiles();
      } else {
        copy.Zip.DeleteFiles(row.Name, AnyItemSearchAttr, "");
      }
      const TNames after = copy.Names();
      TNames gone;
      std::copy_if(before.begin(), before.end(), std::back_inserter(gone),
                   [&](const std::string& n) { return std::find(after.begin(), after.end(), n) == after.end(); });
      EXPECT_EQ(Listed(gone), byProperties ? whole : set) << (byProperties ? "DeleteFiles by FileMasks" : "DeleteFiles");
    }

    // ---- attributes and comments: the items changed, as Python reads them
    {
      TCopy copy(archive, recurse);
      const int notFound = set.empty() ? NativeChangeItemNotFound : 0;
      const auto code = [](const std::function<void()>& call) {
        try {
          call();
        } catch (const EZAException& e) {
          return e.NativeError();
        }
        return 0;
      };
      EXPECT_EQ(code([&] { copy.Zip.ChangeFilesAttr(row.Name, 0x21); }), notFound) << "ChangeFilesAttr";
      EXPECT_EQ(code([&] { copy.Zip.ChangeFilesIntAttr(row.Name, 1); }), set.empty() ? NativeIntAttrItemNotFound : 0)
          << "ChangeFilesIntAttr";
      EXPECT_EQ(code([&] { copy.Zip.ChangeFilesComment(row.Name, "c"); }), notFound) << "ChangeFilesComment";
      std::set<std::string> changed;
      const std::map<std::string, std::string> after = copy.PythonView();
      for (const auto& [name, view] : after)
        if (viewBefore.at(name) != view) changed.insert(name);
      EXPECT_EQ(Listed(changed), set) << "ChangeFilesAttr, ChangeFilesIntAttr, ChangeFilesComment";
      // Each call reached the same items: every changed one holds all three changes
      // (the attributes in the low word: zip's items keep a Unix mode in step above).
      for (const std::string& name : changed) {
        const std::string& view = after.at(name);
        const size_t bar = view.find('|');
        EXPECT_EQ(std::stoul(view.substr(0, bar)) & 0xFFFF, 33u) << name;
        EXPECT_EQ(view.substr(bar), "|1|c") << name;
      }
    }
  }
}

class CaseTwins : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* peer : {"zip", "unzip"})
      if (!peer::Available(peer)) GTEST_SKIP() << peer << " is not installed";
  }
  peer::TTempDir FDir;
};

// Each row of the table on an archive of zip's and on one of ours.
class CaseTwinsByName : public CaseTwins, public ::testing::WithParamInterface<std::tuple<bool, TRow>> {};

TEST_P(CaseTwinsByName, EveryCallThatTakesTheNameReachesTheItemsItMeans) {
  const auto& [ours, row] = GetParam();
  if (!ours) {
    CheckEveryCall(BuildWithZip(FDir), row);
    return;
  }
  const std::string path = BuildOurselves(FDir);
  // Seven items, A.txt and a.txt among them, as unzip sees them.
  EXPECT_EQ(peer::Run({"unzip", "-Z1", path}).Output, "A.txt\na.txt\nonly.TXT\nTwin.txt\nTWIN.txt\nsub/\nsub/A.TXT\n");
  EXPECT_EQ(peer::Run({"unzip", "-P", kPassword, "-tq", path}).ExitCode, 0);
  CheckEveryCall(path, row);
}

INSTANTIATE_TEST_SUITE_P(Table, CaseTwinsByName, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kRows)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, TRow>>& info) {
                           return std::string(std::get<0>(info.param) ? "Ours" : "Zips") + std::get<1>(info.param).Id;
                         });

// The three faults as a user met them, checked with unzip afterwards.
TEST_F(CaseTwins, AnArchiveOfZipKeepsEachTwinApartThroughReadingRenamingAndDeleting) {
  const std::string tree = FDir / "tree";
  peer::PutFile(tree, "A.txt", "UPPER");
  peer::PutFile(tree, "a.txt", "lower");
  const std::string path = FDir / "twins.zip";
  ASSERT_EQ(peer::Run({"zip", "-q", "-X", path, "A.txt", "a.txt"}, tree).ExitCode, 0);
  const auto peerRead = [&](const std::string& name) { return peer::Run({"unzip", "-p", path, name}).Output; };
  {
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.OpenArchive();
    std::string text;
    zip.ExtractToString("A.txt", text);
    EXPECT_EQ(text, "UPPER");
    zip.ExtractToString("a.txt", text);
    EXPECT_EQ(text, "lower");
    zip.RenameFile("a.txt", "new.txt");
  }
  EXPECT_EQ(peer::Run({"unzip", "-Z1", path}).Output, "A.txt\nnew.txt\n");
  EXPECT_EQ(peerRead("A.txt"), "UPPER");
  EXPECT_EQ(peerRead("new.txt"), "lower");
  {
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.OpenArchive();
    zip.RenameFile("new.txt", "a.txt");
    zip.DeleteFiles("a.txt", AnyItemSearchAttr, "");
  }
  EXPECT_EQ(peer::Run({"unzip", "-Z1", path}).Output, "A.txt\n");
  EXPECT_EQ(peerRead("A.txt"), "UPPER");
  EXPECT_EQ(peer::Run({"unzip", "-tq", path}).ExitCode, 0);
}

// Adding a.txt, from memory or from the disk, beside an A.txt that zip stored
// makes an item of its own; adding A.txt again replaces A.txt alone.
TEST_F(CaseTwins, AddingANameThatDiffersOnlyInCaseMakesAnItemOfItsOwn) {
  const std::string tree = FDir / "tree";
  peer::PutFile(tree, "A.txt", "UPPER");
  const std::string original = FDir / "upper.zip";
  ASSERT_EQ(peer::Run({"zip", "-q", "-X", original, "A.txt"}, tree).ExitCode, 0);
  const std::string disk = FDir / "disk";
  peer::PutFile(disk, "a.txt", "lower");
  const std::map<std::string, std::function<void(TZipArchiver&)>> adders = {
      {"AddFromString", [](TZipArchiver& zip) { zip.AddFromString("a.txt", "lower"); }},
      {"AddFiles",
       [&](TZipArchiver& zip) {
         zip.SetBaseDir(disk);
         zip.AddFiles("a.txt", AnyItemSearchAttr, "");
       }},
  };
  for (const auto& [how, add] : adders) {
    SCOPED_TRACE(how);
    const std::string path = FDir / (how + ".zip");
    peer::WriteFile(path, peer::ReadFile(original));
    {
      TZipArchiver zip(nullptr);
      zip.SetFileName(path);
      zip.OpenArchive();
      add(zip);
    }
    EXPECT_EQ(peer::Run({"unzip", "-Z1", path}).Output, "A.txt\na.txt\n");
    EXPECT_EQ(peer::Run({"unzip", "-p", path, "A.txt"}).Output, "UPPER");
    EXPECT_EQ(peer::Run({"unzip", "-p", path, "a.txt"}).Output, "lower");
    {
      TZipArchiver zip(nullptr);
      zip.SetFileName(path);
      zip.OpenArchive();
      zip.AddFromString("A.txt", "AGAIN");
    }
    EXPECT_EQ(peer::Run({"unzip", "-Z1", path}).Output, "A.txt\na.txt\n");
    EXPECT_EQ(peer::Run({"unzip", "-p", path, "A.txt"}).Output, "AGAIN");
    EXPECT_EQ(peer::Run({"unzip", "-p", path, "a.txt"}).Output, "lower");
    EXPECT_EQ(peer::Run({"unzip", "-tq", path}).ExitCode, 0);
  }
}

// A folder takes along only what lies under it as spelled: docs/ and DOCS/ are
// two folders on Linux.
TEST_F(CaseTwins, RenamingAFolderLeavesItsTwinFolderAlone) {
  const std::string tree = FDir / "tree";
  peer::PutFile(tree, "docs/a.txt", "a");
  peer::PutFile(tree, "DOCS/b.txt", "b");
  const std::string path = FDir / "folders.zip";
  ASSERT_EQ(peer::Run({"zip", "-q", "-X", "-r", path, "docs", "DOCS"}, tree).ExitCode, 0);
  {
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.OpenArchive();
    zip.Options().SetRecurse(false);
    zip.RenameFile("docs/", "papers/");
  }
  EXPECT_EQ(peer::Run({"unzip", "-Z1", path}).Output, "papers/\npapers/a.txt\nDOCS/\nDOCS/b.txt\n");
  EXPECT_EQ(peer::Run({"unzip", "-tq", path}).ExitCode, 0);
}

}  // namespace
