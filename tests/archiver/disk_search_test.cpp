// The disk search: a mask that takes every name lists each folder once for its
// files and its subfolders; what it finds is what a mask listing files and
// subfolders apart finds ("*?" takes every name too, but goes the other way).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

std::string FoundNames(const std::string& Root, const std::string& Archive, const std::string& Mask, int Attr,
                       bool Recurse) {
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.OpenArchive(fmCreate);
  TZAOptions options = z.Options();
  options.SetRecurse(Recurse);
  z.SetOptions(options);
  z.SetBaseDir(Root);
  z.AddFiles(Mask, Attr, "");
  std::string names;
  TZAArchiveItem item;
  for (bool found = z.FindFirst("*.*", item, 0xFF, ""); found; found = z.FindNext(item))
    names += item.StoredPath + item.FileName + ";";
  z.CloseArchive();
  return names;
}

TEST(DiskSearch, ListingAFolderOnceFindsWhatListingItTwiceFinds) {
  peer::TTempDir tmp;
  const std::string src = tmp / "src";
  for (const char* rel : {"a.txt", ".h.txt", "sub/b.txt", "sub/.hb.txt", ".hdir/c.txt", "sub/deep/d.txt"})
    peer::PutFile(src, rel, rel);
  for (const int attr : {0x3F, 0x31, 0x27, 0x21, 0x23}) {
    for (const bool recurse : {true, false}) {
      const std::string once = FoundNames(src, tmp / "once.zip", "*.*", attr, recurse);
      const std::string apart = FoundNames(src, tmp / "apart.zip", "*?", attr, recurse);
      EXPECT_EQ(once, apart) << "attributes " << attr << (recurse ? ", recursing" : "");
      // Hidden files only when the set holds the hidden bit.
      EXPECT_EQ(once.find(".h.txt") != std::string::npos, (attr & 0x02) != 0) << once;
      EXPECT_EQ(once.find("sub/deep/d.txt") != std::string::npos, recurse) << once;
    }
  }
}

// Puts a link to Outside where the folder Folder stands, as a user racing the
// search would: the folder moves away, the link takes its name.
void SwapFolderForLink(const std::string& Folder, const std::string& Outside) {
  ASSERT_EQ(std::rename(Folder.c_str(), (Folder + ".away").c_str()), 0);
  ASSERT_EQ(::symlink(Outside.c_str(), Folder.c_str()), 0);
}

// Every item's name and bytes, "name=bytes;" in directory order.
std::string ItemsOf(const std::string& Archive) {
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.OpenArchive(fmOpenRead);
  std::string items;
  TZAArchiveItem item;
  for (bool found = z.FindFirst("*.*", item, 0xFF, ""); found; found = z.FindNext(item)) {
    const std::string name = item.StoredPath + item.FileName;
    std::string bytes;
    if ((item.ExternalFileAttributes & 0x10) == 0) z.ExtractToString(name, bytes);
    items += name + "=" + bytes + ";";
  }
  z.CloseArchive();
  return items;
}

// A tree whose folder d/x holds own.txt, and beside it a folder outside it whose
// files must never be read: secret.txt, and an own.txt of its own.
struct TSwapTree {
  peer::TTempDir Tmp;
  std::string Source = Tmp / "src";
  std::string Outside = Tmp / "outside";
  std::string Archive = Tmp / "a.zip";
  TSwapTree() {
    peer::PutFile(Source, "d/x/own.txt", "own");
    peer::PutFile(Source, "d/top.txt", "top");
    peer::PutFile(Outside, "secret.txt", "SECRET");
    peer::PutFile(Outside, "own.txt", "SECRET TWIN");
  }
};

// The search lists a folder's entries, enters the folder's own item and then goes
// down into it: a handler asked about d/x swaps it for a link in between.
TEST(DiskSearch, FolderSwappedForALinkBeforeItIsListedIsNotEntered) {
  TSwapTree tree;
  TZipArchiver z(nullptr);
  z.SetFileName(tree.Archive);
  z.OpenArchive(fmCreate);
  z.SetBaseDir(tree.Source);
  z.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string& FileName, TZAProcessOperation, bool&) {
    if (FileName == tree.Source + "/d/x/") SwapFolderForLink(tree.Source + "/d/x", tree.Outside);
  };
  z.AddFiles("*.*", 0x3F, "");
  z.CloseArchive();
  const std::string items = ItemsOf(tree.Archive);
  EXPECT_EQ(items.find("SECRET"), std::string::npos) << items;
  EXPECT_EQ(items.find("secret.txt"), std::string::npos) << items;
  EXPECT_NE(items.find("d/top.txt=top;"), std::string::npos) << items;
}

