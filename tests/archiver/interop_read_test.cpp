// Archives other zip tools write, for one tree of awkward names (spaces, ":",
// "\", "#", Latin, Greek, CJK, a 255-byte CJK name, a path far deeper than 260
// bytes) and awkward shapes (empty and 1-byte files, empty folders, dot-files,
// compressible and incompressible data of several chunks), opened here through
// the public archiver: listed as Python's zipfile lists them (names, sizes,
// CRCs, comments), tested, extracted to the source tree, and read item by item
// to the bytes `unzip -p` gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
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

// Python's view of an archive, one line per item and the archive comment last:
//   name \t size \t compressed size \t CRC \t comment (hex)
// A name stored without bit 11 is shown as the Linux tool that wrote it meant
// it: UTF-8 when its bytes are UTF-8 (zipfile alone would show them in code
// page 437).
const char* const kPythonLister = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    n = i.filename
    if not i.flag_bits & 0x800:
        try:
            n = n.encode('cp437').decode('utf-8')
        except UnicodeError:
            pass
    n = n.rstrip('/')  # our search reports a folder by its last name, without "/"
    print('%s\t%d\t%d\t%08x\t%s' % (n, i.file_size, i.compress_size, i.CRC, i.comment.hex()))
print('COMMENT\t' + z.comment.hex())
)PY";

// Python as a writer: every file and folder under the current folder, with
// comments, one entry forced to Zip64.  argv: archive, compression.
const char* const kPythonWriter = R"PY(
import os, sys, zipfile
method = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED}[sys.argv[2]]
with zipfile.ZipFile(sys.argv[1], 'w', method) as z:
    z.comment = b'archive comment from python'
    for root, dirs, files in sorted(os.walk('.')):
        dirs.sort()
        for d in dirs:
            z.write(os.path.join(root, d)[2:])
        for f in sorted(files):
            name = os.path.join(root, f)[2:]
            if name == 'a.txt':
                info = zipfile.ZipInfo.from_file(name)
                info.comment = b'item comment'
                info.compress_type = method
                z.writestr(info, open(name, 'rb').read())
            elif name == 'text.log':
                info = zipfile.ZipInfo.from_file(name)
                info.compress_type = method
                with open(name, 'rb') as src, z.open(info, 'w', force_zip64=True) as dst:
                    dst.write(src.read())
            else:
                z.write(name)
)PY";

