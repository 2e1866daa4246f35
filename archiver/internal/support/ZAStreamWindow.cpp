/*
 * Each read moves the base stream to the window's offset and always restores the base's position
 * afterwards, even when the read throws. The window keeps its own position, which Seek may set
 * past the end.
 */
#include "archiver/internal/support/ZAStreamWindow.h"

#include <algorithm>

TZAStreamWindow::TZAStreamWindow(TStream& Base, int64_t Start, int64_t Count)
    : FBase(Base), FStart(Start), FCount(std::max<int64_t>(0, Count)) {
  if (Start < 0) throw EStreamError("Invalid stream seek");
}

int64_t TZAStreamWindow::Read(void* Buffer, int64_t Count) {
  // Clamped to what remains: Count 100 at position 90 of a 95-byte window reads 5, and a position
  // at or past the end gives 0.
  const int64_t n = std::min(Count, FCount - FPosition);
  if (n <= 0) return 0;
  const int64_t saved = FBase.Position();
  FBase.SetPosition(FStart + FPosition);
  int64_t got = 0;
  try {
    got = FBase.Read(Buffer, n);
  } catch (...) {
    FBase.SetPosition(saved);
    throw;
  }
  FBase.SetPosition(saved);
  FPosition += got;
  return got;
}

int64_t TZAStreamWindow::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == TSeekOrigin::soCurrent) base = FPosition;
  if (Origin == TSeekOrigin::soEnd) base = FCount;
  if (Offset < -base) throw EStreamError("Invalid stream seek");
  FPosition = base + Offset;
  return FPosition;
}

void TZAStreamWindow::SetSize(int64_t) { throw EStreamError("A stream window cannot change size"); }
