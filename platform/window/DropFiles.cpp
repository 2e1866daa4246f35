// The drop handles: a table from handle to dropped items, kept on the GUI thread.
#include "platform/window/DropFiles.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/window/Forms.h"

namespace {

using TDropItems = std::vector<std::optional<std::string>>;

// Handles are numbers, never addresses, so a stale or forged handle reads as
// unknown instead of touching freed memory.
struct TDropTable {
  std::map<HDROP, TDropItems> Drops;
  HDROP NextHandle = 1;
};

TDropTable& Table() {
  static TDropTable table;
  return table;
}

}  // namespace

void DragAcceptFiles(HWND Window, bool Accept) {
  if (auto* form = dynamic_cast<TForm*>(Window)) form->SetAcceptsDroppedFiles(Accept);
}

unsigned DragQueryFileW(HDROP Drop, unsigned File, char* Buffer, unsigned Size) {
  const auto found = Table().Drops.find(Drop);
  if (found == Table().Drops.end()) return 0;
  const TDropItems& items = found->second;
  if (File == kDragQueryCount) return static_cast<unsigned>(items.size());
  if (File >= items.size() || !items[File]) return 0;
  const std::string& path = *items[File];
  if (Buffer == nullptr) return static_cast<unsigned>(path.size());
  if (Size == 0) return 0;
  const size_t copied = std::min<size_t>(path.size(), Size - 1);
  std::memcpy(Buffer, path.data(), copied);
  Buffer[copied] = '\0';
  return static_cast<unsigned>(copied);
}

void DragFinish(HDROP Drop) { Table().Drops.erase(Drop); }

namespace platform {

HDROP NewDropHandle(std::vector<std::optional<std::string>> Items) {
  const HDROP handle = Table().NextHandle++;
  Table().Drops.emplace(handle, std::move(Items));
  return handle;
}

size_t LiveDropHandleCount() { return Table().Drops.size(); }

}  // namespace platform
