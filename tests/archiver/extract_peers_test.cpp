// Archives written by other zip tools open, test and extract here to the bytes
// the tools put in (and `unzip -p` gives back).
#include "ReaderFixture.h"

using namespace reader_test;

namespace {

// The tree every peer packs: empty, small, multi-chunk compressible and
// incompressible files, a UTF-8 name, a hidden file, nested and empty folders.
void MakeSourceTree(const ScratchFolder& src) {
  src.Write("a.txt", "hello from the source tree\n");
  src.Write("empty.bin", "");
  src.Write("big.txt", Bytes(3'300'000, 1, true));
  src.Write("noise.bin", Bytes(2'500'000, 2, false));
  src.Write("sub/deeper/c.txt", "deep\n");
  src.Write(".hidden", "h");
  src.Write("Grüße.txt", "umlaut\n");
  src.MakeDir("sub/emptydir");
}

struct TRecipe {
  const char* label;
  const char* command;     // run in the source folder; ARC is the archive's path
  const char* prefix = "";  // what the tool puts in front of every stored name
};

const TRecipe kRecipes[] = {
    {"zip", "zip -qr -X ARC ."},
    {"zip stored", "zip -qr -X -0 ARC ."},
    {"zip zip64", "zip -qr -X -fz ARC ."},
    {"zip streamed (data descriptors)", "zip -qr -X - . > ARC"},
    {"7zz", "7zz a -tzip -bd -bso0 -bsp0 ARC ."},
    {"7zz stored", "7zz a -tzip -mx0 -bd -bso0 -bsp0 ARC ."},
    {"bsdtar", "bsdtar --format zip -cf ARC .", "./"},
    {"bsdtar stored", "bsdtar --format zip --options zip:compression=store -cf ARC .", "./"},
    {"python deflated",
     "python3 -c \"import os,zipfile,sys\n"
     "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
     "for r,ds,fs in os.walk('.'):\n"
     "  for d in ds: z.write(os.path.join(r,d))\n"
     "  for f in fs: z.write(os.path.join(r,f))\n"
     "z.close()\" ARC"},
    {"python stored",
     "python3 -c \"import os,zipfile,sys\n"
     "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
     "for r,ds,fs in os.walk('.'):\n"
     "  for d in ds: z.write(os.path.join(r,d))\n"
     "  for f in fs: z.write(os.path.join(r,f))\n"
     "z.close()\" ARC"},
    // A self-extractor: data in front, offsets adjusted by zip -A ...
    {"zip -A self-extractor", "zip -qr -X ARC.tmp . && (head -c 5000 /dev/urandom; cat ARC.tmp) > ARC"
                              " && rm ARC.tmp && zip -qA ARC"},
    // ... and the same without the adjustment: offsets that do not count the stub.
    {"prefixed archive", "zip -qr -X ARC.tmp . && (printf 'MZ-stub'; head -c 3000 /dev/zero; cat ARC.tmp) > ARC"
                         " && rm ARC.tmp"},
};

std::string Substitute(std::string command, const std::string& archive) {
  for (size_t at; (at = command.find("ARC")) != std::string::npos;)
    command.replace(at, 3, Quote(archive));
  return command;
}

}  // namespace

class PeerArchives : public testing::TestWithParam<TRecipe> {};

