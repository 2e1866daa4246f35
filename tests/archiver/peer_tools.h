// Helpers for tests that check archives with other zip tools (Info-ZIP, 7-Zip,
// bsdtar, Python's zipfile): run a program, capture what it says, and a temporary
// folder that cleans itself up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peer {

struct TRunResult {
  int ExitCode = -1;    // the program's exit status; -1 when it could not run
  std::string Output;   // stdout and stderr together
};

// Runs argv[0] (searched in PATH) with argv, in Cwd when not empty, without a
// shell, and waits for it.  Stdin is /dev/null.
TRunResult Run(const std::vector<std::string>& Argv, const std::string& Cwd = {});

// True when Program can be found in PATH.
bool Available(const std::string& Program);

// The Python interpreter to check archives with: the system's (Debian) one when
// present, which starts far faster than a shim in front of another one.
std::string Python();

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the
// object dies (read-only entries included).
class TTempDir {
 public:
  explicit TTempDir(const std::string& Prefix = "za-test-");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  // Path() + "/" + Name.
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

// Whole-file helpers.
std::string ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const std::string& Bytes);
// Writes Root/Rel, making the folders it needs.
void PutFile(const std::string& Root, const std::string& Rel, const std::string& Bytes);

// Size bytes of repeatable noise (a linear congruential sequence from Seed).
std::string Noise(size_t Size, uint32_t Seed);
// 85 CJK characters: 255 UTF-8 bytes, the longest name a Linux folder holds.
std::string LongCjkName();
// The lines of A that B lacks (a short report where two listings differ).
std::string LinesOnlyIn(const std::string& A, const std::string& B);

}  // namespace peer
