// Sources that cannot be read as they are: a FIFO (or socket, device) where a
// file is expected, and a folder that cannot be listed.  Each is a failure of its
// own item, told through OnProcessFileFailure before anything is written; nothing
// waits on a FIFO, and no folder's contents go missing in silence.
//
// A regression here may show as a hang on a FIFO; the test runner's time limit
// ends it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

struct TFailure {
  std::string Name;
  int NativeError = 0;
};

class UnreadableSources : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) peer::PutFile(Src.Path(), name, name);
    Z.SetFileName(Archive);
    Z.OpenArchive(fmCreate);
    Z.SetBaseDir(Src.Path());
    Z.OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& name, TZAProcessOperation,
                                    int native, int, const std::string&, TZAAction& action) {
      Failures.push_back({name, native});
      action = Answers.empty() ? fxaIgnore : Answers[std::min(Failures.size(), Answers.size()) - 1];
    };
  }

  void MakeFifo(const std::string& Rel) {
    ::unlink((Src / Rel).c_str());
    ASSERT_EQ(::mkfifo((Src / Rel).c_str(), 0600), 0);
  }
  // The names in the archive, one a line, as Python's zipfile reads them.
  std::string Listing() {
    return peer::Run({peer::Python(), "-c",
                      "import sys, zipfile\n"
                      "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                      Archive})
        .Output;
  }

  peer::TTempDir Work;
  peer::TTempDir Src;
  const std::string Archive = Work / "sources.zip";
  TZipArchiver Z{nullptr};
  std::vector<TFailure> Failures;
  std::vector<TZAAction> Answers;  // the handler's answers in turn (empty: Ignore)
};

TEST_F(UnreadableSources, AFifoNamedAsASourceIsRefusedByTheSearchAndOneFoundByAMaskIsLeftOut) {
  MakeFifo("pipe.txt");
  Z.BeginUpdate();
  Z.AddFiles("pipe.txt", 0x3F, "");
  ASSERT_EQ(Failures.size(), 1u);  // before the commit has cut anything
  EXPECT_EQ(Failures[0].Name, Src / "pipe.txt");
  EXPECT_EQ(Failures[0].NativeError, 33);
  Z.AddFiles("*.txt", 0x3F, "");
  Z.EndUpdate();
  Z.CloseArchive();
  EXPECT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Listing(), "a.txt\nb.txt\nc.txt\n");
}

TEST_F(UnreadableSources, ASourceThatBecameAFifoBeforeTheCommitFailsOnlyItsOwnItem) {
  Z.BeginUpdate();
  Z.AddFiles("*.txt", 0x3F, "");
  MakeFifo("b.txt");
  Z.EndUpdate();
  Z.CloseArchive();
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0].Name, Src / "b.txt");
  EXPECT_EQ(Failures[0].NativeError, 33);
  EXPECT_EQ(Listing(), "a.txt\nc.txt\n");
  EXPECT_EQ(peer::Run({"unzip", "-tq", Archive}).ExitCode, 0);
}

TEST_F(UnreadableSources, RefreshingFromAFifoFailsTheItemWhichKeepsItsData) {
  Z.AddFiles("*.txt", 0x3F, "");
  MakeFifo("b.txt");
  Z.Options().SetOverwriteMode(omAlways);
  Z.BeginUpdate();
  Z.UpdateFiles("*.*", 0x3F, "");
  ASSERT_EQ(Failures.size(), 1u);  // found by the refresh, before the commit
  EXPECT_EQ(Failures[0].Name, "b.txt");
  EXPECT_EQ(Failures[0].NativeError, 33);
  Z.EndUpdate();
  std::string text;
  Z.ExtractToString("b.txt", text);
  EXPECT_EQ(text, "b.txt");
}

// The folder "locked" cannot be listed; the table gives the handler's answers.
struct TLockedCase {
  const char* Label;
  std::vector<TZAAction> Answers;
  bool Throws;
  const char* Listing;  // the archive afterwards
};

class LockedFolder : public UnreadableSources, public ::testing::WithParamInterface<TLockedCase> {};

TEST_P(LockedFolder, IsAFailureOfThatFolderAnsweredByRetryIgnoreOrAbort) {
  peer::PutFile(Src.Path(), "locked/x.txt", "x");
  peer::PutFile(Src.Path(), "open/y.txt", "y");
  TFailingFileSystem fs;
  fs.FailListingOf(Src / "locked", EACCES);
  Z.SetFileSystem(&fs);
  Answers = GetParam().Answers;
  // Retry finds the folder readable again.
  const auto record = Z.OnProcessFileFailure;
  Z.OnProcessFileFailure = [&](TZABaseArchiver* sender, const std::string& name,
                               TZAProcessOperation op, int native, int code,
                               const std::string& message, TZAAction& action) {
    record(sender, name, op, native, code, message, action);
    if (action == fxaRetry) fs.FailListingOf("", 0);
  };
  if (GetParam().Throws) {
    EXPECT_THROW(Z.AddFiles("*.*", 0x3F, ""), EZAException);
  } else {
    Z.AddFiles("*.*", 0x3F, "");
  }
  Z.CloseArchive();
  ASSERT_FALSE(Failures.empty());
  EXPECT_EQ(Failures[0].Name, Src / "locked/");
  EXPECT_EQ(Failures[0].NativeError, 33);
  EXPECT_EQ(Listing(), GetParam().Listing);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LockedFolder,
    ::testing::Values(
        TLockedCase{"Ignore", {fxaIgnore}, false,
                    "a.txt\nb.txt\nc.txt\nlocked/\nopen/\nopen/y.txt\n"},
        TLockedCase{"Retry", {fxaRetry}, false,
                    "a.txt\nb.txt\nc.txt\nlocked/\nlocked/x.txt\nopen/\nopen/y.txt\n"},
        TLockedCase{"Abort", {fxaAbort}, true, ""}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(UnreadableSources, AFolderWithoutReadPermissionIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder; the listing failure is covered above";
  peer::PutFile(Src.Path(), "locked/x.txt", "x");
  ASSERT_EQ(::chmod((Src / "locked").c_str(), 0), 0);
  Z.AddFiles("*.*", 0x3F, "");
  ::chmod((Src / "locked").c_str(), 0755);
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0].Name, Src / "locked/");
}

}  // namespace
