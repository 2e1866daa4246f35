// AddFromStream stores the part of the caller's stream that Position and Count
// choose, whether the bytes are copied at once or read at the commit, and leaves
// the caller's stream where the caller had it.
#include <gtest/gtest.h>

#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

struct TWindowCase {
  const char* Label;
  int64_t Position;
  int64_t Count;
  const char* Stored;
};

const std::string kSource = "0123456789abcdef";

class AddFromStreamWindow
    : public ::testing::TestWithParam<std::tuple<bool, TWindowCase>> {};

TEST_P(AddFromStreamWindow, StoresThePartChosenAndLeavesTheCallersStreamAlone) {
  const auto& [copy, window] = GetParam();
  peer::TTempDir work;
  const std::string archive = work / "window.zip";
  TStringStream source(kSource);
  source.SetPosition(2);
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive(fmCreate);
    z.AddFromStream("part.bin", &source, copy, window.Position, window.Count);
    EXPECT_EQ(source.Position(), 2);
    z.CloseArchive();
  }
  EXPECT_EQ(source.Position(), 2);
  const peer::TRunResult read = peer::Run(
      {peer::Python(), "-c",
       "import sys, zipfile\nsys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('part.bin').decode())",
       archive});
  ASSERT_EQ(read.ExitCode, 0) << read.Output;
  EXPECT_EQ(read.Output, window.Stored);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, AddFromStreamWindow,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(TWindowCase{"Middle", 3, 5, "34567"},
                                         TWindowCase{"Tail", 10, 6, "abcdef"},
                                         TWindowCase{"CountZeroIsTheWholeStream", 7, 0, "0123456789abcdef"},
                                         TWindowCase{"AllOfIt", 0, 16, "0123456789abcdef"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "Copied" : "Referenced") +
             std::get<1>(info.param).Label;
    });

}  // namespace
