// AddFromStream stores the part of the caller's stream that Position and Count
// choose, whether the bytes are copied at once or read at the commit, and leaves
// the caller's stream where the caller had it; a stream it cannot put back, or the
// archive itself read while it is rewritten, is refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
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

namespace {

// A stream of Text that seeks Seeks times and then throws, as a caller's stream over
// a pipe or a socket does at once.
class TSeekBudgetStream : public TStringStream {
 public:
  TSeekBudgetStream(const std::string& Text, int Seeks) : TStringStream(Text), FSeeks(Seeks) {}
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (FSeeks-- <= 0) throw EStreamError("Invalid stream seek");
    return TStringStream::Seek(Offset, Origin);
  }

 private:
  int FSeeks;
};

class AddFromStreamSource : public ::testing::Test {
 protected:
  void SetUp() override {
    TZipArchiver z(nullptr);
    z.SetFileName(FArchive);
    z.OpenArchive(fmCreate);
    const std::string noise = peer::Noise(200000, 4);
    z.AddFromBuffer("kept.txt", noise.data(), static_cast<int64_t>(noise.size()), 0x20, 1700000000);
    z.CloseArchive();
    FBefore = peer::ReadFile(FArchive);
  }
  // Adds Stream to the archive as "new.bin"; the native code of the failure, -1
  // for another exception, 0 when the call succeeded.
  int Add(TStream& Stream, bool Copy, int64_t Count) {
    TZipArchiver z(nullptr);
    z.SetFileName(FArchive);
    z.OpenArchive();
    int result = 0;
    try {
      z.AddFromStream("new.bin", &Stream, Copy, 0, Count);
    } catch (const EZAException& e) {
      result = e.NativeError();
      FMessage = e.what();
    } catch (const std::exception&) {
      result = -1;
    }
    z.CloseArchive();
    return result;
  }
  bool ArchiveAsBefore() const {
    return peer::ReadFile(FArchive) == FBefore && !std::filesystem::exists(FArchive + "-journal");
  }

  peer::TTempDir FTmp;
  const std::string FArchive = FTmp / "a.zip";
  std::string FBefore;
  std::string FMessage;  // of the last failure
};

// A stream that cannot seek is refused before anything is written (native 33), copied
// or not: a FIFO, a caller's stream whose Seek throws.  (Without copying, putting such
// a stream back after the failed write threw again and ended the process.)
TEST_F(AddFromStreamSource, AStreamThatCannotSeekIsRefusedBeforeAnythingIsWritten) {
  const std::string fifo = FTmp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool copy : {false, true}) {
    for (const int64_t count : {0, 10}) {
      // Opened for writing too, so that the open does not wait for a writer.
      TFileStream pipe(fifo, fmOpenReadWrite);
      EXPECT_EQ(Add(pipe, copy, count), NativeCannotOpenSource) << "a FIFO, copy " << copy << ", count " << count;
      EXPECT_NE(FMessage.find("Cannot open file \"new.bin\": the stream cannot seek"), std::string::npos) << FMessage;
      TSeekBudgetStream never("data", 0);
      EXPECT_EQ(Add(never, copy, count), NativeCannotOpenSource) << "no seek, copy " << copy << ", count " << count;
      EXPECT_TRUE(ArchiveAsBefore());
    }
  }
}

// A stream that stops seeking between the call and the commit fails the update when
// its item is written, and the archive stays as it was.
TEST_F(AddFromStreamSource, AStreamThatStopsSeekingAtTheCommitKeepsTheArchive) {
  for (const int seeks : {1, 2, 3}) {
    TSeekBudgetStream stream(peer::Noise(5000, 2), seeks);
    EXPECT_NE(Add(stream, false, 0), 0) << seeks << " seeks";
    EXPECT_TRUE(ArchiveAsBefore()) << seeks << " seeks";
  }
}

// The archive given as the source of its own new item, read at the commit while it
// is rewritten, is refused (native 33) under any name that leads to it; copied at
// once, it is stored whole.  (It had been stored cut short at its old directory,
// and the call had reported success.)
TEST_F(AddFromStreamSource, TheArchiveIsNotItsOwnSourceUnlessCopiedAtOnce) {
  const std::string link = FTmp / "same-file.zip";
  std::filesystem::create_hard_link(FArchive, link);
  for (const std::string& name : {FArchive, link}) {
    for (const int64_t count : {0, 100}) {
      TFileStream self(name, fmOpenRead);
      EXPECT_EQ(Add(self, false, count), NativeCannotOpenSource) << name << ", count " << count;
      EXPECT_NE(FMessage.find("the stream is the archive itself"), std::string::npos) << FMessage;
      EXPECT_TRUE(ArchiveAsBefore());
    }
  }
  {
    TFileStream self(FArchive, fmOpenRead);
    EXPECT_EQ(Add(self, true, 0), 0);
  }
  TZipArchiver z(nullptr);
  z.SetFileName(FArchive);
  z.OpenArchive();
  TMemoryStream back;
  z.ExtractToStream("new.bin", &back);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(back.Memory()), static_cast<size_t>(back.Size())) == FBefore);
}

}  // namespace
