// The desktop tool's packing run, end to end: a tree with nested and empty folders,
// empty files, dot-files, a read-only file, a file of several compression chunks,
// Latin and CJK names, packed exactly as the tool packs it, then checked by every
// peer (Info-ZIP unzip, 7-Zip, bsdtar, Python's zipfile) down to the bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"
#include "platform/CodePages.h"

namespace {

namespace fs = std::filesystem;

// Lists an archive as Python's zipfile sees it, one line per entry:
//   name \t size \t flags \t method \t create_version \t extract_version \t external_attr
// and last "TESTZIP <result>".
const char* kPythonLister = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print("%s\t%d\t%d\t%d\t%d\t%d\t%d" % (i.filename, i.file_size, i.flag_bits, i.compress_type,
          i.create_version, i.extract_version, i.external_attr))
print("TESTZIP %s" % z.testzip())
)PY";

// Extracts every entry with Python into a folder.
const char* kPythonExtract = R"PY(
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
)PY";

struct TEntry {
  int64_t Size = 0;
  int Flags = 0;
  int Method = 0;
  int CreateVersion = 0;
  int ExtractVersion = 0;
  uint32_t ExternalAttr = 0;
};

std::map<std::string, TEntry> PythonList(const std::string& Archive, std::string& TestZip) {
  const peer::TRunResult r = peer::Run({peer::Python(), "-c", kPythonLister, Archive});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::map<std::string, TEntry> entries;
  std::istringstream in(r.Output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TESTZIP ", 0) == 0) {
      TestZip = line.substr(8);
      continue;
    }
    std::istringstream fields(line);
    std::string name, v;
    std::getline(fields, name, '\t');
    TEntry e;
    std::getline(fields, v, '\t'); e.Size = std::stoll(v);
    std::getline(fields, v, '\t'); e.Flags = std::stoi(v);
    std::getline(fields, v, '\t'); e.Method = std::stoi(v);
    std::getline(fields, v, '\t'); e.CreateVersion = std::stoi(v);
    std::getline(fields, v, '\t'); e.ExtractVersion = std::stoi(v);
    std::getline(fields, v, '\t'); e.ExternalAttr = static_cast<uint32_t>(std::stoul(v));
    entries[name] = e;
  }
  return entries;
}

std::string MixedBytes(size_t Size, unsigned Seed) {
  std::mt19937 rng(Seed);
  std::string out;
  out.reserve(Size);
  while (out.size() < Size) {
    // Alternate text-like and random runs so both deflate paths get work.
    const size_t run = 1000 + rng() % 30000;
    if (rng() % 2) {
      for (size_t i = 0; i < run && out.size() < Size; ++i) out += static_cast<char>('a' + rng() % 16);
    } else {
      for (size_t i = 0; i < run && out.size() < Size; ++i) out += static_cast<char>(rng());
    }
  }
  return out;
}

// The tree every test here packs.  Returns stored name -> content for files and
// "" for folders (stored names end in "/").
std::map<std::string, std::string> MakeTree(const std::string& Root) {
  std::map<std::string, std::string> expect;
  auto file = [&](const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(Root + "/" + rel).parent_path());
    peer::WriteFile(Root + "/" + rel, bytes);
    expect[rel] = bytes;
  };
  auto folder = [&](const std::string& rel) {
    fs::create_directories(Root + "/" + rel);
    expect[rel + "/"] = "";
  };
  file("readme.txt", "hello, world\n");
  file("empty.dat", "");
  folder("sub");
  folder("sub/deeper");
  file("sub/deeper/notes.txt", std::string(5000, 'n') + "end\n");
  file("sub/random.bin", MixedBytes(70000, 2));
  folder("emptyfolder");
  file(".profile", "dot file\n");
  folder(".config");
  file(".config/settings.ini", "[a]\nb=1\n");
  file("big.bin", MixedBytes(3 * 1024 * 1024 + 12345, 7));  // several 512 KiB chunks
  file("caf\xC3\xA9.txt", "latin name\n");                   // café: OEM 437 holds it
  folder("\xC3\x9C" "ber");                                  // Über
  file("\xC3\x9C" "ber/ni\xC3\xB1o.txt", "nino\n");          // Über/niño.txt
  folder("\xE4\xB8\xAD\xE6\x96\x87");                        // 中文
  file("\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87\xE4\xBB\xB6.txt", "cjk\n");  // 中文/文件.txt
  file("Case.txt", "upper\n");
  file("case.txt", "lower\n");
  file("readonly.txt", "do not touch\n");
  ::chmod((Root + "/readonly.txt").c_str(), 0444);
  return expect;
}

// The tool's calls, exactly.
void PackLikeTheTool(const std::string& Folder, const std::string& Archive) {
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.OpenArchive(0xFF00);
  z.SetBaseDir(Folder);
  z.AddFiles("*.*", 10431, "");
  z.CloseArchive();
}

// Every name, OEM-stored Latin and UTF-8 alike, reaches the peer's disk exactly:
// names that are not plain ASCII carry a Unicode Path block, which unzip and 7-Zip
// take over the stored bytes.
void ExpectSameFiles(const std::map<std::string, std::string>& Expect, const std::string& Dir,
                     const std::string& Peer) {
  for (const auto& [name, bytes] : Expect) {
    if (name.back() == '/') {
      EXPECT_TRUE(fs::is_directory(Dir + "/" + name)) << Peer << ": " << name;
      continue;
    }
    EXPECT_EQ(peer::ReadFile(Dir + "/" + name), bytes) << Peer << ": " << name;
  }
}

class ToolRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "7zz", "bsdtar", "zipinfo"})
      if (!peer::Available(tool)) GTEST_SKIP() << tool << " not installed";
    platform::SetCodePages(1252, 437);
    Tree = Tmp / "tree";
    fs::create_directories(Tree);
    Expect = MakeTree(Tree);
  }
  void TearDown() override { platform::SetCodePages(0, 0); }

  peer::TTempDir Tmp;
  std::string Tree;
  std::map<std::string, std::string> Expect;
};

TEST_F(ToolRoad, PeersAcceptTheArchiveAndExtractTheSameBytes) {
  const std::string archive = Tmp / "tree [x].zip";
  PackLikeTheTool(Tree, archive);

  const std::vector<std::vector<std::string>> checks = {
      {"unzip", "-tq", archive},
      {"7zz", "t", archive},
      {"bsdtar", "-tf", archive},
  };
  for (const auto& argv : checks) {
    const peer::TRunResult r = peer::Run(argv);
    EXPECT_EQ(r.ExitCode, 0) << argv[0] << ":\n" << r.Output;
  }

  std::string testzip;
  const auto entries = PythonList(archive, testzip);
  EXPECT_EQ(testzip, "None");
  ASSERT_EQ(entries.size(), Expect.size());
  for (const auto& [name, bytes] : Expect) {
    auto it = entries.find(name);
    ASSERT_NE(it, entries.end()) << name;
    EXPECT_EQ(it->second.Size, static_cast<int64_t>(bytes.size())) << name;
  }

  const std::string pyOut = Tmp / "py";
  ASSERT_EQ(peer::Run({peer::Python(), "-c", kPythonExtract, archive, pyOut}).ExitCode, 0);
  ExpectSameFiles(Expect, pyOut, "python");

  const std::string szOut = Tmp / "7z";
  const peer::TRunResult sz = peer::Run({"7zz", "x", "-y", "-o" + szOut, archive});
  ASSERT_EQ(sz.ExitCode, 0) << sz.Output;
  ExpectSameFiles(Expect, szOut, "7zz");

  const std::string uzOut = Tmp / "unzip";
  const peer::TRunResult uz = peer::Run({"env", "LC_ALL=C.UTF-8", "unzip", "-q", archive, "-d", uzOut});
  ASSERT_EQ(uz.ExitCode, 0) << uz.Output;
  ExpectSameFiles(Expect, uzOut, "unzip");
}

TEST_F(ToolRoad, HeaderFieldsGiveMethodFlagsAndAttributesByKind) {
  const std::string archive = Tmp / "fields.zip";
  PackLikeTheTool(Tree, archive);
  std::string testzip;
  const auto entries = PythonList(archive, testzip);

  struct TRow {
    std::string Name;
    int Method;
    int Flags;
    uint32_t Attr;
  };
  const std::vector<TRow> rows = {
      {"readme.txt", 8, 0, 0x20},
      {"empty.dat", 0, 0, 0x20},                        // empty files are stored
      {"sub/", 0, 2, 0x10},                             // folders: stored, flag word 2
      {".profile", 8, 0, 0x22},                         // dot-file: hidden
      {".config/", 0, 2, 0x12},
      {"readonly.txt", 8, 0, 0x21},                     // read-only bit kept
      {"caf\xC3\xA9.txt", 8, 0, 0x20},                  // OEM name, no bit 11
      {"\xE4\xB8\xAD\xE6\x96\x87/", 0, 2 | 0x800, 0x10},  // CJK: UTF-8 with bit 11
      {"\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87\xE4\xBB\xB6.txt", 8, 0x800, 0x20},
  };
  for (const TRow& row : rows) {
    auto it = entries.find(row.Name);
    ASSERT_NE(it, entries.end()) << row.Name;
    EXPECT_EQ(it->second.Method, row.Method) << row.Name;
    EXPECT_EQ(it->second.Flags, row.Flags) << row.Name;
    EXPECT_EQ(it->second.ExternalAttr, row.Attr) << row.Name;
    EXPECT_EQ(it->second.CreateVersion, 20) << row.Name;
    EXPECT_EQ(it->second.ExtractVersion, 20) << row.Name;
  }
  // zipinfo reads the local headers too: no data descriptors.
  const peer::TRunResult zi = peer::Run({"zipinfo", "-v", archive});
  EXPECT_EQ(zi.ExitCode, 0) << zi.Output;
  EXPECT_EQ(zi.Output.find("extended local header: yes"), std::string::npos);
  EXPECT_NE(zi.Output.find("There is no file comment."), std::string::npos);
}

TEST_F(ToolRoad, ArchiveInsideThePackedFolderIsLeftOut) {
  // The archive lies in the folder it packs, reached through a link too.
  const std::string archive = Tree + "/self.zip";
  fs::create_symlink(archive, Tree + "/self-link.zip");
  PackLikeTheTool(Tree, archive);
  std::string testzip;
  const auto entries = PythonList(archive, testzip);
  EXPECT_EQ(testzip, "None");
  EXPECT_EQ(entries.count("self.zip"), 0u);
  EXPECT_EQ(entries.count("self-link.zip"), 0u);
  EXPECT_EQ(entries.size(), Expect.size());
}

}  // namespace
