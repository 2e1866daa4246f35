// Archives this archiver writes, for a table of source trees and of the options
// that change what lands in the file (levels, store-path modes, items from memory,
// appending, replacing, deleting, renaming, comments, Zip64, Unicode-name
// extras), checked by every other zip tool: `unzip -t`, `7zz t`, `bsdtar -tf`,
// Python's zipfile (testzip, names as it decodes them, sizes, bytes, header
// fields), the bytes `unzip -p` gives, the bytes bsdtar gives when it can only
// stream the local headers, and our own reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"
#include "platform/CodePages.h"

namespace {

using peer::LinesOnlyIn;
using peer::LongCjkName;
using peer::Noise;
using peer::PutFile;

namespace fs = std::filesystem;

// One Python run per archive checks everything zipfile can see and prints one
// line per problem (nothing when the archive is right).
//   argv: archive, manifest, archive comment in hex, the page of names without bit 11
//         as a Python codec, the host byte of "version made by"
//   manifest lines: kind(F/D) \t name \t source file ("" for folders) \t read-only(0/1)
//                   \t method \t 1 when the item's time is the source file's
// Names without bit 11 are in the OEM page; zipfile reads them as cp437.
const char* const kPythonChecker = R"PY(
import os, struct, subprocess, sys, time, zipfile
arc, manifest, comment, oem = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3]), sys.argv[4]
host = int(sys.argv[5])
out = []
def bad(*a): out.append(' '.join(str(x) for x in a))
def encode(n):
    # Python's GBK lacks the euro sign that code page 936 has at 0x80.
    if oem != 'gbk': return n.encode(oem)
    return b''.join(b'\x80' if c == '\u20ac' else c.encode('gbk') for c in n)
def decode(b):
    if oem != 'gbk': return b.decode(oem)
    out, k = '', 0
    while k < len(b):
        step = 1 if b[k] <= 0x80 else 2
        out += '\u20ac' if b[k] == 0x80 else b[k:k + step].decode('gbk')
        k += step
    return out
def name_of(i):
    return i.filename if i.flag_bits & 0x800 else decode(i.filename.encode('cp437'))
def needs_utf8(n):
    try:
        b = encode(n)
    except UnicodeError:
        return True
    try:
        return max(b) >= 0x80 and b.decode('utf-8') is not None
    except UnicodeError:
        return False
exp = {}
for line in open(manifest, 'rb').read().decode('utf-8').split('\n'):
    if line:
        kind, name, src, ro, method, timed = line.split('\t')
        exp[name] = (kind == 'D', src, ro == '1', int(method), timed == '1')
