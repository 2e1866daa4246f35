// Runs a piece of a test in a child process, for tests that end a process halfway
// (a kill at the Nth change of an update) and look at what it left.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Forks, runs Body in the child and waits for it.  The child's exit status: what
// Body's own _exit gave, 1 when Body returned, 2 when it threw; -1 when the child
// did not exit normally (or could not be made).
inline int ExitStatusOfChild(const std::function<void()>& Body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    try {
      Body();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
