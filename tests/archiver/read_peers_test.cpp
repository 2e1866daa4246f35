// Archives written by other zip tools open here and list what those tools list:
// Info-ZIP zip (plain, -fz Zip64, -A self-extractor offsets, and prefixed without
// -A), 7-Zip, bsdtar (data descriptors on every item, plain and prefixed) and
// Python's zipfile (comment, forced Zip64, exactly 65,535 entries).
//
// The oracle is Python's zipfile (names, sizes, CRCs and absolute local-header
// offsets), with one correction: a name stored without flag bit 11 is shown as
// Linux users of zip, unzip, 7-Zip and bsdtar see it, as UTF-8 when its bytes are
// valid UTF-8 (Python alone shows such names in code page 437).  unzip -Z1 confirms
// the names.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/ZipArchiver.h"
#include "peer_tools.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"

namespace {

class TFileHost : public TZADirHost {
 public:
  explicit TFileHost(TStream* stream) : FStream(stream) {}
  bool DirIsZipFormat() const override { return true; }
  bool DirOEMFileNames() const override { return true; }
  bool DirOpenCorruptedArchives() const override { return false; }
  const TComponent* DirComponent() const override { return nullptr; }
  TStream* DirArchiveStream() const override { return FStream; }
  TZASpanningMode DirSpanningMode() const override { return TZASpanningMode::smNone; }
  int DirVolumeNumber() const override { return 0; }
  std::string DirSFXStub() const override { return {}; }

 private:
  TStream* FStream;
};

const char* const kPythonListing = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    n = i.filename
    if not i.flag_bits & 0x800:
        try:
            n = n.encode('cp437').decode('utf-8')
        except UnicodeError:
            pass
    print(f"{n}\t{i.file_size}\t{i.compress_size}\t{i.CRC}\t{i.header_offset}")
)";

// What our reader lists, in the oracle's form.
std::string OurListing(const std::string& path) {
  TFileStream stream(path, fmOpenRead | fmShareDenyNone);
  TFileHost host(&stream);
  TZADirManager m(&stream, false, host);
  m.LoadDir();
  std::ostringstream out;
  for (int i = 0; i < m.CDir.Count(); ++i) {
    const TDirItem& item = *m.CDir.GetItemPtr(i);
    const TZAZipCentralDir& cd = item.CentralDir;
    const int64_t size = cd.unCompSize == 0xFFFFFFFF ? item.Zip64ExtInfo().uncompSize : cd.unCompSize;
    const int64_t comp = cd.compSize == 0xFFFFFFFF ? item.Zip64ExtInfo().compSize : cd.compSize;
    const int64_t offset = cd.relOffsetLH == 0xFFFFFFFF ? item.Zip64ExtInfo().relOffsetLH : cd.relOffsetLH;
    out << item.Name << '\t' << size << '\t' << comp << '\t' << cd.crc32 << '\t' << offset << '\n';
  }
  return out.str();
}

std::string Names(const std::string& listing) {
  std::istringstream in(listing);
  std::string line, names;
  while (std::getline(in, line)) names += line.substr(0, line.find('\t')) + '\n';
  return names;
}

// stdout only: unzip warns about prefixed data on stderr.
std::string UnzipNames(const std::string& path) {
  std::string command = "unzip -Z1 '" + path + "' 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

void RunTool(const std::vector<std::string>& argv, const std::string& cwd = {}) {
  const peer::TRunResult r = peer::Run(argv, cwd);
  ASSERT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Output;
}

using peer::Noise;

class ReadPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tmp = new peer::TTempDir("za-read-peers-");
    const std::string src = *Tmp / "src";
    peer::WriteFile(*Tmp / "stub", Noise(777, 7));
    RunTool({"mkdir", "-p", src + "/sub/deeper", src + "/empty dir", src + "/日本"});
    peer::WriteFile(src + "/a.txt", "hello\n");
    peer::WriteFile(src + "/empty.txt", "");
    peer::WriteFile(src + "/.hidden", "dot file");
    peer::WriteFile(src + "/sub/café.txt", std::string(5000, 'c'));
    peer::WriteFile(src + "/日本/名前.txt", "kanji");
    peer::WriteFile(src + "/sub/deeper/big.bin", Noise(300000, 1) + std::string(300000, 'z'));
  }
  static void TearDownTestSuite() {
    delete Tmp;
    Tmp = nullptr;
  }
  void SetUp() override {
    if (!peer::Available("zip") || !peer::Available("python3") || !peer::Available("unzip")) GTEST_SKIP();
    platform::SetCodePages(1252, 437);
  }
  void TearDown() override { platform::SetCodePages(0, 0); }

  static std::string Concat(const std::string& name, const std::string& a, const std::string& b) {
    peer::WriteFile(*Tmp / name, peer::ReadFile(a) + peer::ReadFile(b));
    return *Tmp / name;
  }

  // Our listing must equal the oracle's; our names must equal unzip's.
  static void ExpectSameListing(const std::string& path, const std::string& what) {
    const peer::TRunResult py = peer::Run({"python3", "-c", kPythonListing, path});
    ASSERT_EQ(py.ExitCode, 0) << what << ": " << py.Output;
    std::string ours;
    ASSERT_NO_THROW(ours = OurListing(path)) << what;
    EXPECT_EQ(ours, py.Output) << what;
    EXPECT_EQ(Names(ours), UnzipNames(path)) << what;
  }

  static peer::TTempDir* Tmp;
};
peer::TTempDir* ReadPeers::Tmp = nullptr;

