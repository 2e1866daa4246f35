// Files dropped on a window: the drop handle and the calls that read and release it.
//
// A form that accepts files turns each drop from a file manager into one
// WM_DROPFILES message whose wParam is an HDROP holding the dropped items in order.
// The handler reads the items with DragQueryFileW and releases the handle with
// DragFinish.  All of it runs on the GUI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window/Messages.h"

// Lets the window (a TForm) accept files dropped from a file manager, or stops it.
void DragAcceptFiles(HWND Window, bool Accept);

// Item count, with File == kDragQueryCount.  Otherwise, for item File: with a null
// Buffer, the length in bytes of its path (no NUL counted); with a Buffer of Size
// bytes, copies as much of the path as fits with a NUL after it and returns the
// bytes copied.  Paths are the bytes the system knows (UTF-8 as a rule).  0 for an
// unknown or released handle, an item out of range, or an item that is not a
// readable local path.  A Linux path can be long: ask for the length first.
inline constexpr unsigned kDragQueryCount = 0xFFFFFFFFu;
unsigned DragQueryFileW(HDROP Drop, unsigned File, char* Buffer, unsigned Size);

// Releases the handle; a released or unknown handle is ignored.
void DragFinish(HDROP Drop);

namespace platform {
// Makes a handle holding the items (nullopt: an item that cannot be read); the
// window layer's drop target calls this.  The handle lives until DragFinish.
HDROP NewDropHandle(std::vector<std::optional<std::string>> Items);
// Handles made and not yet released: lets tests prove that every drop is released.
size_t LiveDropHandleCount();
}  // namespace platform