raw = open(arc, 'rb').read()
z = zipfile.ZipFile(arc)
r = z.testzip()
if r is not None: bad('testzip fails at', r)
if z.comment != comment: bad('archive comment', z.comment)
infos = z.infolist()
names = [name_of(i) for i in infos]
for n in sorted(set(n for n in names if names.count(n) > 1)): bad('duplicate', n)
for n in sorted(set(exp) - set(names)): bad('missing', n)
for n in sorted(set(names) - set(exp)): bad('unexpected', n)
data = {}
spans = []
for i in infos:
    n = name_of(i)
    if n not in exp: continue
    is_dir, src, ro, method, timed = exp[n]
    data[n] = b'' if is_dir else open(src, 'rb').read()
    if bool(i.flag_bits & 0x800) != needs_utf8(n): bad(n, 'flag bit 11', i.flag_bits)
    # A "\" that is part of a Linux name is kept so only by an entry made on Unix,
    # which carries a Unix mode; on a DOS-family host it would separate folders.
    unix = '\\' in n
    if i.create_system != (3 if unix else host): bad(n, 'host byte', i.create_system)
    if bool(i.external_attr >> 16) != unix: bad(n, 'external attr high word', hex(i.external_attr))
    if unix and bool(i.external_attr >> 16 & 0o200) == ro: bad(n, 'unix write bit', hex(i.external_attr))
    if i.file_size != len(data[n]): bad(n, 'size', i.file_size, len(data[n]))
    if not is_dir and z.read(i) != data[n]: bad(n, 'bytes differ')
    if i.compress_type != method: bad(n, 'method', i.compress_type, 'expected', method)
    if bool(i.external_attr & 0x10) != is_dir: bad(n, 'folder bit', hex(i.external_attr))
    if bool(i.external_attr & 0x01) != ro: bad(n, 'read-only bit', hex(i.external_attr))
    if n.endswith('/') != is_dir: bad(n, 'trailing slash')
    # DOS times count local time in two-second steps.
    if timed and abs(time.mktime(i.date_time + (0, 0, -1)) - os.stat(src).st_mtime) > 2:
        bad(n, 'time', i.date_time)
    off = i.header_offset
    sig, ver, flags, meth, tm, dt, crc, csize, usize, nlen, xlen = struct.unpack_from('<IHHHHHIIIHH', raw, off)
    stored = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
    if sig != 0x04034b50: bad(n, 'local signature', hex(sig))
    if raw[off + 30:off + 30 + nlen] != stored: bad(n, 'local name', raw[off + 30:off + 30 + nlen])
    if flags != i.flag_bits: bad(n, 'local flags', flags, 'central', i.flag_bits)
    if meth != i.compress_type: bad(n, 'local method', meth)
    if (tm, dt) != ((i.date_time[3] << 11) | (i.date_time[4] << 5) | (i.date_time[5] // 2),
                    ((i.date_time[0] - 1980) << 9) | (i.date_time[1] << 5) | i.date_time[2]):
        bad(n, 'local time differs from the central one')
    if not flags & 8:
        if crc != i.CRC: bad(n, 'local crc')
        if csize != 0xFFFFFFFF and csize != i.compress_size: bad(n, 'local compressed size', csize)
        if usize != 0xFFFFFFFF and usize != i.file_size: bad(n, 'local size', usize)
    spans.append((off, off + 30 + nlen + xlen + i.compress_size, n))
spans.sort()
for a, b in zip(spans, spans[1:]):
    if a[1] > b[0]: bad('overlapping items', a[2], b[2])
if spans and spans[-1][1] > z.start_dir: bad('item data runs into the directory', spans[-1][2])
files = [name_of(i) for i in infos if name_of(i) in exp and not exp[name_of(i)][0]]
p = subprocess.run(['unzip', '-p', arc], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if p.stdout != b''.join(data[n] for n in files): bad('unzip -p bytes differ', p.returncode, p.stderr[:300])
# Through a pipe bsdtar cannot seek to the directory: it reads the local headers alone.
physical = [s[2] for s in spans if not exp[s[2]][0]]
with open(arc, 'rb') as f:
    p = subprocess.run(['bsdtar', '-xOf', '-'], stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if p.returncode != 0 or p.stdout != b''.join(data[n] for n in physical):
    bad('bsdtar streaming', p.returncode, p.stderr[:300])
print('\n'.join(out))
)PY";

// ------------------------------------------------------------------ expected entries

struct TExpected {
  bool Folder = false;
  std::string Source;  // file whose bytes the item must hold; a folder's own path
  bool ReadOnly = false;
  int Method = 8;
  bool Timed = false;  // the item's time must be the source file's
};
using TExpectedMap = std::map<std::string, TExpected>;  // stored name -> entry

struct TWalkEntry {
  std::string Rel;  // "/" separators, no trailing "/"
  std::string Path;
  bool Folder;
  bool ReadOnly;
  bool Empty;
};

std::vector<TWalkEntry> Walk(const std::string& Root) {
  std::vector<TWalkEntry> out;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    out.push_back({fs::relative(e.path(), Root).string(), e.path().string(), S_ISDIR(st.st_mode),
                   (st.st_mode & S_IWUSR) == 0, !S_ISDIR(st.st_mode) && st.st_size == 0});
  }
  return out;
}

std::string BaseName(const std::string& Rel) { return Rel.substr(Rel.rfind('/') + 1); }

// What AddFiles("*.*", 10431, "") of Root must store, with NameOf giving the
// stored name of a relative path.
TExpectedMap ExpectTree(const std::string& Root, bool StoredOnly,
                        const std::function<std::string(const TWalkEntry&)>& NameOf) {
  TExpectedMap out;
  for (const TWalkEntry& e : Walk(Root)) {
    TExpected x;
    x.Folder = e.Folder;
    x.Source = e.Path;
    x.ReadOnly = e.ReadOnly;
    x.Method = e.Folder || e.Empty || StoredOnly ? 0 : 8;
    x.Timed = true;
    out[NameOf(e) + (e.Folder ? "/" : "")] = x;
  }
  return out;
}

TExpectedMap ExpectRelative(const std::string& Root, bool StoredOnly = false) {
  return ExpectTree(Root, StoredOnly, [](const TWalkEntry& e) { return e.Rel; });
}

std::string SetDifference(const std::set<std::string>& A, const std::set<std::string>& B) {
  std::string out;
  for (const std::string& s : A)
    if (!B.count(s)) out += s + "\n";
  return out;
}

std::string Slashed(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\\', '/');
  return Text;
}

std::string Hex(const std::string& Bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : Bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// ------------------------------------------------------------------ source trees

// Shapes: nesting, empty files and folders, dot-files, read-only, 0 and 1 byte,
// several compression chunks of noise and of text.
void MakeShapesTree(const std::string& Root) {
  PutFile(Root, "top.txt", "top of the tree\n");
  PutFile(Root, "zero.bin", "");
  PutFile(Root, "one.bin", "1");
  PutFile(Root, ".dotfile", "hidden\n");
  PutFile(Root, ".dotdir/inner.txt", "inside a hidden folder\n");
  fs::create_directories(Root + "/empty folder");
  PutFile(Root, "nested/a/b/c/leaf.txt", "leaf\n");
  fs::create_directories(Root + "/nested/a/empty");
  PutFile(Root, "readonly.txt", "read only\n");
  ::chmod((Root + "/readonly.txt").c_str(), 0444);
  PutFile(Root, "noise.bin", Noise(2'600'000, 11));
  std::string text;
  while (text.size() < 3'200'000) text += "line " + std::to_string(text.size() % 977) + " of a compressible file\n";
  PutFile(Root, "text.log", text);
}

// Names: characters that mean something elsewhere, Latin names the OEM page holds
// (café), one it does not (€), Greek only the OEM page holds (Ω), CJK, the longest
// CJK name and a path far deeper than 260 bytes.
void MakeNamesTree(const std::string& Root) {
  PutFile(Root, "with space.txt", "space\n");
  PutFile(Root, "colon:name.txt", "colon\n");
  PutFile(Root, "back\\slash.txt", "backslash\n");
  PutFile(Root, "hash#1.txt", "hash\n");
  PutFile(Root, "caf\xC3\xA9.txt", "latin\n");
  PutFile(Root, "\xE2\x82\xAC" "uro.txt", "euro\n");
  PutFile(Root, "\xCE\xA9mega.txt", "omega\n");
  // Names whose bytes in the OEM page happen to be UTF-8 too: "ßéé" in 437
  // (E1 82 82), "谢谢" in 936 (D0 BB D0 BB).
  PutFile(Root, "\xC3\x9F\xC3\xA9\xC3\xA9.txt", "sharp s\n");
  PutFile(Root, "\xE8\xB0\xA2\xE8\xB0\xA2.txt", "thanks\n");
  PutFile(Root, "\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87\xE4\xBB\xB6.txt", "cjk\n");
  PutFile(Root, "\xE4\xB8\xAD\xE6\x96\x87/" + LongCjkName(), "long cjk name\n");
  std::string deep = "deep";  // 280 bytes and more below it
  for (int i = 10; i < 80; ++i) deep += "/d" + std::to_string(i);
  PutFile(Root, deep + "/bottom.txt", "bottom\n");
}

// ------------------------------------------------------------------ the suite

class InteropWrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tmp = new peer::TTempDir("za-interop-w-");
    MakeShapesTree(Shapes());
    MakeNamesTree(Names());
  }
  static void TearDownTestSuite() {
    delete Tmp;
    Tmp = nullptr;
  }
  void SetUp() override {
    for (const char* tool : {"unzip", "7zz", "bsdtar"})
      if (!peer::Available(tool)) GTEST_SKIP() << tool << " not installed";
    platform::SetCodePages(1252, 437);
  }
  void TearDown() override {
    platform::SetCodePages(0, 0);
    platform::SetTextCodePage(0);
  }

  static std::string Shapes() { return *Tmp / "shapes"; }
  static std::string Names() { return *Tmp / "names"; }
  std::string Archive(const std::string& Name) const { return Work / Name; }

  // A file of this test holding Bytes, for manifest entries of items from memory.
  std::string Keep(const std::string& Name, const std::string& Bytes) const {
    const std::string path = Work / ("expected-" + Name);
    peer::WriteFile(path, Bytes);
    return path;
  }

  // Every check of the file comment; the archive is then opened by our reader too.
  void ExpectPeersAgree(const std::string& Path, const TExpectedMap& Expect,
                        const std::string& Comment = "",
                        const std::function<void(TZipArchiver&)>& ConfigureReader = {}) const {
    SCOPED_TRACE(Path);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"unzip", "-tq", Path}, {"7zz", "t", "-bd", Path}}) {
      const peer::TRunResult r = peer::Run(argv);
      // unzip calls an archive without items a warning (exit code 1).
      const bool emptyWarning = Expect.empty() && argv[0] == "unzip" && r.ExitCode == 1 &&
                                r.Output.find("zipfile is empty") != std::string::npos;
      EXPECT_TRUE(r.ExitCode == 0 || emptyWarning) << argv[0] << ":\n" << r.Output;
    }
    // bsdtar reads names without bit 11 in the page it is told (the OEM page, as
    // they are written), and may take "\\" for a separator in names made on a
    // DOS-family host, as those systems do.
    const peer::TRunResult listed =
        peer::Run({"bsdtar", "-tf", Path, "--options", "zip:hdrcharset=" + OemCharset});
    EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    std::string expectedListing;
    for (const auto& entry : Expect) expectedListing += entry.first + "\n";
    // (bsdtar prints a "\\" it keeps as "\\\\".)
    std::string bsdtarNames = listed.Output;
    for (size_t at; (at = bsdtarNames.find("\\\\")) != std::string::npos;) bsdtarNames.erase(at, 1);
    bsdtarNames = Slashed(bsdtarNames);
    expectedListing = Slashed(expectedListing);
    EXPECT_EQ(LinesOnlyIn(bsdtarNames, expectedListing), "") << "listed by bsdtar only";
    EXPECT_EQ(LinesOnlyIn(expectedListing, bsdtarNames), "") << "not listed by bsdtar";

    std::string manifest;
    for (const auto& [name, e] : Expect)
      manifest += std::string(e.Folder ? "D" : "F") + "\t" + name + "\t" + e.Source + "\t" +
                  (e.ReadOnly ? "1" : "0") + "\t" + std::to_string(e.Method) + "\t" +
                  (e.Timed ? "1" : "0") + "\n";
    const std::string manifestPath = Work / "manifest.txt";
    peer::WriteFile(manifestPath, manifest);
    const peer::TRunResult py =
        peer::Run({peer::Python(), "-c", kPythonChecker, Path, manifestPath, Hex(Comment), OemCodec,
                   std::to_string(HostByte)});
    EXPECT_EQ(py.ExitCode, 0) << py.Output;
    EXPECT_EQ(py.Output, "\n") << "python found:\n" << py.Output;

    ExpectOurReaderAgrees(Path, Expect, ConfigureReader);
  }

  static void ExpectOurReaderAgrees(const std::string& Path, const TExpectedMap& Expect,
                                    const std::function<void(TZipArchiver&)>& Configure) {
    TZipArchiver z(nullptr);
    if (Configure) Configure(z);
    std::vector<std::string> failures;
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation,
                                 int native, int, const std::string&, TZAAction& action) {
      failures.push_back(name + " (" + std::to_string(native) + ")");
      action = fxaIgnore;
    };
    z.SetFileName(Path);
    ASSERT_NO_THROW(z.OpenArchive(fmOpenRead | fmShareDenyNone));
    std::set<std::string> ours;
    TZAArchiveItem f;
    for (bool more = z.FindFirst("*.*", f, 0x28BF, ""); more; more = z.FindNext(f))
      ours.insert(f.StoredPath + f.FileName + ((f.ExternalFileAttributes & 0x10) ? "/" : ""));
    std::set<std::string> expected;
    for (const auto& entry : Expect) expected.insert(entry.first);
    EXPECT_EQ(SetDifference(ours, expected), "") << "listed by our reader only";
    EXPECT_EQ(SetDifference(expected, ours), "") << "not listed by our reader";
    z.TestFiles("*.*", 0x28BF, "");
    EXPECT_TRUE(failures.empty()) << failures.front();

    // And back to disk: the same names, the same bytes, nothing else.
    peer::TTempDir dest("za-interop-x-");
    z.SetBaseDir(dest.Path());
    z.ExtractFiles("*.*", 0x28BF, "");
    EXPECT_TRUE(failures.empty()) << failures.front();
    z.CloseArchive();
    std::set<std::string> onDisk;
    for (const TWalkEntry& e : Walk(dest.Path())) onDisk.insert(e.Rel + (e.Folder ? "/" : ""));
    for (const auto& [name, e] : Expect) {
      // Folders that hold items appear on disk whether or not they are items.
      for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
           slash = name.find('/', slash + 1))
        expected.insert(name.substr(0, slash + 1));
      if (e.Folder) continue;
      EXPECT_EQ(peer::ReadFile(dest / name), peer::ReadFile(e.Source)) << name;
      struct stat got{}, source{};
      if (::stat((dest / name).c_str(), &got) != 0 || ::stat(e.Source.c_str(), &source) != 0) continue;
      EXPECT_EQ((got.st_mode & S_IWUSR) == 0, e.ReadOnly) << name;
      if (e.Timed) {
        EXPECT_LE(std::abs(got.st_mtime - source.st_mtime), 2) << name;
      }
    }
    EXPECT_EQ(SetDifference(onDisk, expected), "") << "extracted by our reader only";
    EXPECT_EQ(SetDifference(expected, onDisk), "") << "not extracted by our reader";
  }

  static peer::TTempDir* Tmp;
  peer::TTempDir Work{"za-interop-case-"};
  // The OEM page names without bit 11 are in, for Python and for bsdtar.
  std::string OemCodec = "cp437";
  std::string OemCharset = "CP437";
  // "Version made by" says MS-DOS for OEM names, NTFS for ANSI ones.
  int HostByte = 0;
};
peer::TTempDir* InteropWrite::Tmp = nullptr;

