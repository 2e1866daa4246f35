// Names and modes of entries made on other systems: a DOS or Windows writer's "\"
// between a name's parts, and a Unix writer's file mode.
#include <sys/stat.h>

#include "ReaderFixture.h"

using namespace reader_test;

namespace {

TEntry MadeOn(uint8_t host, TEntry entry) {
  entry.versionMadeBy = static_cast<uint16_t>(host << 8 | 20);
  return entry;
}

}  // namespace

// On a DOS or Windows host "\" separates a name's parts (and a drive says nothing
// of where a file goes); on every other host it is a character of the name.  The
// path checks see the parts: a name climbing out with "..\" is refused.
TEST(MadeByHost, BackslashesSeparateOnlyTheNamesOfDosAndWindowsHosts) {
  for (const uint8_t host : {0, 10, 11, 14, 3, 19}) {
    SCOPED_TRACE("host " + std::to_string(host));
    const bool dos = host != 3 && host != 19;
    ScratchFolder work;
    const std::string archive = work / "a.zip";
    WriteFile(archive, BuildZip({MadeOn(host, Item("dir\\sub\\back.txt", "back")),
                                 MadeOn(host, Item("C:\\top.txt", "top")),
                                 MadeOn(host, Item("..\\..\\evil.txt", "evil"))}));
    const std::string dest = work / "out/dest";
    std::filesystem::create_directories(dest);
    TOpenArchive zip(archive);
    zip->SetBaseDir(dest);
    zip->ExtractFiles("*.*", 0x28BF, "");
    std::string text;
    if (dos) {
      EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{
                                {"dir", "<dir>"}, {"dir/sub", "<dir>"}, {"dir/sub/back.txt", "back"},
                                {"top.txt", "top"}}));
      ASSERT_EQ(zip.Failures.size(), 1u);
      EXPECT_EQ(zip.Failures[0].name, "../../evil.txt");
      EXPECT_EQ(zip.Failures[0].nativeError, 19);
      zip->ExtractToString("dir/sub/back.txt", text);
    } else {
      EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"dir\\sub\\back.txt", "back"},
                                                                {"\\top.txt", "top"},
                                                                {"..\\..\\evil.txt", "evil"}}));
      EXPECT_TRUE(zip.Failures.empty());
      zip->ExtractToString("dir\\sub\\back.txt", text);
    }
    EXPECT_EQ(text, "back");
    EXPECT_EQ(Tree(work / "out").size(), Tree(dest).size() + 1) << "written outside the destination";
  }
}

// The stored bytes stay as the writer made them: an update that keeps the items
// leaves their names alone (unzip and Python still read "\"), and one that renames
// writes "/".
TEST(MadeByHost, ADosNameKeepsItsBytesUntilItIsRenamed) {
  ScratchFolder work;
  const std::string archive = work / "a.zip";
  WriteFile(archive, BuildZip({Item("dir\\a.txt", "a"), Item("dir\\b.txt", "b")}));
  {
    TOpenArchive zip(archive);
    zip->SetComment("updated");
    zip->RenameFile("dir/b.txt", "dir/c.txt");
  }
  EXPECT_EQ(PeersComplain(archive), "");
  const std::vector<std::string> listing = PythonListing(archive);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].substr(0, listing[0].find('|')), "dir\\a.txt");
  EXPECT_EQ(listing[1].substr(0, listing[1].find('|')), "dir/c.txt");
}

// A Linux file whose name holds "\" is stored as made on Unix, as zip stores it,
// so that it comes back as one file here and with unzip.
TEST(MadeByHost, ALinuxNameWithABackslashComesBackAsOneFile) {
  ScratchFolder src, work, back, peer;
  src.Write("a\\b.txt", "one file");
  const std::string archive = work / "a.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive(fmCreate);
    z.SetBaseDir(src.Path());
    z.AddFiles("*.*", 0x3F, "");
  }
  TOpenArchive zip(archive);
  zip->SetBaseDir(back.Path());
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_EQ(Tree(back.Path()), (std::map<std::string, std::string>{{"a\\b.txt", "one file"}}));
  ASSERT_EQ(RunCommand("unzip -q " + Quote(archive) + " -d " + Quote(peer.Path())).exitCode, 0);
  EXPECT_EQ(Tree(peer.Path()), (std::map<std::string, std::string>{{"a\\b.txt", "one file"}}));
}