void MakeSourceTree(const std::string& Root, bool OddNames) {
  PutFile(Root, "a.txt", "hello\n");
  PutFile(Root, "zero.bin", "");
  PutFile(Root, "one.bin", "1");
  PutFile(Root, ".dotfile", "hidden\n");
  fs::create_directories(Root + "/empty folder");
  std::string deep = "deep";  // 280 bytes and more below it
  for (int i = 10; i < 80; ++i) deep += "/d" + std::to_string(i);
  PutFile(Root, deep + "/bottom.txt", "bottom\n");
  PutFile(Root, "noise.bin", Noise(700'000, 5));
  std::string text;
  while (text.size() < 900'000) text += "line " + std::to_string(text.size() % 977) + " of a compressible file\n";
  PutFile(Root, "text.log", text);
  if (!OddNames) return;
  PutFile(Root, "with space.txt", "space\n");
  PutFile(Root, "colon:name.txt", "colon\n");
  PutFile(Root, "back\\slash.txt", "backslash\n");
  PutFile(Root, "hash#1.txt", "hash\n");
  PutFile(Root, "caf\xC3\xA9.txt", "latin\n");
  PutFile(Root, "\xE2\x82\xAC" "uro.txt", "euro\n");
  PutFile(Root, "\xCE\xA9mega.txt", "omega\n");
  PutFile(Root, "\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87\xE4\xBB\xB6.txt", "cjk\n");
  PutFile(Root, "\xE4\xB8\xAD\xE6\x96\x87/" + LongCjkName(), "long cjk name\n");
}

// Every entry under Root: relative name ("/" after folders) -> bytes.
std::map<std::string, std::string> TreeOf(const std::string& Root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    const std::string rel = fs::relative(e.path(), Root).string();
    tree[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : peer::ReadFile(e.path().string());
  }
  return tree;
}

struct TRecipe {
  const char* Label;
  std::vector<std::string> Argv;  // run in the source folder; "ARC" stands for the archive
  std::string Prefix;             // what the tool puts in front of every stored name
};

const std::vector<TRecipe>& Recipes() {
  static const std::vector<TRecipe> recipes = {
      {"zip", {"zip", "-qr", "-X", "ARC", "."}, ""},
      {"zip -0", {"zip", "-qr", "-X", "-0", "ARC", "."}, ""},
      {"zip -9", {"zip", "-qr", "-X", "-9", "ARC", "."}, ""},
      {"zip -fz", {"zip", "-qr", "-X", "-fz", "ARC", "."}, ""},
      // Writing to a pipe, zip cannot seek back: data descriptors on every item.
      {"zip to a pipe", {"sh", "-c", "zip -qr -X - . | cat > \"$0\"", "ARC"}, ""},
      {"7zz -mx0", {"7zz", "a", "-tzip", "-mx0", "-bd", "-bso0", "ARC", "."}, ""},
      {"7zz -mx9", {"7zz", "a", "-tzip", "-mx9", "-bd", "-bso0", "ARC", "."}, ""},
      {"7zz -mcu", {"7zz", "a", "-tzip", "-mcu=on", "-bd", "-bso0", "ARC", "."}, ""},
      {"bsdtar", {"bsdtar", "--format", "zip", "-cf", "ARC", "."}, "./"},
      {"python stored", {peer::Python(), "-c", kPythonWriter, "ARC", "stored"}, ""},
      {"python deflated", {peer::Python(), "-c", kPythonWriter, "ARC", "deflated"}, ""},
      // Data in front: offsets that count it (zip -A) and offsets that do not.
      {"zip -A after a stub",
       {"sh", "-c", "zip -qr -X \"$0.tmp\" . && (head -c 3000 /dev/zero; cat \"$0.tmp\") > \"$0\" && "
                    "rm \"$0.tmp\" && zip -qA \"$0\"", "ARC"}, ""},
      {"bsdtar after a stub",
       {"sh", "-c", "bsdtar --format zip -cf - . | (printf 'MZ stub'; cat) > \"$0\"", "ARC"}, "./"},
  };
  return recipes;
}

std::string StdoutOf(const std::vector<std::string>& Argv) {
  std::string command = "\"$0\"";
  for (size_t i = 1; i < Argv.size(); ++i) command += " \"$" + std::to_string(i) + "\"";
  std::vector<std::string> argv = {"sh", "-c", command + " 2>/dev/null"};
  argv.insert(argv.end(), Argv.begin(), Argv.end());
  return peer::Run(argv).Output;
}

// Compares an archive changed here with the peer's original: every kept item
// under its name with its bytes, the renamed one under its new name, the deleted
// one gone, the added one there, the new comment.  Prints one line per problem.
//   argv: original, changed, prefix of the peer's names
const char* const kPythonCompareChanged = R"PY(
import sys, zipfile
orig, changed, prefix = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2]), sys.argv[3]
out = []
def name_of(i):
    if i.flag_bits & 0x800: return i.filename
    try:
        return i.filename.encode('cp437').decode('utf-8')
    except UnicodeError:
        return i.filename
expect = {}
for i in orig.infolist():
    expect[name_of(i)] = orig.read(i)
del expect[prefix + 'one.bin']
expect[prefix + 'renamed.txt'] = expect.pop(prefix + 'a.txt')
expect['added/新.txt'] = b'added here'
r = changed.testzip()
if r is not None: out.append('testzip fails at ' + r)
if changed.comment != b'changed here': out.append('comment %r' % changed.comment)
got = {}
for i in changed.infolist():
    got[name_of(i)] = changed.read(i)
for n in sorted(set(expect) - set(got)): out.append('missing ' + n)
for n in sorted(set(got) - set(expect)): out.append('unexpected ' + n)
for n in sorted(set(got) & set(expect)):
    if got[n] != expect[n]: out.append('bytes differ: ' + n)
print('\n'.join(out))
)PY";

class InteropRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tmp = new peer::TTempDir("za-interop-r-");
    MakeSourceTree(*Tmp / "src", true);
  }
  static void TearDownTestSuite() {
    delete Tmp;
    Tmp = nullptr;
  }
  void SetUp() override {
    for (const char* tool : {"zip", "unzip", "7zz", "bsdtar"})
      if (!peer::Available(tool)) GTEST_SKIP() << tool << " not installed";
    platform::SetCodePages(1252, 437);
  }
  void TearDown() override { platform::SetCodePages(0, 0); }

  static peer::TTempDir* Tmp;
};
peer::TTempDir* InteropRead::Tmp = nullptr;

// What our archiver lists, in the Python lister's form.
std::string OurListing(TZipArchiver& Zip) {
  std::ostringstream out;
  TZAArchiveItem f;
  char crc[16];
  for (bool more = Zip.FindFirst("*.*", f, 0x28BF, ""); more; more = Zip.FindNext(f)) {
    std::snprintf(crc, sizeof crc, "%08x", f.CRC);
    std::string comment;
    for (const unsigned char c : f.Comment) {
      std::snprintf(crc + 8, 4, "%02x", c);
      comment += crc + 8;
    }
    out << f.StoredPath << f.FileName << '\t'
        << f.UncompressedSize << '\t' << f.CompressedSize << '\t' << std::string(crc, 8) << '\t'
        << comment << '\n';
  }
  std::string comment;
  for (const unsigned char c : Zip.Comment()) {
    std::snprintf(crc, sizeof crc, "%02x", c);
    comment += crc;
  }
  out << "COMMENT\t" << comment << '\n';
  return out.str();
}

TEST_F(InteropRead, PeerArchivesListTestAndExtractHere) {
  const std::string src = *Tmp / "src";
  const auto source = TreeOf(src);
  for (const TRecipe& recipe : Recipes()) {
    SCOPED_TRACE(recipe.Label);
    peer::TTempDir work("za-interop-peer-");
    const std::string archive = work / "peer.zip";
    std::vector<std::string> argv = recipe.Argv;
    for (std::string& a : argv)
      if (a == "ARC") a = archive;
    const peer::TRunResult made = peer::Run(argv, src);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;

    TZipArchiver z(nullptr);
    std::vector<std::string> failures;
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation,
                                 int native, int, const std::string&, TZAAction& action) {
      failures.push_back(name + " (" + std::to_string(native) + ")");
      action = fxaIgnore;
    };
    z.SetFileName(archive);
    ASSERT_NO_THROW(z.OpenArchive(fmOpenRead | fmShareDenyNone));

    const peer::TRunResult py = peer::Run({peer::Python(), "-c", kPythonLister, archive});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    EXPECT_EQ(LinesOnlyIn(OurListing(z), py.Output), "") << "listed here, not by Python";
    EXPECT_EQ(LinesOnlyIn(py.Output, OurListing(z)), "") << "listed by Python, not here";

    z.TestFiles("*.*", 0x28BF, "");
    EXPECT_TRUE(failures.empty()) << failures.front();

    peer::TTempDir dest("za-interop-dest-");
    z.SetBaseDir(dest.Path());
    z.ExtractFiles("*.*", 0x28BF, "");
    EXPECT_TRUE(failures.empty()) << failures.front();
    const std::string root = recipe.Prefix.empty() ? dest.Path() : dest / recipe.Prefix;
    const auto extracted = TreeOf(root);
    EXPECT_EQ(extracted.size(), source.size());
    for (const auto& [name, bytes] : source) {
      auto it = extracted.find(name);
      if (it == extracted.end()) {
        ADD_FAILURE() << "not extracted: " << name;
        continue;
      }
      EXPECT_EQ(it->second == bytes, true) << name;
    }

    // Item by item, in directory order, against unzip -p of the whole archive.
    std::string ours;
    TZAArchiveItem f;
    for (bool more = z.FindFirst("*.*", f, 0x28BF, ""); more; more = z.FindNext(f)) {
      // Folders and empty files give unzip -p nothing (and bsdtar's folders lack the
      // folder bit, so only their size tells them from files here).
      if (f.UncompressedSize == 0) continue;
      TStringStream out;
      z.ExtractToStream(f.StoredPath + f.FileName, &out);
      ours += out.DataString();
    }
    EXPECT_EQ(ours == StdoutOf({"unzip", "-p", archive}), true) << "bytes differ from unzip -p";
    z.CloseArchive();
  }
}

