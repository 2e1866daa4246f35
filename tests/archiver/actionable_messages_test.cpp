// Messages a caller can act on: each failure says what it is about and why, in
// the archiver's usual form and with its usual native code.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "failing_file_system.h"
#include "peer_tools.h"

using namespace reader_test;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The failures a test or an extraction of every item reports.
std::vector<std::pair<int, std::string>> Reported(TZipArchiver& zip, TZAProcessOperation operation) {
  std::vector<std::pair<int, std::string>> reported;
  zip.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int native, int,
                                 const std::string& message, TZAAction& action) {
    reported.emplace_back(native, message);
    action = fxaIgnore;
  };
  if (operation == poTest)
    zip.TestFiles("*.*", AnyItemSearchAttr, "");
  else
    zip.ExtractFiles("*.*", AnyItemSearchAttr, "");
  return reported;
}

}  // namespace

// An item whose method this archiver does not read names that method; Deflate64
// keeps its own code.
TEST(ActionableMessages, AnItemOfAMethodNotReadNamesTheMethod) {
  if (!peer::Available("7zz")) GTEST_SKIP() << "7zz not installed";
  struct TCase {
    const char* method;
    int native;
    const char* named;
  };
  const TCase cases[] = {
      {"BZip2", NativeBadItemData, "bzip2 (method 12)"},
      {"LZMA", NativeBadItemData, "LZMA (method 14)"},
      {"Deflate64", NativeDeflate64, "Deflate64"},
  };
  peer::TTempDir folder;
  peer::PutFile(folder / "src", "text.txt", Bytes(40000, 3, true));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string path = folder / (std::string(c.method) + ".zip");
    ASSERT_EQ(peer::Run({"7zz", "a", "-tzip", "-bd", std::string("-mm=") + c.method, path, "text.txt"}, folder / "src")
                  .ExitCode,
              0);
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.OpenArchive();
    const auto reported = Reported(zip, poTest);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, c.native);
    EXPECT_TRUE(Has(reported[0].second, c.named)) << reported[0].second;
    EXPECT_FALSE(Has(reported[0].second, "Invalid size or check sum")) << reported[0].second;
  }
}

// A local header naming the item otherwise than the directory: the item fails, and
// the message says the two headers disagree.
TEST(ActionableMessages, ALocalNameThatDiffersFromTheCentralOneSaysSo) {
  ScratchFolder folder;
  const std::string path = folder / "names.zip";
  std::string zip = BuildZip({Item("report.txt", "the contents")});
  zip[30] = 'R';  // the local header's copy of the name: "Report.txt"
  WriteFile(path, zip);
  TZipArchiver archiver(nullptr);
  archiver.SetFileName(path);
  archiver.OpenArchive();
  const auto reported = Reported(archiver, poTest);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, NativeBadItemData);
  EXPECT_TRUE(Has(reported[0].second, "\"Report.txt\"")) << reported[0].second;
  EXPECT_TRUE(Has(reported[0].second, "\"report.txt\"")) << reported[0].second;
}

// A file that cannot be made carries the system's reason: a name too long for the
// file system, or a folder without write permission.
TEST(ActionableMessages, CannotCreateFileCarriesTheSystemsReason) {
  ScratchFolder folder;
  const std::string longName = std::string(300, 'n') + ".txt";
  const std::string path = folder / "long.zip";
  WriteFile(path, BuildZip({Item(longName, "x")}));
  TZipArchiver zip(nullptr);
  zip.SetFileName(path);
  zip.OpenArchive();
  zip.SetBaseDir(folder / "out");
  auto reported = Reported(zip, poExtract);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, NativeCannotCreateOutput);
  EXPECT_TRUE(Has(reported[0].second, "File name too long")) << reported[0].second;

  // The archive itself, made under such a name.
  TZipArchiver made(nullptr);
  made.SetFileName(folder / (std::string(300, 'a') + ".zip"));
  try {
    made.OpenArchive(fmCreate);
    ADD_FAILURE() << "an archive of a name too long was made";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), NativeCannotCreateFile);
    EXPECT_TRUE(Has(e.what(), "File name too long")) << e.what();
  }

  if (::geteuid() == 0) return;  // root writes into any folder
  const std::string shut = folder / "shut";
  WriteFile(path, BuildZip({Item("a.txt", "x")}));
  zip.CloseArchive();
  zip.OpenArchive();
  std::filesystem::create_directories(shut);
  std::filesystem::permissions(shut, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  zip.SetBaseDir(shut);
  reported = Reported(zip, poExtract);
  std::filesystem::permissions(shut, std::filesystem::perms::owner_all);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, NativeCannotCreateOutput);
  EXPECT_TRUE(Has(reported[0].second, "Permission denied")) << reported[0].second;
}

// An update whose journal cannot be made beside the archive names the archive and
// its folder, not a file of ours the caller never heard of.
TEST(ActionableMessages, AnUpdateThatCannotWriteBesideTheArchiveNamesArchiveAndFolder) {
  ScratchFolder folder;
  const std::string path = folder / "kept.zip";
  WriteFile(path, BuildZip({Item("a.txt", "alpha")}));
  TFailingFileSystem fs;
  fs.FailOpenOf(path + "-journal");
  TZipArchiver zip(nullptr);
  zip.SetFileSystem(&fs);
  zip.SetFileName(path);
  zip.OpenArchive();
  try {
    // A change before the end of the archive needs the journal.
    zip.DeleteFiles("a.txt", AnyItemSearchAttr, "");
    zip.CloseArchive();
    ADD_FAILURE() << "the update went through without its journal";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), NativeCannotCreateFile);
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("Cannot create file \"" + path + "\"", 0), 0u) << message;
    EXPECT_TRUE(Has(message, "folder \"" + folder.Path() + "\"")) << message;
  }
}

// A name of 70,000 characters keeps both of its ends in the message, which stays short.
TEST(ActionableMessages, AVeryLongNameIsCutInTheMiddleOfTheMessage) {
  ScratchFolder folder;
  const std::string path = folder / "a.zip";
  WriteFile(path, BuildZip({Item("a.txt", "alpha")}));
  TZipArchiver zip(nullptr);
  zip.SetFileName(path);
  zip.OpenArchive();
  const std::string name = "HEAD" + std::string(70000, 'x') + "TAIL";
  std::string text;
  try {
    zip.ExtractToString(name, text);
    ADD_FAILURE() << "an item of that name was found";
  } catch (const EZAException& e) {
    const std::string message = e.what();
    EXPECT_EQ(e.NativeError(), NativeExtractItemNotFound);
    EXPECT_LT(message.size(), 1200u);
    EXPECT_EQ(message.rfind("File \"HEAD", 0), 0u) << message.substr(0, 80);
    EXPECT_TRUE(Has(message, "...")) << message.substr(0, 80);
    EXPECT_TRUE(Has(message, "TAIL\" not found - Native error: 00015")) << message.substr(message.size() - 80);
  }
}