// Packs Root whole, the tool's way, after Configure has set the options.
void Pack(const std::string& Archive, const std::string& Root,
          const std::function<void(TZipArchiver&)>& Configure = {}) {
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.OpenArchive(0xFF00);
  if (Configure) Configure(z);
  z.SetBaseDir(Root);
  z.AddFiles("*.*", 0x28BF, "");
  z.CloseArchive();
}

// ------------------------------------------------------------------ levels

struct TLevelCase {
  const char* Label;
  std::function<void(TZipArchiver&)> Configure;
  bool StoredOnly;
};

TEST_F(InteropWrite, EveryLevelAndModeOnBothTrees) {
  const std::vector<TLevelCase> cases = {
      {"mode 0", [](TZipArchiver& z) { z.SetCompressionMode(0); }, true},
      {"default (mode 1)", {}, false},
      {"level normal (6)", [](TZipArchiver& z) { z.SetCompressionLevel(clNormal); }, false},
      {"mode 9", [](TZipArchiver& z) { z.SetCompressionMode(9); }, false},
  };
  std::vector<int64_t> textSizes;  // the compressible file, packed at each level
  for (const TLevelCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string shapes = Archive(std::string("shapes ") + c.Label + ".zip");
    Pack(shapes, Shapes(), c.Configure);
    ExpectPeersAgree(shapes, ExpectRelative(Shapes(), c.StoredOnly));
    TZipArchiver z(nullptr);
    z.SetFileName(shapes);
    z.OpenArchive(fmOpenRead | fmShareDenyNone);
    TZAArchiveItem f;
    ASSERT_TRUE(z.FindFirst("text.log", f, 0x28BF, ""));
    textSizes.push_back(f.CompressedSize);
  }
  // Each level really is the zlib level it names.
  EXPECT_GT(textSizes[0], textSizes[1]);
  EXPECT_GT(textSizes[1], textSizes[2]);
  EXPECT_GE(textSizes[2], textSizes[3]);
  const std::string names = Archive("names.zip");
  Pack(names, Names());
  ExpectPeersAgree(names, ExpectRelative(Names()));
}