// The peers' archives changed here (an item added, one deleted, one renamed, the
// comment set) still pass every peer, with every kept item intact, awkward names
// included.
TEST_F(InteropRead, PeerArchivesChangedHereStayValid) {
  const std::string src = *Tmp / "src";
  for (const TRecipe& recipe : Recipes()) {
    SCOPED_TRACE(recipe.Label);
    peer::TTempDir work("za-interop-change-");
    const std::string original = work / "original.zip";
    const std::string archive = work / "changed.zip";
    std::vector<std::string> argv = recipe.Argv;
    for (std::string& a : argv)
      if (a == "ARC") a = original;
    const peer::TRunResult made = peer::Run(argv, src);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    peer::WriteFile(archive, peer::ReadFile(original));

    {
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.OpenArchive();
      z.AddFromString("added/\xE6\x96\xB0.txt", "added here");
      z.DeleteFiles(recipe.Prefix + "one.bin", 0x28BF, "");
      z.RenameFile(recipe.Prefix + "a.txt", recipe.Prefix + "renamed.txt");
      z.SetComment("changed here");
      ASSERT_NO_THROW(z.CloseArchive());
    }
    for (const std::vector<std::string>& check :
         {std::vector<std::string>{"unzip", "-tq", archive}, {"7zz", "t", "-bd", archive},
          {"bsdtar", "-tf", archive}}) {
      const peer::TRunResult r = peer::Run(check);
      EXPECT_EQ(r.ExitCode, 0) << check[0] << ":\n" << r.Output.substr(0, 2000);
    }
    const peer::TRunResult py =
        peer::Run({peer::Python(), "-c", kPythonCompareChanged, original, archive, recipe.Prefix});
    EXPECT_EQ(py.Output, "\n") << py.Output.substr(0, 2000);
  }
}

// A kept item's name goes into the new directory in the bytes its local header
// holds: a peer's UTF-8 name must not come back in the OEM page.
TEST_F(InteropRead, KeptNonAsciiNamesKeepTheirBytes) {
  peer::TTempDir work("za-interop-kept-");
  PutFile(work.Path(), "src/caf\xC3\xA9.txt", "latin\n");
  PutFile(work.Path(), "src/\xE4\xB8\xAD.txt", "cjk\n");
  for (const std::string tool : {"zip", "7zz"}) {
    SCOPED_TRACE(tool);
    const std::string archive = work / (tool + ".zip");
    const std::vector<std::string> argv =
        tool == "zip" ? std::vector<std::string>{"zip", "-qr", archive, "."}
                      : std::vector<std::string>{"7zz", "a", "-tzip", "-bd", "-bso0", archive, "."};
    ASSERT_EQ(peer::Run(argv, work / "src").ExitCode, 0);
    {
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.OpenArchive();
      z.SetComment("c");
      z.CloseArchive();
    }
    const peer::TRunResult unzip = peer::Run({"unzip", "-tq", archive});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Output;
    const peer::TRunResult py = peer::Run(
        {peer::Python(), "-c", "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip())", archive});
    EXPECT_EQ(py.Output, "None\n");
  }
}

