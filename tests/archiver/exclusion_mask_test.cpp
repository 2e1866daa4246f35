// Exclusion masks with a folder part exclude in that folder only.
#include <gtest/gtest.h>

#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

TEST(ExclusionMask, AFolderPartLimitsTheExclusionToThatFolder) {
  peer::TTempDir tmp;
  const std::string src = tmp / "src";
  for (const char* rel : {"sub/a.log", "sub/a.txt", "other/b.log", "c.log"}) peer::PutFile(src, rel, rel);
  TZipArchiver z(nullptr);
  z.SetFileName(tmp / "a.zip");
  z.OpenArchive(fmCreate);
  z.SetBaseDir(src);
  z.AddFiles("*.*", 0x3F, "sub/*.log");
  std::string names;
  TZAArchiveItem item;
  // Names are joined with ";" so that each stored path can be looked up with find below.
  for (bool found = z.FindFirst("*.*", item, 0x3F, ""); found; found = z.FindNext(item)) names += item.StoredPath + item.FileName + ";";
  z.CloseArchive();
  EXPECT_EQ(names.find("sub/a.log"), std::string::npos) << names;
  for (const char* kept : {"sub/a.txt", "other/b.log", "c.log"}) EXPECT_NE(names.find(kept), std::string::npos) << kept << " in " << names;
}

}  // namespace