// The files found are read when the update is written: a folder swapped for a
// link by then leaves its files out (as files that cannot be opened), on one
// thread and on the packing workers alike.
TEST(DiskSearch, FolderSwappedForALinkBeforeItsFilesAreReadLeavesThemOut) {
  for (const int threads : {1, 4}) {
    TSwapTree tree;
    TZipArchiver z(nullptr);
    z.SetFileName(tree.Archive);
    z.OpenArchive(fmCreate);
    z.SetThreadCount(threads);
    z.SetBaseDir(tree.Source);
    std::string failed;
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& FileName, TZAProcessOperation, int, int,
                                 const std::string&, TZAAction& Action) {
      failed += FileName + ";";
      Action = fxaIgnore;
    };
    z.BeginUpdate();
    z.AddFiles("*.*", 0x3F, "");
    SwapFolderForLink(tree.Source + "/d/x", tree.Outside);
    z.EndUpdate();
    z.CloseArchive();
    const std::string items = ItemsOf(tree.Archive);
    EXPECT_EQ(items.find("SECRET"), std::string::npos) << threads << " threads: " << items;
    EXPECT_NE(items.find("d/top.txt=top;"), std::string::npos) << items;
    EXPECT_NE(failed.find("own.txt"), std::string::npos) << failed;
  }
}

// A mask that climbs out of the base folder ("../other/*.txt", taken from the
// current folder) still finds the files in the subfolders of the folder it names.
TEST(DiskSearch, MaskWithAParentPartReachesTheSubfoldersOfItsFolder) {
  peer::TTempDir tmp;
  peer::PutFile(tmp / "base", "b.txt", "b");
  peer::PutFile(tmp / "other", "o.txt", "o");
  peer::PutFile(tmp / "other", "x/deep.txt", "deep");
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(tmp / "base");
  std::string items;
  try {
    TZipArchiver z(nullptr);
    z.SetFileName(tmp / "a.zip");
    z.OpenArchive(fmCreate);
    z.AddFiles("../other/*.txt", 0x27, "");
    z.CloseArchive();
    items = ItemsOf(tmp / "a.zip");
  } catch (...) {
    std::filesystem::current_path(before);
    throw;
  }
  std::filesystem::current_path(before);
  EXPECT_NE(items.find("o.txt=o;"), std::string::npos) << items;
  EXPECT_NE(items.find("x/deep.txt=deep;"), std::string::npos) << items;
}

// A move deletes its sources once the archive holds them: a folder swapped for a
// link after its file was read, before the deletion, keeps the deletion from the
// file of that name outside.
TEST(DiskSearch, FolderSwappedForALinkBeforeAMoveDeletesItsSourcesKeepsTheOutsideFile) {
  TSwapTree tree;
  TZipArchiver z(nullptr);
  z.SetFileName(tree.Archive);
  z.OpenArchive(fmCreate);
  z.SetThreadCount(1);
  z.SetBaseDir(tree.Source);
  z.OnFileProgress = [&](TZABaseArchiver*, const std::string& FileName, double, TZAProcessOperation,
                         TZAProgressPhase Phase, bool&) {
    if (Phase == ppEnd && FileName == tree.Source + "/d/x/own.txt")
      SwapFolderForLink(tree.Source + "/d/x", tree.Outside);
  };
  std::string failed;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& FileName, TZAProcessOperation, int, int,
                               const std::string&, TZAAction& Action) {
    failed += FileName + ";";
    Action = fxaIgnore;
  };
  z.MoveFiles("*.*", 0x27, "");
  z.CloseArchive();
  EXPECT_TRUE(std::filesystem::exists(tree.Outside + "/own.txt"));
  EXPECT_TRUE(std::filesystem::exists(tree.Source + "/d/x.away/own.txt"));
  EXPECT_FALSE(std::filesystem::exists(tree.Source + "/d/top.txt"));
  EXPECT_NE(failed.find("own.txt"), std::string::npos) << failed;
  EXPECT_NE(ItemsOf(tree.Archive).find("d/x/own.txt=own;"), std::string::npos);
}

}  // namespace