TEST_F(ReadPeers, InfoZip) {
  const std::string plain = *Tmp / "zip.zip";
  const std::string zip64 = *Tmp / "zip64.zip";
  RunTool({"zip", "-q", "-r", plain, "."}, *Tmp / "src");
  RunTool({"zip", "-q", "-r", "-fz", zip64, "."}, *Tmp / "src");
  ExpectSameListing(plain, "zip -r");
  ExpectSameListing(zip64, "zip -fz");
  ExpectSameListing(Concat("prefixed.zip", *Tmp / "stub", plain), "prefixed without -A");
  const std::string sfx = Concat("sfx.zip", *Tmp / "stub", plain);
  RunTool({"zip", "-q", "-A", sfx});
  ExpectSameListing(sfx, "zip -A");
  ExpectSameListing(Concat("prefixed64.zip", *Tmp / "stub", zip64), "zip -fz, prefixed");
}

TEST_F(ReadPeers, SevenZip) {
  if (!peer::Available("7zz")) GTEST_SKIP();
  const std::string path = *Tmp / "7z.zip";
  RunTool({"7zz", "a", "-tzip", "-bd", "-bso0", path, "."}, *Tmp / "src");
  ExpectSameListing(path, "7zz a -tzip");
}

TEST_F(ReadPeers, BsdtarDataDescriptors) {
  if (!peer::Available("bsdtar")) GTEST_SKIP();
  const std::string path = *Tmp / "bsd.zip";
  RunTool({"bsdtar", "--format", "zip", "-cf", path, "src"}, Tmp->Path());
  ExpectSameListing(path, "bsdtar");
  // Every local header there holds zero CRC and sizes, so only the directory's own
  // position can tell how much was put in front.
  ExpectSameListing(Concat("bsd-prefixed.zip", *Tmp / "stub", path), "bsdtar, prefixed");
}

TEST_F(ReadPeers, PythonZipfile) {
  const std::string path = *Tmp / "py.zip";
  const peer::TRunResult r = peer::Run(
      {"python3", "-c",
       "import sys, zipfile\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.comment = b'python comment'\n"
       "    z.writestr('plain.txt', 'x' * 1000)\n"
       "    z.writestr('dir/', '')\n"
       "    with z.open('forced64.bin', 'w', force_zip64=True) as f:\n"
       "        f.write(b'0123456789' * 100)\n"
       "    z.writestr('ünï.txt', 'u')\n",
       path});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ExpectSameListing(path, "python");
}

// Exactly 65,535 entries: Python writes no Zip64 records and 0xFFFF as the count.
TEST_F(ReadPeers, PythonExactly65535Entries) {
  const std::string path = *Tmp / "py65535.zip";
  // One interpreter writes the archive and then lists it.
  const peer::TRunResult py = peer::Run(
      {"python3", "-c",
       std::string("import sys, zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    for i in range(65535): z.writestr('e/%05d' % i, '')\n") +
           kPythonListing,
       path});
  ASSERT_EQ(py.ExitCode, 0) << py.Output.substr(0, 500);
  const std::string bytes = peer::ReadFile(path);
  ASSERT_GT(bytes.size(), 42u);
  EXPECT_NE(bytes.substr(bytes.size() - 42, 4), "PK\x06\x07");  // no Zip64 locator
  EXPECT_EQ(OurListing(path), py.Output);
}

// The archiver's own open road reads the same archives.
TEST_F(ReadPeers, ArchiverOpensThem) {
  const std::string path = *Tmp / "open.zip";
  RunTool({"zip", "-q", "-r", path, "."}, *Tmp / "src");
  const std::string prefixed = Concat("open-prefixed.zip", *Tmp / "stub", path);
  for (const std::string& p : {path, prefixed}) {
    TZipArchiver z(nullptr);
    z.SetFileName(p);
    ASSERT_NO_THROW(z.OpenArchive(fmOpenRead | fmShareDenyNone)) << p;
    EXPECT_EQ(z.FileCount(), 6) << p;
    z.CloseArchive();
  }
}

}  // namespace
