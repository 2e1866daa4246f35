// A file or folder descriptor owned by one scope: closed when it goes.
#pragma once

#include <unistd.h>

namespace platform {

class TOwnedFd {
 public:
  explicit TOwnedFd(int fd) : FFd(fd) {}
  ~TOwnedFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;
  int Get() const { return FFd; }
  // Hands the descriptor over; this object then closes nothing.
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

}  // namespace platform