// A Chinese system: ANSI and OEM page 936 (GBK), CJK names without bit 11.
TEST_F(InteropWrite, ChineseCodePages) {
  platform::SetCodePages(936, 936);
  OemCodec = "gbk";
  OemCharset = "CP936";
  const std::string path = Archive("chinese.zip");
  Pack(path, Names());
  ExpectPeersAgree(path, ExpectRelative(Names()));
}

// OEMFileNames off: names go in the ANSI page (1252 holds "€", 437 does not).
TEST_F(InteropWrite, AnsiNamesWhenOemFileNamesIsOff) {
  OemCodec = "cp1252";
  OemCharset = "CP1252";
  HostByte = 11;
  const std::string path = Archive("ansi.zip");
  TExpectedMap expect = ExpectRelative(Names());
  Pack(path, Names(), [](TZipArchiver& z) { z.Options().SetOEMFileNames(false); });
  ExpectPeersAgree(path, expect, "", [](TZipArchiver& z) { z.Options().SetOEMFileNames(false); });
}

TEST_F(InteropWrite, NoCompressionMasksStoreTheirFiles) {
  const std::string path = Archive("nocompress.zip");
  Pack(path, Shapes(), [](TZipArchiver& z) { z.SetNoCompressionMasks({"*.bin", "*.log"}); });
  TExpectedMap expect = ExpectRelative(Shapes());
  for (auto& [name, e] : expect)
    if (name.ends_with(".bin") || name.ends_with(".log")) e.Method = 0;
  ExpectPeersAgree(path, expect);
}

