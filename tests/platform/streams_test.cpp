// Streams: whole transfers over partial reads and signals, real write failures,
// memory/string/null stream positions.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ScratchFolder.h"
#include "platform/Streams.h"

namespace {

// Reads through std::ifstream rather than TFileStream, so each check sees what is on disk once the
// stream under test has gone out of scope.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(FileStream, CreateTruncatesAndRoundTrips) {
  ScratchFolder dir;
  // The existing contents are longer than what is written next, so the truncation by fmCreate
  // shows: only "abc" may remain.
  const std::string path = dir.Write("f.bin", "old contents that are long");
  {
    TFileStream out(path, fmCreate);
    out.WriteBuffer("abc", 3);
    EXPECT_EQ(out.Size(), 3);
  }
  EXPECT_EQ(ReadWhole(path), "abc");
  TFileStream in(path, fmOpenRead | fmShareDenyWrite);
  char buffer[8] = {};
  EXPECT_EQ(in.Read(buffer, 8), 3);  // a short read at the end is no error
  // Unlike Read, ReadBuffer must fill the whole request, and at the end of the file it throws.
  EXPECT_THROW(in.ReadBuffer(buffer, 1), EReadError);
}

TEST(FileStream, CreateRefusesALinkAtTheNameAndLeavesItsTargetAlone) {
  ScratchFolder dir;
  const std::string target = dir.Write("precious.txt", "keep me");
  const std::string link = dir.Path() + "archive.zip";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // fmCreate must not follow a symlink at the name. The target's unchanged text shows that nothing
  // was truncated through the link.
  EXPECT_THROW(TFileStream(link, fmCreate), EFCreateError);
  EXPECT_EQ(ReadWhole(target), "keep me");
}

