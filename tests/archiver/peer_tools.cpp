// Running peer programs for the tests (see peer_tools.h).
#include "peer_tools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace peer {

// Returns ExitCode -1 with empty Output when Argv is empty or the pipe or fork fails; otherwise
// both the child's stdout and stderr go into one pipe, so Output interleaves them in the order
// written.
TRunResult Run(const std::vector<std::string>& Argv, const std::string& Cwd) {
  TRunResult result;
  int fds[2];
  if (Argv.empty() || ::pipe(fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  // The child closes both pipe ends after dup2, so the parent's read sees end-of-file once the
  // child (and anything it started) closes its copies.
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    // Exit code 126 means the folder change failed and 127 that execvp failed; the parent reports
    // these as ordinary exit codes.
    if (!Cwd.empty() && ::chdir(Cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  // Reads until end-of-file (n == 0) or a read error other than an interrupted call, which is
  // retried.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.Output.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, the same as one that never ran.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool Available(const std::string& Program) {
  // Program is passed as $0 to the script, so its text is never parsed by the shell; command -v
  // exits 0 only when it finds the name.
  return Run({"sh", "-c", "command -v \"$0\" >/dev/null", Program}).ExitCode == 0;
}

std::string Python() {
  std::error_code ec;
  return std::filesystem::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
}

TTempDir::TTempDir(const std::string& Prefix) {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so pattern must be a writable buffer and then
  // holds the created path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + Prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Read-only folders would stop the removal of what they hold.
  for (auto it = fs::recursive_directory_iterator(FPath, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Adds owner read, write and search to each real folder (not to links), so remove_all can
    // enter it and unlink what it holds; every error is swallowed through ec.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(FPath, ec);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + Path);
}

void PutFile(const std::string& Root, const std::string& Rel, const std::string& Bytes) {
  std::filesystem::create_directories(std::filesystem::path(Root + "/" + Rel).parent_path());
  WriteFile(Root + "/" + Rel, Bytes);
}

std::string Noise(size_t Size, uint32_t Seed) {
  std::string s(Size, '\0');
  for (char& c : s) {
    // Each step advances a 32-bit linear congruential sequence; Seed >> 23 keeps its top 9 bits
    // and the char keeps the low 8 of those, e.g. Seed 0 gives 12345, whose byte is 0.
    Seed = Seed * 1103515245u + 12345u;
    c = static_cast<char>(Seed >> 23);
  }
  return s;
}

std::string LongCjkName() {
  const char* chars[] = {"\xE6\x96\x87", "\xE4\xBB\xB6", "\xE5\x90\x8D", "\xE9\x95\xB7", "\xE5\xAD\x97"};
  std::string name;
  // Each entry is three UTF-8 bytes, so 85 of them give 255 bytes.
  for (int i = 0; i < 85; ++i) name += chars[i % 5];
  return name;
}

std::string LinesOnlyIn(const std::string& A, const std::string& B) {
  std::istringstream a(A);
  std::string line, out;
  while (std::getline(a, line))
    if (("\n" + B).find("\n" + line + "\n") == std::string::npos) out += line + "\n";
  return out;
}

}  // namespace peer
