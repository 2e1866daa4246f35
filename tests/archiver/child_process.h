// Runs a piece of a test in a child process, for tests that end a process halfway
// (a kill at the Nth change of an update) and look at what it left, or stop it
// halfway and look at what others see meanwhile.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Forks and runs Body in the child, which ends with what Body's own _exit gives,
// 1 when Body returns and 2 when it throws; the child's pid (-1: none was made).
inline pid_t ForkRunning(const std::function<void()>& Body) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      Body();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  return child;
}

// Forks, runs Body in the child and waits for it.  The child's exit status: what
// Body's own _exit gave, 1 when Body returned, 2 when it threw; -1 when the child
// did not exit normally (or could not be made).
inline int ExitStatusOfChild(const std::function<void()>& Body) {
  const pid_t child = ForkRunning(Body);
  if (child < 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process that stops itself (StopHere, SIGSTOP) at a point of its own, with
// whatever it holds there (a lock, a half-written file), until the test lets it go
// on: the test knows where the child is, whatever the machine's load.
class TStoppedChild {
 public:
  // Forks and runs Body in the child (exit status as ExitStatusOfChild gives it);
  // returns once the child has stopped, or has ended without stopping.
  explicit TStoppedChild(const std::function<void()>& Body) {
    FPid = ForkRunning(Body);
    int status = 0;
    if (FPid > 0 && (::waitpid(FPid, &status, WUNTRACED) != FPid || !WIFSTOPPED(status))) FPid = -1;
  }
  ~TStoppedChild() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  TStoppedChild(const TStoppedChild&) = delete;
  TStoppedChild& operator=(const TStoppedChild&) = delete;

  static void StopHere() { ::raise(SIGSTOP); }
  bool Stopped() const { return FPid > 0; }
  // Lets the stopped child go on; Wait then gives its exit status.
  void Resume() const {
    if (FPid > 0) ::kill(FPid, SIGCONT);
  }
  int Wait() {
    if (FPid <= 0) return -1;
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = -1;
};
