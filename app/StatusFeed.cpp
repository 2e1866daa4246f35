// The status texts' way from a worker thread to the status bar.
#include "StatusFeed.h"

#include <optional>

#include "platform/window/GuiThread.h"
#include "platform/window/StatusBar.h"

namespace {

// Texts shown per turn of the event loop: enough to keep up with a worker that
// deletes many small files, few enough that a repaint or a move is never held up.
constexpr int kTextsPerTurn = 32;

}  // namespace

void TStatusFeed::Post(TStatusText Text) {
  const std::lock_guard<std::mutex> lock(FMutex);
  if (Text.Passing && !FWaiting.empty() && FWaiting.back().Passing) {
    FWaiting.back() = std::move(Text);
  } else {
    FWaiting.push_back(std::move(Text));
  }
  if (FBatchPosted) return;
  FBatchPosted = true;
  platform::PostToGuiThread(&FContext, [this] { ShowBatch(); });
}

bool TStatusFeed::ShowNext(bool EndsBatchWhenNoneWaits) {
  std::optional<TStatusText> next;
  {
    const std::lock_guard<std::mutex> lock(FMutex);
    if (FWaiting.empty()) {
      // Under the same lock as Post's test, so that no text is left waiting unseen.
      if (EndsBatchWhenNoneWaits) FBatchPosted = false;
      return false;
    }
    next = std::move(FWaiting.front());
    FWaiting.pop_front();
  }
  FPanel.SetText(next->Before, next->Name, next->After);
  return true;
}

void TStatusFeed::ShowBatch() {
  for (int shown = 0; shown < kTextsPerTurn; ++shown) {
    if (!ShowNext(true)) return;
  }
  platform::PostToGuiThread(&FContext, [this] { ShowBatch(); });
}

void TStatusFeed::ShowWaiting() {
  while (ShowNext(false)) {
  }
}