// ------------------------------------------------------------------ stored paths

TEST_F(InteropWrite, StorePathModes) {
  const std::string noPath = Archive("nopath.zip");
  Pack(noPath, Names(), [](TZipArchiver& z) { z.Options().SetStorePath(spNoPath); });
  ExpectPeersAgree(noPath, ExpectTree(Names(), false, [](const TWalkEntry& e) { return BaseName(e.Rel); }));

  const std::string absolute = fs::canonical(Names()).string().substr(1) + "/";
  for (const TZAStorePathMode mode : {spFullPath, spFullPathWithDrive}) {
    const std::string full = Archive("fullpath" + std::to_string(mode) + ".zip");
    Pack(full, Names(), [mode](TZipArchiver& z) { z.Options().SetStorePath(mode); });
    ExpectPeersAgree(full, ExpectTree(Names(), false, [&](const TWalkEntry& e) { return absolute + e.Rel; }));
  }
}

// ------------------------------------------------------------------ items from memory

TEST_F(InteropWrite, ItemsFromStringsAndBuffers) {
  const std::string path = Archive("memory.zip");
  const std::string binary = Noise(70'000, 3) + std::string(1000, '\0');
  TExpectedMap expect;
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    // Under a UTF-8 locale text is stored as it stands, whatever the names' pages.
    platform::SetTextCodePage(65001);
    z.AddFromString("mem/na\xC3\xAFve.txt", "na\xC3\xAFve \xE2\x82\xAC" "5 \xE4\xB8\xAD");
    expect["mem/na\xC3\xAFve.txt"] = {false, Keep("naive", "na\xC3\xAFve \xE2\x82\xAC" "5 \xE4\xB8\xAD"), false, 8};
    z.AddFromBuffer("mem/\xE4\xBA\x8C\xE8\xBF\x9B\xE5\x88\xB6.dat", binary.data(),
                    static_cast<int64_t>(binary.size()));
    expect["mem/\xE4\xBA\x8C\xE8\xBF\x9B\xE5\x88\xB6.dat"] = {false, Keep("binary", binary), false, 8};
    z.AddFromBuffer("mem/empty.bin", "", 0);
    expect["mem/empty.bin"] = {false, Keep("empty", ""), false, 0};
    z.AddFromBuffer("mem/ro.txt", "r", 1, 0x21);
    expect["mem/ro.txt"] = {false, Keep("ro", "r"), true, 8};
    // "\" separates folders in names given from memory.
    z.AddFromString("mem\\sub\\one.txt", "1");
    expect["mem/sub/one.txt"] = {false, Keep("one", "1"), false, 8};
    z.AddFromString("mem/folder", "", 0x10);
    expect["mem/folder/"] = {true, "", false, 0};
    z.CloseArchive();
  }
  ExpectPeersAgree(path, expect);
}

