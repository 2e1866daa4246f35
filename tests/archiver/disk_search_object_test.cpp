// The disk search on its own: given a context and a request, it enters what it
// takes through the caller's EnterItem, in the order found, and says how many
// files it found and entered; a file a handler refuses was found but not entered,
// one an exclusion matches or the archive itself was not found at all.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "archiver/ZAFileSystem.h"
#include "archiver/ZipArchiver.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/internal/item/ZADirItem.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/add/ZADiskSearch.h"
#include "peer_tools.h"

namespace {

TEST(DiskSearchObject, EntersWhatItTakesInOrderAndCountsWhatWasRefused) {
  peer::TTempDir tmp;
  const std::string src = tmp / "src";
  for (const char* rel : {"a.txt", "b.log", "c.txt", "sub/d.txt", "out.zip"}) peer::PutFile(src, rel, rel);

  TZipArchiver arc(nullptr);
  std::vector<std::string> offered;
  arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string& FileName, TZAProcessOperation, bool& Confirm) {
    offered.push_back(FileName);
    Confirm = FileName.find("c.txt") == std::string::npos;
  };
  TZAArchiverEvents events(arc);
  TZACancelToken cancel;
  TZAOperationContext context{events, cancel, TZADiskFileSystem::Instance(), arc.Options()};

  TZADiskSearchRequest request;
  request.Masks = {"*.*"};
  request.Exclusions = {"*.log"};
  request.SearchAttr = 0x3F;
  request.Recurse = true;
  request.BaseDir = src;
  request.BaseFolder = src + "/";
  request.ArchiveFiles = {src + "/out.zip"};
  std::deque<TDirItem> items;
  std::vector<std::string> entered;
  TZADiskSearch search(context, &arc, request,
                       [&](const std::string& Path, const std::string&, const TZADiskEntry& Disk) -> TDirItem* {
                         entered.push_back(Path + (Disk.IsFolder ? " (folder)" : ""));
                         return &items.emplace_back();
                       });
  const TZADiskSearchResult result = search.Run();

  const std::vector<std::string> expected = {src + "/a.txt", src + "/sub/ (folder)", src + "/sub/d.txt"};
  EXPECT_EQ(entered, expected);
  EXPECT_EQ(offered.size(), 4u);  // c.txt was offered and refused
  EXPECT_EQ(result.Found, 4);
  EXPECT_EQ(result.Entered, 3);
  // Each file entered carries its size; a folder has none to read.
  EXPECT_EQ(items[0].CentralDir.unCompSize, 5u);
}

}  // namespace