TEST_P(PeerArchives, ExtractAndTestToTheSourceBytes) {
  ScratchFolder src, work, dest;
  MakeSourceTree(src);
  const std::string archive = work / "peer.zip";
  const TCommandResult made =
      RunCommand("cd " + Quote(src.Path()) + " && " + Substitute(GetParam().command, archive));
  ASSERT_EQ(made.exitCode, 0) << made.output;

  TOpenArchive zip(archive);
  zip->TestFiles("*.*", 0x28BF, "");
  EXPECT_TRUE(zip.Failures.empty()) << zip.Failures.front().name << " "
                                    << zip.Failures.front().nativeError;
  zip->SetBaseDir(dest.Path());
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_TRUE(zip.Failures.empty());
  EXPECT_EQ(Tree(dest.Path()), Tree(src.Path()));

  // One item by name, against what unzip itself gives.
  const std::string prefix = GetParam().prefix;
  std::string text;
  zip->ExtractToString(prefix + "sub/deeper/c.txt", text);
  const TCommandResult unzipped =
      RunCommand("unzip -p " + Quote(archive) + " " + Quote(prefix + "sub/deeper/c.txt"), false);
  EXPECT_EQ(text, unzipped.output);
  std::string big(200, '\0');
  zip->ExtractToBuffer(prefix + "big.txt", big.data(), 200, 3'000'000);
  EXPECT_EQ(big, ReadFile(src / "big.txt").substr(3'000'000, 200));
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerArchives, testing::ValuesIn(kRecipes),
                         [](const testing::TestParamInfo<TRecipe>& info) {
                           std::string name;
                           for (const char* p = info.param.label; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Python writes exactly 65,535 entries without Zip64 records: a valid count.
TEST(PeerArchivesLarge, PythonWith65535Entries) {
  ScratchFolder work, dest;
  const std::string archive = work / "many.zip";
  const TCommandResult made = RunCommand(
      "python3 -c \"import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "for i in range(65535): z.writestr('f%05d.txt' % i, 'n%d' % i)\n"
      "z.close()\" " + Quote(archive));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  TOpenArchive zip(archive);
  EXPECT_EQ(zip->FileCount(), 65535);
  zip->TestFiles("*.*", 0x28BF, "");
  EXPECT_TRUE(zip.Failures.empty());
  zip->SetBaseDir(dest.Path());
  zip->ExtractFiles("f6553?.txt", 0x28BF, "");
  EXPECT_EQ(ReadFile(dest / "f65534.txt"), "n65534");
  EXPECT_EQ(Tree(dest.Path()).size(), 5u);
}

// Encrypted archives of the peers open with the right password, whatever the
// cipher, and refuse a wrong one item by item.
TEST(PeerArchivesEncrypted, ExtractWithThePassword) {
  const char* const commands[] = {
      "zip -qr -X -P secret ARC .",
      "zip -qr -X -P secret - . > ARC",  // data descriptors: the check byte is the time's
      "7zz a -tzip -psecret -bd -bso0 -bsp0 ARC .",
      "7zz a -tzip -mem=AES128 -psecret -bd -bso0 -bsp0 ARC .",
      "7zz a -tzip -mem=AES256 -mx0 -psecret -bd -bso0 -bsp0 ARC .",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ScratchFolder src, work, dest;
    src.Write("small.txt", "hi\n");
    src.Write("big.txt", Bytes(1'500'000, 4, true));
    src.Write("noise.bin", Bytes(100'000, 5, false));
    const std::string archive = work / "enc.zip";
    const TCommandResult made =
        RunCommand("cd " + Quote(src.Path()) + " && " + Substitute(command, archive));
    ASSERT_EQ(made.exitCode, 0) << made.output;

    TOpenArchive wrong(archive);
    wrong->SetPassword("not it");
    wrong->OnPassword = [](TZABaseArchiver*, const std::string&, std::string& password, bool&) {
      password = "not it";
    };
    wrong->TestFiles("*.*", 0x28BF, "");
    ASSERT_EQ(wrong.Failures.size(), 3u);
    for (const TFailure& f : wrong.Failures) EXPECT_TRUE(f.nativeError == 67 || f.nativeError == 8);

    TOpenArchive zip(archive);
    zip->SetPassword("secret");
    zip->TestFiles("*.*", 0x28BF, "");
    EXPECT_TRUE(zip.Failures.empty());
    zip->SetBaseDir(dest.Path());
    zip->ExtractFiles("*.*", 0x28BF, "");
    EXPECT_TRUE(zip.Failures.empty());
    EXPECT_EQ(Tree(dest.Path()), Tree(src.Path()));
  }
}