// ------------------------------------------------------------------ changing archives

TEST_F(InteropWrite, AppendingAndReplacing) {
  const std::string path = Archive("append.zip");
  Pack(path, Names());
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.SetBaseDir(Shapes());
    z.AddFiles("*.*", 0x28BF, "");
    z.CloseArchive();
  }
  TExpectedMap expect = ExpectRelative(Names());
  expect.merge(ExpectRelative(Shapes()));
  ExpectPeersAgree(path, expect);

  // The same tree again, one file changed and one new: replaced, not doubled.
  const std::string tree = Work / "tree";
  PutFile(tree, "a.txt", "first version\n");
  PutFile(tree, "sub/b.txt", std::string(20000, 'b'));
  const std::string again = Archive("replace.zip");
  Pack(again, tree);
  PutFile(tree, "a.txt", "second, longer version of the file\n" + std::string(5000, 'a'));
  PutFile(tree, "sub/c.txt", "new\n");
  {
    TZipArchiver z(nullptr);
    z.SetFileName(again);
    z.OpenArchive();
    z.SetBaseDir(tree);
    z.AddFiles("*.*", 0x28BF, "");
    z.CloseArchive();
  }
  ExpectPeersAgree(again, ExpectRelative(tree));

  // Refreshed from disk: the changed file, and only it, gets its new bytes.
  PutFile(tree, "sub/b.txt", std::string(30000, 'B'));
  const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 60, 0}};
  ::utimensat(AT_FDCWD, (tree + "/sub/b.txt").c_str(), later, 0);
  {
    TZipArchiver z(nullptr);
    z.SetFileName(again);
    z.OpenArchive();
    z.SetBaseDir(tree);
    z.UpdateFiles("*.*", 0x28BF, "");
    z.CloseArchive();
  }
  ExpectPeersAgree(again, ExpectRelative(tree));
}

