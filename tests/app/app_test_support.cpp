// Shared helpers of the window tests, and the Qt application they all run in.
#include "app_test_support.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/window/Application.h"

namespace fs = std::filesystem;

namespace {

// One Qt application for the whole test program, on the offscreen platform unless
// the caller chose another (xcb under Xvfb, say).
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set only when absent, so a platform chosen in the environment wins; it must be in place
    // before the application is initialised.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application->Initialize(FArgc, FArgv);
  }
  void TearDown() override { Application->Finalize(); }

 private:
  // argc and argv are members, so they last as long as the environment; FName is a writable array
  // because argv is char**.
  int FArgc = 1;
  char FName[10] = "app_tests";
  char* FArgv[2] = {FName, nullptr};
};

// Registered during static initialisation, before the tests run; Google Test takes ownership of
// the environment.
[[maybe_unused]] auto* const gQtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

namespace apptest {

TTempFolder::TTempFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable string.
  std::string pattern = (fs::temp_directory_path() / "bakcleaner-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Write-protected entries must be writable again to be removed by a non-root user.
  for (auto it = fs::recursive_directory_iterator(FPath, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped: changing permissions through one would change its target instead.
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
  }
  // Errors are ignored throughout, so a half-made tree never throws from the destructor.
  fs::remove_all(FPath, ignored);
}

std::string TTempFolder::operator/(const std::string& Relative) const { return FPath + "/" + Relative; }

void TTempFolder::Make(const std::vector<std::string>& Recipe) const {
  // Taken by value because the read-only mark is erased from the copy.
  for (std::string entry : Recipe) {
    const bool readOnly = !entry.empty() && entry.front() == '!';
    if (readOnly) entry.erase(0, 1);
    const std::string path = *this / entry;
    const size_t at = entry.find('@');
    // A link is recognised before the folder form, so "a/l@x/" makes a link to the folder x rather
    // than a folder.
    if (at != std::string::npos) {
      const std::string link = *this / entry.substr(0, at);
      fs::create_directories(fs::path(link).parent_path());
      // The target is made absolute inside the folder and need not exist; the link is created
      // either way.
      fs::create_symlink(*this / entry.substr(at + 1), link);
      continue;
    }
    if (!entry.empty() && entry.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(fs::path(path).parent_path());
    // The file holds the entry text without its mark: "!a/ro.bak" holds "a/ro.bak".
    std::ofstream(path, std::ios::binary) << entry;
    if (readOnly) {
      // Write bits go for owner, group and others alike.
      fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
}

bool Exists(const std::string& Path) {
  std::error_code ignored;
  // symlink_status, so a dangling link still counts as existing.
  return fs::exists(fs::symlink_status(Path, ignored));
}

std::string ReadBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderEntries(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The capabilities that let root pass over permission bits.
constexpr unsigned kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

bool SetEffectiveOverrides(bool On) {
  // Version 3 takes two data records, the second for capabilities numbered 32 and up; the three
  // overrides all fall in the first.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const unsigned cap : kOverrides) {
    if (On) {
      // Only capabilities still in the permitted set can be made effective again.
      data[0].effective |= data[0].permitted & (1u << cap);
    } else {
      data[0].effective &= ~(1u << cap);
    }
  }
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TPermissionsBind::TPermissionsBind() {
  // FLowered is set only when root's overrides were actually lowered, so the destructor restores
  // nothing it did not take away.
  if (geteuid() == 0) FLowered = SetEffectiveOverrides(false);
  if (geteuid() == 0 && !FLowered) ADD_FAILURE() << "root's permission overrides could not be lowered";
}

TPermissionsBind::~TPermissionsBind() {
  if (FLowered) SetEffectiveOverrides(true);
}

std::string FileUrl(const std::string& Path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : Path) {
    // Example: a space becomes %20 and a byte 0xE6 becomes %E6, so names that are not UTF-8 keep
    // their exact bytes.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::string UriList(const std::vector<std::string>& Urls) {
  std::string list;
  for (const std::string& url : Urls) list += url + "\r\n";
  return list;
}

bool DropOnForm(TForm& Form, const std::string& UriList, Qt::DropActions Actions) {
  QMimeData data;
  data.setData("text/uri-list", QByteArray::fromStdString(UriList));
  const QPointF where(20, 20);
  QDragEnterEvent enter(where.toPoint(), Actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&Form, &enter);
  // As on a real platform, the drop is sent only after the enter event was accepted.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(where, Actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&Form, &drop);
  if (!drop.isAccepted()) return false;
  // Checks the action the form chose, since a move would let the source remove the originals.
  EXPECT_NE(drop.dropAction(), Qt::MoveAction) << "a file manager may delete what was moved";
  // Handles work the form queued while taking the drop, before the test looks at the result.
  Application->ProcessMessages();
  return true;
}

bool TurnLoopUntil(const std::function<bool()>& Done, int TimeoutMs) {
  QDeadlineTimer deadline(TimeoutMs);
  // Wakes the loop now and then, so that the deadline is seen even when nothing
  // else happens.
  QTimer wake;
  // Every 50 ms, so the deadline is noticed at most about that late.
  wake.start(50);
  while (!Done() && !deadline.hasExpired()) {
    // Blocks until an event arrives; the timer ensures one does.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Application->ProcessMessages();
  }
  // Asked once more, so a Done that turned true as the deadline ran out still counts.
  return Done();
}

TCommandResult RunCommand(const std::string& Program, const std::vector<std::string>& Arguments) {
  QStringList arguments;
  for (const std::string& argument : Arguments) arguments << QString::fromStdString(argument);
  QProcess process;
  // Merged channels, so Output carries error messages too.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString::fromStdString(Program), arguments);
  TCommandResult result;
  // On a 60-second timeout or a failed start, ExitCode stays -1 and Output empty.
  if (!process.waitForFinished(60000)) return result;
  // A crash reports -1 instead of an exit code.
  result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.Output = process.readAll().toStdString();
  return result;
}

namespace {

// Qt hands arguments to a program as UTF-8 text; a path that is not UTF-8 reaches
// the peer through a link with a plain name.
class TPeerPath {
 public:
  // FFolder is declared before FPath, so it is built first and this initialiser can use it.
  explicit TPeerPath(const std::string& Path) : FPath(FFolder / "archive.zip") {
    fs::create_symlink(Path, FPath);
  }
  const std::string& Path() const { return FPath; }

 private:
  // Removing the folder at the end removes the link with it; remove_all does not follow the link
  // to the archive.
  TTempFolder FFolder;
  std::string FPath;
};

}  // namespace

bool UnzipTestPasses(const std::string& Archive) {
  const TPeerPath peerPath(Archive);
  // -t tests every entry and -q keeps the output short; unzip sees only the link's plain name.
  const TCommandResult result = RunCommand("unzip", {"-tq", peerPath.Path()});
  if (result.ExitCode != 0) ADD_FAILURE() << "unzip -t " << Archive << ":\n" << result.Output;
  return result.ExitCode == 0;
}

bool OtherPeersOpen(const std::string& Archive) {
  const TPeerPath peerPath(Archive);
  const std::vector<std::pair<std::string, std::vector<std::string>>> peers = {
      {"7zz", {"t", peerPath.Path()}},
      {"bsdtar", {"-xOf", peerPath.Path()}},
      {"python3", {"-c", "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
                   peerPath.Path()}},
  };
  bool allOpen = true;
  // Every peer is run even after one fails, so each failure is reported.
  for (const auto& [program, arguments] : peers) {
    const TCommandResult result = RunCommand(program, arguments);
    if (result.ExitCode != 0) {
      ADD_FAILURE() << program << " on " << Archive << ":\n" << result.Output;
      allOpen = false;
    }
  }
  return allOpen;
}

std::vector<std::string> ArchiveEntries(const std::string& Archive) {
  const TPeerPath peerPath(Archive);
  // -Z1 lists one entry name per line and nothing else.
  const TCommandResult result = RunCommand("unzip", {"-Z1", peerPath.Path()});
  std::vector<std::string> entries;
  std::istringstream lines(result.Output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace apptest