// Methods other than stored and deflated, as 7-Zip and zip write them: each such
// item fails alone, through the failure event, and leaves no file behind; the
// others are tested and extracted.
TEST_F(InteropRead, OtherMethodsFailItemByItem) {
  peer::TTempDir work("za-interop-methods-");
  PutFile(work.Path(), "src/text.txt", std::string(50000, 't'));
  PutFile(work.Path(), "src/small.txt", "s");
  PutFile(work.Path(), "src/empty.txt", "");
  const std::vector<std::vector<std::string>> makers = {
      {"7zz", "a", "-tzip", "-mm=Deflate64", "-bd", "-bso0", "ARC", "."},
      {"7zz", "a", "-tzip", "-mm=BZip2", "-bd", "-bso0", "ARC", "."},
      {"7zz", "a", "-tzip", "-mm=LZMA", "-bd", "-bso0", "ARC", "."},
      {"zip", "-q", "-Z", "bzip2", "ARC", "text.txt", "small.txt", "empty.txt"},
  };
  for (std::vector<std::string> argv : makers) {
    SCOPED_TRACE(argv[3]);
    peer::TTempDir dest("za-interop-methods-dest-");
    const std::string archive = dest / "../" + fs::path(dest.Path()).filename().string() + ".zip";
    for (std::string& a : argv)
      if (a == "ARC") a = archive;
    ASSERT_EQ(peer::Run(argv, work / "src").ExitCode, 0);
    // Which items the tool did not store or deflate.
    const peer::TRunResult py = peer::Run(
        {peer::Python(), "-c",
         "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
         "    if i.compress_type not in (0, 8): print(i.filename)",
         archive});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    ASSERT_NE(py.Output, "") << "the tool used no other method";

    TZipArchiver z(nullptr);
    std::string failed;
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation op,
                                 int, int, const std::string&, TZAAction& action) {
      if (op == poTest) failed += name + "\n";
      action = fxaIgnore;
    };
    z.SetFileName(archive);
    z.OpenArchive(fmOpenRead | fmShareDenyNone);
    z.TestFiles("*.*", 0x28BF, "");
    EXPECT_EQ(failed, py.Output);
    z.SetBaseDir(dest.Path());
    z.ExtractFiles("*.*", 0x28BF, "");
    z.CloseArchive();
    for (const std::string name : {"text.txt", "small.txt", "empty.txt"}) {
      const bool other = py.Output.find(name + "\n") != std::string::npos;
      EXPECT_EQ(fs::exists(dest / name), !other) << name;
      if (!other) {
        EXPECT_EQ(peer::ReadFile(dest / name), peer::ReadFile(work / ("src/" + name))) << name;
      }
    }
    fs::remove(archive);
  }
}

// Link entries (bsdtar, zip -y) become plain files holding the link's target,
// never links; an entry under such a "link" cannot reach through it.
TEST_F(InteropRead, LinkEntriesNeverBecomeLinks) {
  peer::TTempDir work("za-interop-links-");
  const std::string outside = work / "outside";
  fs::create_directories(outside);
  fs::create_directories(work / "src");
  fs::create_symlink(outside, work / "src/link");
  PutFile(work.Path(), "src/file.txt", "plain\n");
  PutFile(work.Path(), "under/link/evil.txt", "evil\n");
  const std::string bsd = work / "bsd.zip";
  const std::string zipY = work / "zip-y.zip";
  const std::string joined = work / "joined.zip";
  ASSERT_EQ(peer::Run({"bsdtar", "--format", "zip", "-cf", bsd, "link", "file.txt"}, work / "src").ExitCode, 0);
  ASSERT_EQ(peer::Run({"zip", "-qy", zipY, "link", "file.txt"}, work / "src").ExitCode, 0);
  // The link first, then an item whose path goes through it.
  const peer::TRunResult py = peer::Run(
      {peer::Python(), "-c",
       "import sys, zipfile\nsrc = zipfile.ZipFile(sys.argv[1])\n"
       "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
       "    for i in src.infolist(): z.writestr(i, src.read(i))\n"
       "    z.writestr('link/evil.txt', 'evil')\n",
       bsd, joined});
  ASSERT_EQ(py.ExitCode, 0) << py.Output;

  for (const std::string& archive : {bsd, zipY, joined}) {
    SCOPED_TRACE(archive);
    peer::TTempDir dest("za-interop-links-dest-");
    TZipArchiver z(nullptr);
    z.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                                const std::string&, TZAAction& action) { action = fxaIgnore; };
    z.SetFileName(archive);
    z.OpenArchive(fmOpenRead | fmShareDenyNone);
    z.SetBaseDir(dest.Path());
    z.ExtractFiles("*.*", 0x28BF, "");
    z.CloseArchive();
    EXPECT_FALSE(fs::is_symlink(dest / "link"));
    EXPECT_EQ(peer::ReadFile(dest / "link"), outside);
    EXPECT_EQ(peer::ReadFile(dest / "file.txt"), "plain\n");
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

}  // namespace