TEST(FileStream, OpenFailuresNameTheFile) {
  ScratchFolder dir;
  try {
    TFileStream s(dir / "missing", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
  EXPECT_THROW(TFileStream(dir / "no/such/folder/f", fmCreate), EFCreateError);
}

TEST(FileStream, OpenRegularTakesRegularFilesAndLinksToThemOnly) {
  ScratchFolder dir;
  const std::string file = dir.Write("f.txt", "data");
  ASSERT_EQ(::symlink(file.c_str(), (dir / "link").c_str()), 0);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer on the FIFO, so that an open that does blocks returns and fails the
  // test instead of hanging it.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // With fmOpenRegular, a FIFO, a folder and the character device /dev/null must each throw
  // EFOpenError, and the message must hold the path.
  const uint16_t mode = fmOpenRead | fmOpenRegular;
  for (const std::string& path : {file, dir / "link"}) {
    TFileStream in(path, mode);
    char buffer[4] = {};
    EXPECT_EQ(in.Read(buffer, 4), 4);
    EXPECT_EQ(in.Read(buffer, 4), 0);  // the end of a regular file, not a "try again"
  }
  for (const std::string& path : {fifo, dir.MakeDir("folder"), std::string("/dev/null")}) {
    try {
      TFileStream in(path, mode);
      ADD_FAILURE() << path << " opened";
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  ::close(writer);
}

TEST(FileStream, FullDiskIsAShortWriteWithItsReason) {
  // Every write to /dev/full fails with ENOSPC. Write reports a short count and keeps errno for
  // LastError, while WriteBuffer throws.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not available";
  TFileStream full("/dev/full", fmOpenWrite);
  const std::string data(10000, 'z');
  EXPECT_LT(full.Write(data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  EXPECT_EQ(full.LastError(), ENOSPC);
  EXPECT_THROW(full.WriteBuffer(data.data(), 10), EWriteError);
}

// The handler does nothing. It is installed only so that SIGUSR1 interrupts the blocked read
// instead of ending the process.
void IgnoreSignal(int) {}

// Data arriving through a pipe in small pieces, with a signal interrupting the
// blocked read, still arrives whole through one Read.
TEST(FileStream, ReadLoopsOverPiecesAndSignals) {
  ScratchFolder dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: read fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  // This thread is the reader, so the writer aims the signal at it.
  const pthread_t reader = ::pthread_self();
  std::thread writer([&] {
    // This open blocks until the reader's TFileStream opens the FIFO for reading.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    // The 50 ms pause lets the reader block in read before the signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(reader, SIGUSR1);
    // There are four 1000-byte pieces sent 20 ms apart, so Read has to loop over partial returns
    // until it has all 4000 bytes.
    for (int piece = 0; piece < 4; ++piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string chunk(1000, static_cast<char>('a' + piece));
      EXPECT_EQ(::write(fd, chunk.data(), chunk.size()), 1000);
    }
    ::close(fd);
  });
  std::string got(4000, '\0');
  {
    TFileStream in(fifo, fmOpenRead);
    EXPECT_EQ(in.Read(got.data(), 4000), 4000);
  }
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(got, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') +
                     std::string(1000, 'd'));
}

TEST(FileStream, SetSizeSeekAndFlush) {
  ScratchFolder dir;
  TFileStream s(dir / "f", fmCreate);
  s.WriteBuffer("0123456789", 10);
  // Cutting the size from 10 to 4 pulls the position back from 10 to the new end.
  s.SetSize(4);  // the position lay past the new end
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(2);
  s.SetSize(8);  // growing keeps the position
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Size(), 8);
  // Any seek that would land before byte 0 throws.
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_TRUE(s.Flush());
}

// The stream keeps its position without asking the system each time: it must
// still be the descriptor's own after reads, writes, seeks and cuts, start from
// where a descriptor handed over stands, and a pipe's position stays refused.
TEST(FileStream, PositionIsTheDescriptorsOwn) {
  ScratchFolder dir;
  const std::string path = dir / "f";
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer("0123456789", 10);
    EXPECT_EQ(s.Position(), 10);
    s.SetPosition(10);
    s.SetPosition(4);
    char two[2];
    EXPECT_EQ(s.Read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "45");
    EXPECT_EQ(s.Position(), 6);
    // lseek with SEEK_CUR asks the descriptor directly, which shows that the kept position has not
    // drifted from it.
    EXPECT_EQ(::lseek(s.Handle(), 0, SEEK_CUR), 6);
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    s.WriteBuffer("x", 1);
    EXPECT_EQ(::lseek(s.Handle(), 0, SEEK_CUR), 4);
  }
  EXPECT_EQ(ReadWhole(path), "012x");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  // A stream built on a descriptor takes that descriptor's offset, 2 here, as its position.
  // Writing "yz" then overwrites bytes 2 and 3 of "012x".
  TFileStream handed(fd, path);
  EXPECT_EQ(handed.Position(), 2);
  handed.SetPosition(2);
  handed.WriteBuffer("yz", 2);
  EXPECT_EQ(handed.Position(), 4);
  EXPECT_EQ(ReadWhole(path), "01yz");

  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the read end without blocking lets the write-only open below return. On a pipe,
  // Position must throw because a pipe cannot seek.
  const int keepOpen = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  TFileStream pipe(fifo, fmOpenWrite);
  pipe.WriteBuffer("p", 1);
  EXPECT_THROW(pipe.Position(), EStreamError);
  ::close(keepOpen);
}

TEST(MemoryStream, WritePastEndFillsWithZeros) {
  TMemoryStream m;
  // Seeking past the end of an empty memory stream is allowed. The write at 3 fills bytes 0 to 2
  // with zeros, which makes the size 5.
  m.Seek(3, TSeekOrigin::soBeginning);
  m.WriteBuffer("ab", 2);
  ASSERT_EQ(m.Size(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), std::string("\0\0\0ab", 5));
  char c;
  EXPECT_EQ(m.Read(&c, 1), 0);
  // Seeking -6 from the end of a size-5 stream lands at -1, so it throws.
  EXPECT_THROW(m.Seek(-6, TSeekOrigin::soEnd), EStreamError);
  // Cutting the size to 2 moves the position from 5 to 2.
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
}

TEST(Streams, CopyFromZeroCopiesAllFromTheStart) {
  TStringStream source("hello world");
  source.Seek(5, TSeekOrigin::soBeginning);
  TStringStream dest;
  // A count of 0 copies the whole source from its beginning, whatever its position (5 here), so
  // all 11 bytes arrive.
  EXPECT_EQ(dest.CopyFrom(source, 0), 11);
  EXPECT_EQ(dest.DataString(), "hello world");

  source.SetPosition(6);
  TStringStream part;
  // A non-zero count copies from the current position: from 6, three bytes give "wor".
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(part.DataString(), "wor");
  source.SetPosition(9);
  // From position 9, only "ld" is left, so asking for 5 bytes throws.
  EXPECT_THROW(part.CopyFrom(source, 5), EReadError);  // only 2 bytes left
}

TEST(NullStream, CountsWhatIsWritten) {
  TNullStream n;
  // The data is discarded, but size and position are kept. The write at 2 moves the position to 3
  // without raising the size past 6.
  n.WriteBuffer("abcdef", 6);
  n.Seek(2, TSeekOrigin::soBeginning);
  n.WriteBuffer("x", 1);
  EXPECT_EQ(n.Size(), 6);
  EXPECT_EQ(n.Position(), 3);
  char c;
  EXPECT_EQ(n.Read(&c, 1), 0);
}

}  // namespace
