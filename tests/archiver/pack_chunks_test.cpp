// Packing in chunks: a large item is deflated chunk by chunk, each chunk primed
// with the plain bytes before it, and the chunks join into one stream every peer
// reads.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/peer_tools.h"

namespace {

using reader_test::PeersComplain;

// A 20 KiB block of noise repeated: every chunk after the first is all matches
// reaching back across its seam, and none of them would be if a chunk began with
// an empty window.
std::string RepeatedNoise(size_t Size) {
  const std::string block = peer::Noise(20 * 1024, 7);
  std::string data;
  while (data.size() < Size) data += block;
  data.resize(Size);
  return data;
}

TEST(PackChunks, ChunksOfALargeItemMatchAcrossTheirSeams) {
  peer::TTempDir tmp;
  const std::string data = RepeatedNoise(5 * 512 * 1024 + 1234);  // six chunks at level 1
  peer::WriteFile(tmp / "in.bin", data);
  TZipArchiver z(nullptr);
  z.SetFileName(tmp / "out.zip");
  z.OpenArchive(0xFF00);
  z.SetThreadCount(1);
  z.SetBaseDir(tmp.Path());
  z.AddFiles("in.bin", 0x20, "");
  z.CloseArchive();
  EXPECT_EQ(PeersComplain(tmp / "out.zip"), "");
  // The noise once (20 KiB) and the matches (about 30 KiB at level 1); chunks that
  // began with an empty window would each hold the noise again (150 KiB and more).
  EXPECT_LT(std::filesystem::file_size(tmp / "out.zip"), 80u * 1024);
  z.OpenArchive();
  TMemoryStream back;
  z.ExtractToStream("in.bin", &back);
  ASSERT_EQ(back.Size(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), data.size()), data);
}

}  // namespace
