// New items with a password: the traditional PKWARE cipher through the
// compressor's encryption hook, checked by Python's zipfile and 7-Zip.
#include <gtest/gtest.h>

#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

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

}  // namespace
