// New items with a password: the traditional PKWARE cipher through the
// compressor's encryption hook, checked by Python's zipfile and 7-Zip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

// One line per item as Python's zipfile reads the central directory: its name and
// encryption flag, and for a folder also its method and sizes.
std::string CentralEntries(const std::string& Path) {
  return peer::Run({peer::Python(), "-c",
                    "import zipfile,sys\n"
                    "z=zipfile.ZipFile(sys.argv[1])\n"
                    "for i in z.infolist():\n"
                    "  print(i.filename, i.flag_bits & 1, *((i.compress_type, i.compress_size, i.file_size) if i.is_dir() else ()))",
                    Path})
      .Output;
}

TEST(WriteEncryptedItems, TraditionalCipherItemsOpenWithThePasswordInPeers) {
  peer::TTempDir tmp;
  const std::string path = tmp / "enc.zip";
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    z.SetPassword("secret");
    z.BeginUpdate();
    z.AddFromBuffer("big.txt", big.data(), static_cast<int64_t>(big.size()));
    z.AddFromString("empty.txt", "");
    z.AddFromString("folder/", "", 0x10);
    z.EndUpdate();
    z.CloseArchive();
  }
  const peer::TRunResult py = peer::Run(
      {peer::Python(), "-c",
       "import zipfile,sys\n"
       "z=zipfile.ZipFile(sys.argv[1]); z.setpassword(b'secret')\n"
       "print(z.testzip(), [(i.filename, i.flag_bits & 1) for i in z.infolist()])\n"
       "sys.stdout.write(z.read('big.txt').decode())",
       path});
  ASSERT_EQ(py.ExitCode, 0) << py.Output;
  const std::string header = "None [('big.txt', 1), ('empty.txt', 1), ('folder/', 0)]\n";
  EXPECT_EQ(py.Output.substr(0, header.size()), header);
  EXPECT_TRUE(py.Output.substr(header.size()) == big);
  if (peer::Available("7zz")) {
    EXPECT_EQ(peer::Run({"7zz", "t", "-psecret", path}).ExitCode, 0);
    EXPECT_NE(peer::Run({"7zz", "t", "-pwrong", path}).ExitCode, 0);
  }
}

// A folder holds no data, so there is nothing to encrypt: whichever road enters it
// and whatever the cipher, it is a stored entry of no bytes without the encryption
// flag (a cipher header of 12 bytes there made unzip reject the archive).  Bytes
// given for a folder are not stored.
TEST(WriteEncryptedItems, FoldersAreNeverEncryptedOnAnyRoad) {
  struct TCipher {
    const char* Name;
    TZACryptoAlgorithm Algorithm;
  };
  for (const TCipher cipher : {TCipher{"traditional", TZACryptoAlgorithm::caPkzipClassic},
                               TCipher{"AES-256", TZACryptoAlgorithm::caAES_256}}) {
    SCOPED_TRACE(cipher.Name);
    peer::TTempDir tmp;
    const std::string path = tmp / "folders.zip";
    peer::PutFile(tmp / "tree", "disk/inner.txt", "inside");
    {
      TZipArchiver z(nullptr);
      z.SetFileName(path);
      z.OpenArchive(0xFF00);
      z.SetEncryptionMethod(cipher.Algorithm);
      z.SetPassword("secret");
      z.BeginUpdate();
      z.AddFromString("string/", "", 0x10);
      z.AddFromString("with-bytes", "not for a folder", 0x10);
      TMemoryStream empty;
      z.AddFromStream("stream/", &empty, false, 0, 0, 0x10);
      z.AddFromBuffer("buffer/", nullptr, 0, 0x10);
      z.SetBaseDir(tmp / "tree");
      z.AddFiles("*.*", 0x3F, "");
      z.AddFromString("file.txt", "a file");
      z.EndUpdate();
      z.CloseArchive();
    }
    EXPECT_EQ(CentralEntries(path),
              "string/ 0 0 0 0\n"
              "with-bytes/ 0 0 0 0\n"
              "stream/ 0 0 0 0\n"
              "buffer/ 0 0 0 0\n"
              "disk/ 0 0 0 0\n"
              "disk/inner.txt 1\n"
              "file.txt 1\n");
    // Info-ZIP's unzip reads no AES.
    if (peer::Available("unzip") && cipher.Algorithm == TZACryptoAlgorithm::caPkzipClassic) {
      const peer::TRunResult r = peer::Run({"unzip", "-t", "-P", "secret", path});
      EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
    if (peer::Available("7zz")) {
      const peer::TRunResult r = peer::Run({"7zz", "t", "-psecret", path});
      EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
  }
}

}  // namespace
