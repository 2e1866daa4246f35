// Queued calls to the GUI thread.
#include "platform/window/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// One waited-for call, shared by the waiting thread and the queued call.
struct TCallState {
  std::mutex Mutex;
  // The _any variant, since only it has a wait that takes a stop_token; Mutex guards the three
  // flags.
  std::condition_variable_any Changed;
  bool Begun = false;
  bool Done = false;
  bool Abandoned = false;
};

}  // namespace

bool IsGuiThread() {
  const QCoreApplication* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}

void PostToGuiThread(QObject* Context, std::function<void()> Call) {
  QMetaObject::invokeMethod(Context, std::move(Call), Qt::QueuedConnection);
}

bool CallOnGuiThread(QObject* Context, const std::function<void()>& Call, std::stop_token Stop) {
  if (IsGuiThread()) {
    Call();
    return true;
  }
  // Shared so the state outlives whichever side ends last: the waiter may return false while the
  // queued call still sits in the queue.
  auto state = std::make_shared<TCallState>();
  PostToGuiThread(Context, [state, &Call] {
    {
      const std::lock_guard<std::mutex> lock(state->Mutex);
      // Deciding under the lock orders the two sides: either the call begins and the waiter will
      // see Begun, or the waiter has abandoned it and Call, held by reference, is never touched.
      if (state->Abandoned) return;
      state->Begun = true;
    }
    Call();
    const std::lock_guard<std::mutex> lock(state->Mutex);
    state->Done = true;
    state->Changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->Mutex);
  if (state->Changed.wait(lock, Stop, [&] { return state->Done; })) return true;
  // The lock is still held here, so Begun cannot change between this check and marking the call
  // abandoned.
  if (!state->Begun) {
    state->Abandoned = true;
    return false;
  }
  state->Changed.wait(lock, [&] { return state->Done; });
  return true;
}

}  // namespace platform
