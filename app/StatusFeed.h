// Status texts set on a worker thread and shown on the GUI thread, in the order
// they were set.  A passing text (a progress step) that has not been shown yet
// gives way to the next passing text, so that a fast run never floods the window
// with texts nobody could read; every other text is shown and painted.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>

class QObject;
class TStatusPanel;

struct TStatusText {
  TStatusText(std::string Before_, std::string Name_ = "", std::string After_ = "", bool Passing_ = false)
      : Before(std::move(Before_)), Name(std::move(Name_)), After(std::move(After_)), Passing(Passing_) {}
  std::string Before;
  std::string Name;  // the part that gives way in its middle when the panel is too narrow
  std::string After;
  bool Passing = false;
};

class TStatusFeed {
 public:
  // Texts go to Panel; Context is the object whose thread (the GUI thread) shows them.
  TStatusFeed(TStatusPanel& Panel, QObject& Context) : FPanel(Panel), FContext(Context) {}
  TStatusFeed(const TStatusFeed&) = delete;
  TStatusFeed& operator=(const TStatusFeed&) = delete;

  // Any thread.
  void Post(TStatusText Text);
  // GUI thread: shows every text still waiting, now.
  void ShowWaiting();

 private:
  // GUI thread: shows a batch of waiting texts, then lets the event loop turn.
  void ShowBatch();
  // GUI thread: shows the oldest waiting text; false when none waits.
  bool ShowNext(bool EndsBatchWhenNoneWaits);

  TStatusPanel& FPanel;
  QObject& FContext;
  std::mutex FMutex;
  std::deque<TStatusText> FWaiting;
  bool FBatchPosted = false;
};
