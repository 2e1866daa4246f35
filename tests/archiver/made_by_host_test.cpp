// Names and modes of entries made on other systems: a DOS or Windows writer's "\"
// between a name's parts, and a Unix writer's file mode.
#include <sys/stat.h>

#include "ReaderFixture.h"

using namespace reader_test;

namespace {

TEntry MadeOn(uint8_t host, TEntry entry) {
  entry.versionMadeBy = static_cast<uint16_t>(host << 8 | 20);
  return entry;
}

}  // namespace

// On a DOS or Windows host "\" separates a name's parts (and a drive says nothing
// of where a file goes); on every other host it is a character of the name.  The
// path checks see the parts: a name climbing out with "..\" is refused.
TEST(MadeByHost, BackslashesSeparateOnlyTheNamesOfDosAndWindowsHosts) {
  for (const uint8_t host : {0, 10, 11, 14, 3, 19}) {
    SCOPED_TRACE("host " + std::to_string(host));
    const bool dos = host != 3 && host != 19;
    ScratchFolder work;
    const std::string archive = work / "a.zip";
    WriteFile(archive, BuildZip({MadeOn(host, Item("dir\\sub\\back.txt", "back")),
                                 MadeOn(host, Item("C:\\top.txt", "top")),
                                 MadeOn(host, Item("..\\..\\evil.txt", "evil"))}));
    const std::string dest = work / "out/dest";
    std::filesystem::create_directories(dest);
    TOpenArchive zip(archive);
    zip->SetBaseDir(dest);
    zip->ExtractFiles("*.*", 0x28BF, "");
    std::string text;
    if (dos) {
      EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{
                                {"dir", "<dir>"}, {"dir/sub", "<dir>"}, {"dir/sub/back.txt", "back"},
                                {"top.txt", "top"}}));
      ASSERT_EQ(zip.Failures.size(), 1u);
      EXPECT_EQ(zip.Failures[0].name, "../../evil.txt");
      EXPECT_EQ(zip.Failures[0].nativeError, 19);
      zip->ExtractToString("dir/sub/back.txt", text);
    } else {
      EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"dir\\sub\\back.txt", "back"},
                                                                {"\\top.txt", "top"},
                                                                {"..\\..\\evil.txt", "evil"}}));
      EXPECT_TRUE(zip.Failures.empty());
      zip->ExtractToString("dir\\sub\\back.txt", text);
    }
    EXPECT_EQ(text, "back");
    EXPECT_EQ(Tree(work / "out").size(), Tree(dest).size() + 1) << "written outside the destination";
  }
}

// The stored bytes stay as the writer made them: an update that keeps the items
// leaves their names alone (unzip and Python still read "\"), and one that renames
// writes "/".
TEST(MadeByHost, ADosNameKeepsItsBytesUntilItIsRenamed) {
  ScratchFolder work;
  const std::string archive = work / "a.zip";
  WriteFile(archive, BuildZip({Item("dir\\a.txt", "a"), Item("dir\\b.txt", "b")}));
  {
    TOpenArchive zip(archive);
    zip->SetComment("updated");
    zip->RenameFile("dir/b.txt", "dir/c.txt");
  }
  EXPECT_EQ(PeersComplain(archive), "");
  const std::vector<std::string> listing = PythonListing(archive);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].substr(0, listing[0].find('|')), "dir\\a.txt");
  EXPECT_EQ(listing[1].substr(0, listing[1].find('|')), "dir/c.txt");
}

// A Linux file whose name holds "\" is stored as made on Unix, as zip stores it,
// so that it comes back as one file here and with unzip.
TEST(MadeByHost, ALinuxNameWithABackslashComesBackAsOneFile) {
  ScratchFolder src, work, back, peer;
  src.Write("a\\b.txt", "one file");
  const std::string archive = work / "a.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive(fmCreate);
    z.SetBaseDir(src.Path());
    z.AddFiles("*.*", 0x3F, "");
  }
  TOpenArchive zip(archive);
  zip->SetBaseDir(back.Path());
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_EQ(Tree(back.Path()), (std::map<std::string, std::string>{{"a\\b.txt", "one file"}}));
  ASSERT_EQ(RunCommand("unzip -q " + Quote(archive) + " -d " + Quote(peer.Path())).exitCode, 0);
  EXPECT_EQ(Tree(peer.Path()), (std::map<std::string, std::string>{{"a\\b.txt", "one file"}}));
}

namespace {

// The umask a test runs under, set back when it ends (tests run one per process).
class TUmask {
 public:
  explicit TUmask(mode_t mask) : FOld(::umask(mask)) {}
  ~TUmask() { ::umask(FOld); }
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

