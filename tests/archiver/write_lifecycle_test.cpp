// The archiver component's life: defaults, opening in each form, closing, the
// simple properties and the errors of each, the empty archive, in-memory archives.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

namespace fs = std::filesystem;

// The end record of an archive with no items and no comment.
const std::string kEmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Inherits the constructors and exposes the protected FCompressionMethod so the test can read it
// directly.
class TProbeArchiver : public TZipArchiver {
 public:
  using TZipArchiver::TZipArchiver;
  using TZABaseArchiver::FCompressionMethod;
};

// -1 when nothing is thrown, so an unexpected success fails the comparison; exceptions of other
// types propagate.
int NativeErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EZAException& e) {
    return e.NativeError();
  }
  return -1;
}

TEST(WriteLifecycle, DefaultsOfANewArchiver) {
  TProbeArchiver z(nullptr);
  EXPECT_EQ(z.CompressionLevel(), clFastest);
  EXPECT_EQ(z.CompressionMode(), 1);
  EXPECT_EQ(z.Zip64Mode(), zmDisabled);
  EXPECT_EQ(z.EncryptionMethod(), TZACryptoAlgorithm::caPkzipClassic);
  EXPECT_TRUE(z.OpenCorruptedArchives());
  EXPECT_EQ(z.Options().SearchAttr(), 10431);
  EXPECT_EQ(z.SpanningMode(), TZASpanningMode::smNone);
  EXPECT_FALSE(z.Active());
  EXPECT_FALSE(z.InMemory());
  // In ZIP, method 8 is deflate and 0 is stored.
  EXPECT_EQ(z.FCompressionMethod, 8);
  z.SetCompressionLevel(clNone);
  EXPECT_EQ(z.FCompressionMethod, 0);
  EXPECT_EQ(z.CompressionMode(), 0);
  // Mode 9 maps to clMax and mode 4 to clNormal, and the method returns to 8 after clNone had set
  // 0.
  z.SetCompressionMode(9);
  EXPECT_EQ(z.CompressionLevel(), clMax);
  EXPECT_EQ(z.FCompressionMethod, 8);
  z.SetCompressionMode(4);
  EXPECT_EQ(z.CompressionLevel(), clNormal);
}

TEST(WriteLifecycle, CurrentVersionIgnoresLocaleAndWrites) {
  TZipArchiver z(nullptr);
  // Copied into a string because a later setlocale call may overwrite the returned text.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  // Any locale with a decimal comma that the machine has; C otherwise.
  for (const char* loc : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, loc)) break;
  // Whatever text is passed, and whichever decimal separator the locale uses, the value read back
  // stays "6.00 " with its trailing space.
  z.SetCurrentVersion("9.99");
  EXPECT_EQ(z.CurrentVersion(), "6.00 ");
  // Restores the saved locale so later tests are unaffected.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(WriteLifecycle, GuardsAndBadArgumentsRaiseTheirCodes) {
  peer::TTempDir tmp;
  struct TCase {
    const char* What;
    int Native;
    std::function<void(TZipArchiver&)> Call;
  };
  const std::vector<TCase> cases = {
      {"OpenArchive() without a file name", 9, [](TZipArchiver& z) { z.OpenArchive(); }},
      {"OpenArchive(mode) without a file name", 10, [](TZipArchiver& z) { z.OpenArchive(0xFF00); }},
      {"OpenArchive(read) of a missing file", 12,
       [&](TZipArchiver& z) {
         z.SetFileName(tmp / "missing.zip");
         z.OpenArchive(0x0040);
       }},
      {"non-create mode in memory", 28,
       [&](TZipArchiver& z) {
         z.SetFileName(tmp / "readme.txt");
         peer::WriteFile(tmp / "readme.txt", "x");
         z.SetInMemory(true);
         z.OpenArchive(0x0002);
       }},
      {"Size while closed", 13, [](TZipArchiver& z) { (void)z.Size(); }},
      {"FileCount while closed", 13, [](TZipArchiver& z) { (void)z.FileCount(); }},
      {"Comment written while closed", 13, [](TZipArchiver& z) { z.SetComment("c"); }},
      {"AddFiles while closed", 13, [](TZipArchiver& z) { z.AddFiles("*.*", 10431, ""); }},
      {"AddFromString while closed", 13, [](TZipArchiver& z) { z.AddFromString("a", "b"); }},
      {"CompressionMode 10", 5, [](TZipArchiver& z) { z.SetCompressionMode(10); }},
      {"leaving memory without a file name", 29,
       [](TZipArchiver& z) {
         z.SetInMemory(true);
         z.OpenArchive();
         z.SetInMemory(false);
       }},
      {"custom stream with a spanning mode", 51,
       [](TZipArchiver& z) {
         TMemoryStream s;
         z.SetSpanningMode(TZASpanningMode::smSplitting);
         z.OpenArchive(&s, true);
       }},
      {"archive folder that cannot be written", 23,
       [&](TZipArchiver& z) {
         z.SetFileName(tmp / "no/such/folder/a.zip");
         z.OpenArchive(0xFF00);
       }},
  };
  // A fresh archiver for each case, so no case inherits another's state.
  for (const TCase& c : cases) {
    TZipArchiver z(nullptr);
    EXPECT_EQ(NativeErrorOf([&] { c.Call(z); }), c.Native) << c.What;
  }
  // Changing the spanning mode on an open archive fails with the generic code and this exact
  // message.
  TZipArchiver z(nullptr);
  z.SetFileName(tmp / "open.zip");
  z.OpenArchive(0xFF00);
  try {
    z.SetSpanningMode(TZASpanningMode::smSplitting);
    ADD_FAILURE() << "spanning mode changed on an open archive";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), NativeUnknownError);
    EXPECT_STREQ(e.what(), "Cannot set spanning mode on open archive - Native error: 00000");
  }
}

