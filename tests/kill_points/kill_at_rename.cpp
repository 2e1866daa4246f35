// The rename of this test program (see kill_at_rename.h).  Every rename the
// program makes, the archiver's and the platform layer's included, comes here:
// a program's own definition stands before the C library's.
#include "tests/kill_points/kill_at_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

namespace {

// Kept in a fixed buffer: the check must allocate nothing.
char KillSuffix[256] = {};

bool EndsWith(const char* Name, const char* Suffix) {
  const size_t name = std::strlen(Name);
  const size_t suffix = std::strlen(Suffix);
  return suffix > 0 && name >= suffix && std::strcmp(Name + name - suffix, Suffix) == 0;
}

}  // namespace

void KillAtRenameOf(const std::string& Suffix) {
  std::strncpy(KillSuffix, Suffix.c_str(), sizeof KillSuffix - 1);
}

extern "C" int rename(const char* OldName, const char* NewName) {
  if (EndsWith(OldName, KillSuffix)) ::_exit(0);
  return ::renameat(AT_FDCWD, OldName, AT_FDCWD, NewName);
}