TEST_F(InteropWrite, EmptyArchiveThenAppended) {
  const std::string path = Archive("empty.zip");
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    z.CloseArchive();
  }
  EXPECT_EQ(peer::ReadFile(path).size(), 22u);
  ExpectPeersAgree(path, {}, "");
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.SetBaseDir(Names());
    z.AddFiles("*.*", 0x28BF, "");
    z.CloseArchive();
  }
  ExpectPeersAgree(path, ExpectRelative(Names()));
}

// An archive built in memory and written out, and one built on a caller's stream.
TEST_F(InteropWrite, ArchivesInMemoryAndOnStreams) {
  const std::string memory = Archive("in-memory.zip");
  {
    TZipArchiver z(nullptr);
    z.SetFileName(memory);
    z.SetInMemory(true);
    z.OpenArchive();
    z.SetBaseDir(Shapes());
    z.AddFiles("*.*", 0x28BF, "");
    z.SetInMemory(false);
    z.CloseArchive();
  }
  ExpectPeersAgree(memory, ExpectRelative(Shapes()));

  const std::string streamed = Archive("on-a-stream.zip");
  TMemoryStream stream;
  {
    TZipArchiver z(nullptr);
    z.OpenArchive(&stream, true);
    z.SetBaseDir(Names());
    z.AddFiles("*.*", 0x28BF, "");
    z.CloseArchive();
  }
  peer::WriteFile(streamed, std::string(reinterpret_cast<const char*>(stream.Memory()),
                                        static_cast<size_t>(stream.Size())));
  ExpectPeersAgree(streamed, ExpectRelative(Names()));
}

