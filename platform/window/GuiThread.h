// Handing work from a worker thread to the GUI thread, where every window, control
// and dialog lives.
//
//   platform::PostToGuiThread(form, [=] { form->ShowSomething(); });  // no wait
//   int answer = 0;
//   if (!platform::CallOnGuiThread(form, [&] { answer = AskTheUser(); }, stop)) ...
#pragma once

#include <functional>
#include <stop_token>

class QObject;

namespace platform {

// True on the thread that runs the application's event loop.
bool IsGuiThread();

// Runs Call on the GUI thread once its event loop gets there; calls posted from one
// thread run in the order they were posted.  A call whose Context is destroyed
// before it runs is dropped.
void PostToGuiThread(QObject* Context, std::function<void()> Call);

// Runs Call on the GUI thread and waits until it has run (on the GUI thread itself,
// runs it at once).  When Stop is requested before Call has begun, Call is never
// run and the result is false; a Call already under way (a modal box, say) is
// waited for, since it may use the caller's data.
bool CallOnGuiThread(QObject* Context, const std::function<void()>& Call, std::stop_token Stop);

}  // namespace platform