TEST(WriteLifecycle, EmptyArchiveIsExactly22Bytes) {
  peer::TTempDir tmp;
  const std::string path = tmp / "empty.zip";
  // An existing file of 1000 bytes that the create mode must replace.
  peer::WriteFile(path, std::string(1000, 'x'));  // replaced by the create mode
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive(0xFF00);
  // The file stands as it was until the new archive takes its place at the close.
  EXPECT_EQ(fs::file_size(path), 1000u);
  // Size() reports 0 while the new archive has not yet been written.
  EXPECT_EQ(z.Size(), 0);
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(path), kEmptyArchive);
  // A second close finds nothing open and writes nothing.
  z.CloseArchive();  // twice: harmless
  EXPECT_EQ(peer::ReadFile(path), kEmptyArchive);
  if (peer::Available(peer::Python())) {
    const auto r = peer::Run({peer::Python(), "-c", "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))", path});
    EXPECT_EQ(r.Output, "0\n");
  }
  // A caller's stream opened with Create holds the end record at once.
  TMemoryStream s;
  // Junk already in the stream; opening with Create must cut it to the 22-byte end record.
  s.WriteBuffer("junk", 4);
  TZipArchiver zs(nullptr);
  zs.OpenArchive(&s, true);
  EXPECT_EQ(s.Size(), 22);
  zs.CloseArchive();
  EXPECT_EQ(s.Size(), 22);
}

TEST(WriteLifecycle, FileCountCountsFilesNotFolders) {
  TZipArchiver z(nullptr);
  z.SetInMemory(true);
  z.OpenArchive();
  z.BeginUpdate();
  z.AddFromString("a.txt", "a");
  z.AddFromString("d/", "", 0x10);
  z.AddFromString("d/b.txt", "b");
  z.AddFromString("e/", "", 0x10);
  z.AddFromString("e/c.txt", "c");
  z.EndUpdate();
  // Three files; the two folder entries are not counted.
  EXPECT_EQ(z.FileCount(), 3);
}

TEST(WriteLifecycle, AfterOpenFiresOnceOpen) {
  TZipArchiver z(nullptr);
  int calls = 0;
  z.AfterOpen = [&](TZABaseArchiver* sender) {
    EXPECT_EQ(sender, &z);
    EXPECT_TRUE(z.Active());
    ++calls;
  };
  z.SetInMemory(true);
  z.OpenArchive();
  EXPECT_EQ(calls, 1);
}

TEST(WriteLifecycle, CommentWrittenAtOnceAndReadByPeers) {
  peer::TTempDir tmp;
  const std::string path = tmp / "c.zip";
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive(0xFF00);
  z.AddFromString("a.txt", "hello");
  z.SetComment("archive comment");
  EXPECT_EQ(z.Comment(), "archive comment");
  const std::string onDisk = peer::ReadFile(path);
  // "archive comment" has 15 characters and comes last in the file, at the end of the end record.
  EXPECT_EQ(onDisk.substr(onDisk.size() - 15), "archive comment");
  // Inside an update it waits for the commit.
  z.BeginUpdate();
  z.SetComment("second");
  // Inside an update the file keeps its old bytes until EndUpdate.
  EXPECT_EQ(peer::ReadFile(path), onDisk);
  z.EndUpdate();
  z.CloseArchive();
  if (peer::Available(peer::Python())) {
    const auto r = peer::Run({peer::Python(), "-c",
                              "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(z.comment.decode(), z.testzip(), z.read('a.txt').decode())",
                              path});
    EXPECT_EQ(r.Output, "second None hello\n");
  }
}

TEST(WriteLifecycle, InMemoryArchiveLeavesMemoryWithItsPendingUpdate) {
  peer::TTempDir tmp;
  const std::string path = tmp / "mem.zip";
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.SetInMemory(true);
  z.OpenArchive();
  z.AddFromString("first.txt", "1");
  z.BeginUpdate();
  z.AddFromString("pending.txt", "2");
  // The update still open is committed before the image goes to the file.
  z.SetInMemory(false);
  EXPECT_FALSE(z.InMemory());
  EXPECT_TRUE(z.Active());
  EXPECT_FALSE(z.InUpdate());
  EXPECT_EQ(z.FileCount(), 2);
  z.CloseArchive();
  if (peer::Available(peer::Python())) {
    const auto r = peer::Run({peer::Python(), "-c",
                              "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(sorted(z.namelist()), z.testzip())",
                              path});
    EXPECT_EQ(r.Output, "['first.txt', 'pending.txt'] None\n");
  }
}

TEST(WriteLifecycle, CloseArchiveOfAnUntouchedExistingArchiveChangesNothing) {
  peer::TTempDir tmp;
  const std::string path = tmp / "keep.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    z.AddFromString("a.txt", "hello");
    z.CloseArchive();
  }
  const std::string before = peer::ReadFile(path);
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive();
  EXPECT_EQ(z.FileCount(), 1);
  z.CloseArchive();
  // Opening and closing without changes leaves every byte as it was.
  EXPECT_EQ(peer::ReadFile(path), before);
}

}  // namespace
