// A Linux file name that is not UTF-8 ("\xE9t\xE9.txt", Latin-1 bytes) has no exact
// form in any code page: it is stored as its own bytes in an entry made on Unix,
// and comes back to the disk as the same bytes, here and with the peers.
#include <gtest/gtest.h>

#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

const std::string kRawName = "\xE9t\xE9.txt";

// The single name in Folder ("" when there is not exactly one).
std::string OnlyName(const std::string& Folder) {
  const peer::TRunResult ls = peer::Run({"ls", "-A", Folder});
  const std::string names = ls.Output;
  if (names.empty() || names.find('\n') != names.size() - 1) return {};
  return names.substr(0, names.size() - 1);
}

// create_system, external_attr >> 16 and the name as Python reads them.
std::string PythonFacts(const std::string& Archive) {
  return peer::Run({peer::Python(), "-c",
                    "import sys, zipfile\n"
                    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                    "    print(i.create_system, oct(i.external_attr >> 16), ascii(i.filename))",
                    Archive})
      .Output;
}

// A new archive at Archive holding the tree at Folder; left open.
void AddTree(TZipArchiver& Z, const std::string& Archive, const std::string& Folder) {
  Z.SetFileName(Archive);
  Z.OpenArchive(fmCreate);
  Z.SetBaseDir(Folder);
  Z.AddFiles("*.*", 0x3F, "");
}

TEST(RawDiskName, ComesBackAsTheSameBytesHereAndWithThePeers) {
  peer::TTempDir src, work, back;
  peer::PutFile(src.Path(), kRawName, "latin-1 named\n");
  const std::string archive = work / "raw.zip";
  TZipArchiver z(nullptr);
  AddTree(z, archive, src.Path());
  z.CloseArchive();

  // Marked as made on Unix, with a Unix mode, as Linux zip tools mark such names.
  EXPECT_EQ(PythonFacts(archive), "3 0o100644 '\\u0398t\\u0398.txt'\n");
  EXPECT_EQ(peer::Run({"unzip", "-tq", archive}).ExitCode, 0);

  z.OpenArchive();
  z.SetBaseDir(back.Path());
  z.ExtractFiles("*.*", 0x3F, "");
  z.CloseArchive();
  EXPECT_EQ(OnlyName(back.Path()), kRawName);
  EXPECT_EQ(peer::ReadFile(back / kRawName), "latin-1 named\n");

  const std::vector<std::vector<std::string>> peers = {
      {"unzip", "-q", archive, "-d"}, {"bsdtar", "-xf", archive, "-C"}};
  for (const auto& argv : peers) {
    peer::TTempDir out;
    std::vector<std::string> command = argv;
    command.push_back(out.Path());
    ASSERT_EQ(peer::Run(command).ExitCode, 0) << argv[0];
    EXPECT_EQ(OnlyName(out.Path()), kRawName) << argv[0];
  }
}

TEST(RawDiskName, ARenamedEntryMadeOnUnixStoresItsNewNameAsUtf8) {
  peer::TTempDir src, work;
  peer::PutFile(src.Path(), kRawName, "x");
  const std::string archive = work / "raw.zip";
  TZipArchiver z(nullptr);
  AddTree(z, archive, src.Path());
  // "é" has an OEM form (0x82), which an entry made on Unix would give back raw.
  z.RenameFile(kRawName, "caf\xC3\xA9.txt");
  z.CloseArchive();
  EXPECT_EQ(PythonFacts(archive), "3 0o100644 'caf\\xe9.txt'\n");
  z.OpenArchive();
  TZAArchiveItem item;
  ASSERT_TRUE(z.FindFirst("*.*", item, 0x3F, ""));
  EXPECT_EQ(item.FileName, "caf\xC3\xA9.txt");
}

}  // namespace