TEST_F(InteropWrite, DeletingItems) {
  const std::string path = Archive("delete.zip");
  Pack(path, Shapes());
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.DeleteFiles("noise.bin", 0x28BF, "");
    z.DeleteFiles("one.bin", 0x28BF, "");
    z.CloseArchive();
  }
  TExpectedMap expect = ExpectRelative(Shapes());
  expect.erase("noise.bin");
  expect.erase("one.bin");
  ExpectPeersAgree(path, expect);

  // Down to no item at all.
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.DeleteFiles("*.*", 0x28BF, "");
    z.CloseArchive();
  }
  ExpectPeersAgree(path, {});
}

TEST_F(InteropWrite, RenamingFilesAndFolders) {
  const std::string path = Archive("rename.zip");
  Pack(path, Shapes());
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.RenameFile("top.txt", "\xE9\xA1\xB6\xE9\x83\xA8.txt");  // a name that needs UTF-8
    z.RenameFile("nested/a", "moved");
    z.CloseArchive();
  }
  TExpectedMap expect;
  for (auto& [name, e] : ExpectRelative(Shapes())) {
    std::string renamed = name;
    if (name == "top.txt") renamed = "\xE9\xA1\xB6\xE9\x83\xA8.txt";
    if (name.starts_with("nested/a/")) renamed = "moved/" + name.substr(9);
    expect[renamed] = e;
  }
  ExpectPeersAgree(path, expect);
}

// A folder's new name replaces its old name at the front of the names under it,
// and only there.
TEST_F(InteropWrite, RenamingAFolderLeavesLikeNamedSubfoldersAlone) {
  const std::string tree = Work / "tree";
  PutFile(tree, "docs/old docs/x.txt", "x\n");
  PutFile(tree, "docs/y.txt", "y\n");
  const std::string path = Archive("rename-folder.zip");
  Pack(path, tree);
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.RenameFile("docs", "papers");
    z.CloseArchive();
  }
  TExpectedMap expect;
  for (auto& [name, e] : ExpectRelative(tree)) expect["papers" + name.substr(4)] = e;
  ExpectPeersAgree(path, expect);
}

TEST_F(InteropWrite, ArchiveAndItemComments) {
  const std::string path = Archive("comment.zip");
  const std::string first = "made here \xE4\xB8\xAD";
  Pack(path, Names(), [&](TZipArchiver& z) { z.SetComment(first); });
  ExpectPeersAgree(path, ExpectRelative(Names()), first);

  // Set on the open archive: an update of its own.
  const std::string second(300, 'c');
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.SetComment(second);
    z.ChangeFilesComment("with space.txt", "an item comment");
    z.ChangeFilesAttr("hash#1.txt", 0x21);
    z.CloseArchive();
  }
  TExpectedMap expect = ExpectRelative(Names());
  expect["hash#1.txt"].ReadOnly = true;
  ExpectPeersAgree(path, expect, second);
  const peer::TRunResult py = peer::Run(
      {peer::Python(), "-c",
       "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).getinfo('with space.txt').comment)", path});
  EXPECT_EQ(py.Output, "b'an item comment'\n");
}

// ------------------------------------------------------------------ extra fields

TEST_F(InteropWrite, Zip64RecordsOnEveryItem) {
  const std::string path = Archive("zip64.zip");
  Pack(path, Shapes(), [](TZipArchiver& z) { z.SetZip64Mode(zmAlways); });
  ExpectPeersAgree(path, ExpectRelative(Shapes()));
}

TEST_F(InteropWrite, UnicodeNameExtraFields) {
  const std::string path = Archive("unicode-extra.zip");
  Pack(path, Names(), [](TZipArchiver& z) { z.SetUnicodeFilenames(true); });
  ExpectPeersAgree(path, ExpectRelative(Names()));
}

}  // namespace
