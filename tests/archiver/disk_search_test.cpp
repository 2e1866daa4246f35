// The disk search: a mask that takes every name lists each folder once for its
// files and its subfolders; what it finds is what a mask listing files and
// subfolders apart finds ("*?" takes every name too, but goes the other way).
#include <gtest/gtest.h>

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

}  // namespace
