// A thread starter for the worker engines that lets a fixed number of threads start
// and refuses the rest as the system refuses one it has no room for (a memory or
// thread limit), counting what it was asked for.  Called on the engine's caller's
// thread only.
#pragma once

#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "archiver/internal/support/ZAWorkerThreads.h"

class TThreadBudget {
 public:
  explicit TThreadBudget(int Allowed) : FAllowed(Allowed) {}

  TZAWorkerThreads::TStarter Starter() {
    return [this](std::function<void()> Body) {
      ++FAsked;
      if (FStarted >= FAllowed) throw std::system_error(EAGAIN, std::generic_category(), "thread not started");
      ++FStarted;
      return std::thread(std::move(Body));
    };
  }
  int Started() const { return FStarted; }
  int Asked() const { return FAsked; }

 private:
  int FAllowed;
  int FStarted = 0;
  int FAsked = 0;
};
