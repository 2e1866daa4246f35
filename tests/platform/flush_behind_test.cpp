// Flushing behind the writer: the file's bytes are all there after the final flush,
// a failure met behind is not lost, and a short file is never flushed behind.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/FlushBehind.h"
#include "platform/ScratchFolder.h"
#include "platform/Streams.h"

namespace {

TEST(FlushBehind, AFileWrittenPastManyStepsReadsBackWholeAfterEachFlush) {
  ScratchFolder dir;
  const std::string path = dir / "out.bin";
  std::string expected;
  {
    TFileStream out(path, fmCreate);
    out.FlushBehind(1000);
    // Two rounds: writes after a flush start the flushing over.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 300; ++i) {
        const std::string piece(97, static_cast<char>('a' + (i + round) % 26));
        out.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
        expected += piece;
      }
      // A rewrite in place, as a header patched after its data.
      out.SetPosition(5);
      out.WriteBuffer("HEAD", 4);
      expected.replace(5, 4, "HEAD");
      out.Seek(0, TSeekOrigin::soEnd);
      EXPECT_TRUE(out.Flush());
    }
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), expected);
}

// What the flushes behind the writer report, whatever the descriptor.
struct TDescriptorCase {
  const char* Name;
  int64_t Written;  // bytes told of, against a step of 100
  int Expected;     // what Finish reports
};

class FlushBehindOnDescriptor : public testing::TestWithParam<TDescriptorCase> {};

TEST_P(FlushBehindOnDescriptor, ReportsWhatItsFlushesMet) {
  const TDescriptorCase& c = GetParam();
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  // A closed descriptor fails every flush; a pipe cannot be flushed, which is no loss.
  const bool closed = std::string(c.Name).rfind("closed", 0) == 0;
  const int fd = closed ? fds[0] : fds[1];
  if (closed) ::close(fds[0]);
  {
    TFlushBehind behind(fd, 100);
    behind.Wrote(c.Written);
    EXPECT_EQ(behind.Finish(nullptr), c.Expected);
    // Reported once: the next round starts clean.
    EXPECT_EQ(behind.Finish(nullptr), 0);
    // The final flush's own failure comes first.
    behind.Wrote(c.Written);
    EXPECT_EQ(behind.Finish([] { return EIO; }), EIO);
  }
  if (!closed) ::close(fds[0]);
  ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushBehindOnDescriptor,
                         testing::Values(TDescriptorCase{"closed_past_a_step", 250, EBADF},
                                         // Short of a step: nothing is flushed behind, so nothing fails.
                                         TDescriptorCase{"closed_short_of_a_step", 99, 0},
                                         TDescriptorCase{"pipe_past_a_step", 250, 0}),
                         [](const testing::TestParamInfo<TDescriptorCase>& Info) { return Info.param.Name; });

}  // namespace