 private:
  mode_t FOld;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

}  // namespace

// Files zip made on Linux come back with their permission bits, masked by the
// umask as a new file's are, on one thread and on several; set-user-ID bits never
// come back, and a symbolic link stored by zip -y stays a file holding its target,
// as an entry without a mode (Python's) and one made on DOS keep the attribute road.
TEST(MadeByHost, UnixPermissionsComeBackUnderTheUmask) {
  ScratchFolder src, work;
  const struct {
    const char* name;
    mode_t mode;
    mode_t expected;  // under umask 027
  } files[] = {
      {"run.sh", 0755, 0750}, {"secret.txt", 0640, 0640}, {"shared.txt", 0666, 0640},
      {"ro.txt", 0444, 0440}, {"setuid.sh", 04755, 0750}, {"owner-only", 0700, 0700},
  };
  for (const auto& f : files) {
    src.Write(f.name, f.name);
    ASSERT_EQ(::chmod((src / f.name).c_str(), f.mode), 0);
  }
  ASSERT_EQ(::symlink("run.sh", (src / "link").c_str()), 0);
  const std::string archive = work / "unix.zip";
  ASSERT_EQ(RunCommand("cd " + Quote(src.Path()) + " && zip -qr -y -X " + Quote(archive) + " .").exitCode, 0);
  ASSERT_EQ(RunCommand("python3 -c \"import zipfile,sys\n"
                       "z=zipfile.ZipFile(sys.argv[1],'a')\n"
                       "for host, name in ((3, 'no-mode.txt'), (0, 'dos.txt'), (0, 'dos-ro.txt')):\n"
                       "  i=zipfile.ZipInfo(name); i.create_system=host\n"
                       "  i.external_attr=0x21 if name=='dos-ro.txt' else 0x20\n"
                       "  z.writestr(i, name)\n"
                       "z.close()\" " + Quote(archive))
                .exitCode,
            0);

  const TUmask umask(027);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ScratchFolder dest;
    TOpenArchive zip(archive);
    zip->SetThreadCount(threads);
    zip->SetBaseDir(dest.Path());
    zip->ExtractFiles("*.*", 0x28BF, "");
    EXPECT_TRUE(zip.Failures.empty());
    for (const auto& f : files) EXPECT_EQ(ModeOf(dest / f.name), S_IFREG | f.expected) << f.name;
    EXPECT_EQ(ModeOf(dest / "link"), S_IFREG | 0640);
    EXPECT_EQ(ReadFile(dest / "link"), "run.sh");
    EXPECT_EQ(ModeOf(dest / "no-mode.txt"), S_IFREG | 0640);
    EXPECT_EQ(ModeOf(dest / "dos.txt"), S_IFREG | 0640);
    EXPECT_EQ(ModeOf(dest / "dos-ro.txt"), S_IFREG | 0440);
    EXPECT_EQ(ReadFile(dest / "secret.txt"), "secret.txt");
  }
}

// ChangeFilesAttr keeps the mode of an item made on Unix in step with the
// attributes it gives, since Unix readers go by the mode: unzip, which sets a
// stored mode as it stands, had made such an item ----------.  The owner can
// always read (and enter) what it changes.
TEST(MadeByHost, ChangedAttributesOfAUnixItemChangeItsMode) {
  ScratchFolder src, work, out;
  const struct {
    const char* name;
    mode_t mode;
  } files[] = {{"run.sh", 0755}, {"ro.txt", 0444}, {"data.txt", 0640}, {"d/f.txt", 0644}, {"given.txt", 0644}};
  for (const auto& f : files) {
    src.Write(f.name, f.name);
    ASSERT_EQ(::chmod((src / f.name).c_str(), f.mode), 0);
  }
  const std::string archive = work / "unix.zip";
  ASSERT_EQ(RunCommand("cd " + Quote(src.Path()) + " && zip -qr -X " + Quote(archive) + " .").exitCode, 0);
  ASSERT_EQ(RunCommand("python3 -c \"import zipfile,sys\n"
                       "z=zipfile.ZipFile(sys.argv[1],'a')\n"
                       "i=zipfile.ZipInfo('no-mode.txt'); i.create_system=3; i.external_attr=0x20\n"
                       "z.writestr(i, 'n')\n"
                       "z.close()\" " + Quote(archive))
                .exitCode,
            0);
  {
    TOpenArchive zip(archive);
    zip->ChangeFilesAttr("run.sh", 0x21);
    zip->ChangeFilesAttr("ro.txt", 0x20);
    zip->ChangeFilesAttr("data.txt", 0x01);
    zip->ChangeFilesAttr("d", 0x01);
    zip->ChangeFilesAttr("d/f.txt", 0);
    zip->ChangeFilesAttr("no-mode.txt", 0x21);
    zip->ChangeFilesAttr("given.txt", (0100000u << 16) | 0x20);  // a mode without any bit
  }
  EXPECT_EQ(PeersComplain(archive), "");
  ASSERT_EQ(RunCommand("unzip -q " + Quote(archive) + " -d " + Quote(out.Path())).exitCode, 0);
  const struct {
    const char* name;
    mode_t expected;
  } modes[] = {{"run.sh", S_IFREG | 0555},  {"ro.txt", S_IFREG | 0644},      {"data.txt", S_IFREG | 0440},
               {"d/f.txt", S_IFREG | 0644}, {"no-mode.txt", S_IFREG | 0444}, {"given.txt", S_IFREG | 0400},
               {"d", S_IFDIR | 0555}};
  for (const auto& m : modes) EXPECT_EQ(ModeOf(out / m.name), m.expected) << m.name;
  // Read back here, each item is as read-only as its attributes say.
  TOpenArchive zip(archive);
  TZAArchiveItem item;
  for (bool more = zip->FindFirst("*.*", item, 0x28BF, ""); more; more = zip->FindNext(item)) {
    const bool readOnly = item.FileName == "run.sh" || item.FileName == "data.txt" || item.FileName == "d" ||
                          item.FileName == "no-mode.txt";
    EXPECT_EQ((item.ExternalFileAttributes & 0x01) != 0, readOnly) << item.FileName;
  }
}
