// Two processes updating one archive.  Each reads the archive's directory without
// a lock (readers never wait) and takes the archive's lock only to commit, so
// another process may commit between one's reading and its locking.  That commit
// must never be written over: the later commit finds the archive changed under its
// lock, writes nothing and says so, and its archiver reads the archive again, so
// that the same change made once more keeps both writers' items.
//
// The other process acts in that gap deterministically: a child process runs it
// from the file-system seam, when this process's commit asks for the lock.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

const time_t FixedTime = 1700000000;

// Thirty items named Prefix0.txt ... Prefix29.txt in one update.
void AddItems(TZipArchiver& Z, const std::string& Prefix) {
  Z.BeginUpdate();
  for (int i = 0; i < 30; ++i) {
    const std::string text = peer::Noise(1500 + static_cast<size_t>(i) * 40, static_cast<uint32_t>(i));
    Z.AddFromBuffer(Prefix + std::to_string(i) + ".txt", text.data(), static_cast<int64_t>(text.size()), 0x20,
                    FixedTime);
  }
  Z.EndUpdate();
}

void MakeArchive(const std::string& Path) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  AddItems(z, "base/");
  z.CloseArchive();
}

// Python's count of the archive's items, of those under a/ and under b/, and its
// test ("None" when every item is sound).
std::string Census(const std::string& Path) {
  return peer::Run({peer::Python(), "-c",
                    "import zipfile,sys\n"
                    "z=zipfile.ZipFile(sys.argv[1]); n=z.namelist()\n"
                    "print(len(n), sum(x.startswith('a/') for x in n), sum(x.startswith('b/') for x in n), z.testzip())",
                    Path})
      .Output;
}

struct TOtherWriter {
  const char* Name;
  // What the other process does to the archive; false when it is gone afterwards.
  std::function<void(const std::string& Archive)> Run;
  bool ArchiveStays;
};

const std::vector<TOtherWriter> OtherWriters = {
    {"commits to it in place",
     [](const std::string& Archive) {
       TZipArchiver z(nullptr);
       z.SetFileName(Archive);
       z.OpenArchive();
       AddItems(z, "b/");
       z.CloseArchive();
     },
     true},
    {"puts a new file in its place",
     [](const std::string& Archive) {
       const std::string made = Archive + ".new";
       std::filesystem::copy_file(Archive, made);
       TZipArchiver z(nullptr);
       z.SetFileName(made);
       z.OpenArchive();
       AddItems(z, "b/");
       z.CloseArchive();
       std::filesystem::rename(made, Archive);
     },
     true},
    {"removes it", [](const std::string& Archive) { std::filesystem::remove(Archive); }, false},
};

// This process opens the archive, or creates a new one over it (which replaces the
// file only at its first commit).
TEST(ConcurrentUpdates, ACommitOfAnotherProcessBeforeTheLockIsNeverWrittenOver) {
  for (const TOtherWriter& other : OtherWriters) {
    for (const bool creates : {false, true}) {
      SCOPED_TRACE(other.Name);
      SCOPED_TRACE(creates ? "this process creates a new archive over it" : "this process opens it");
      peer::TTempDir tmp;
      const std::string archive = tmp / "a.zip";
      MakeArchive(archive);
      TFailingFileSystem fs;
      TZipArchiver z(nullptr);
      z.SetFileSystem(&fs);
      z.SetFileName(archive);
      if (creates)
        z.OpenArchive(fmCreate);
      else
        z.OpenArchive();
      int otherStatus = -1;
      fs.CallBeforeNextLock([&] {
        otherStatus = ExitStatusOfChild([&] {
          other.Run(archive);
          ::_exit(0);
        });
      });
      try {
        AddItems(z, "a/");
        ADD_FAILURE() << "an update was written over a commit it never read";
      } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 46);
        EXPECT_NE(std::string(e.what()).find("\"" + archive + "\" was changed by another program"), std::string::npos)
            << e.what();
      }
      ASSERT_EQ(otherStatus, 0);
      if (!other.ArchiveStays) {
        // Nothing is made again under the name, and nothing is left open.
        EXPECT_FALSE(z.Active());
        EXPECT_FALSE(std::filesystem::exists(archive));
        continue;
      }
      EXPECT_EQ(Census(archive), "60 0 30 None\n");
      // Read again: the same change now keeps both writers' items.
      ASSERT_TRUE(z.Active());
      EXPECT_EQ(z.FileCount(), 60);
      AddItems(z, "a/");
      z.CloseArchive();
      EXPECT_EQ(Census(archive), "90 30 30 None\n");
      if (peer::Available("unzip")) {
        const peer::TRunResult r = peer::Run({"unzip", "-tq", archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
      }
    }
  }
}

}  // namespace
