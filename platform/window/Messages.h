// The message records and constants of the window layer: what the application's
// message hook and a window's message methods receive, and the message-box flags
// and answers.  The values are fixed numbers, so a message or an answer compares
// the same wherever the window layer passes it.
#pragma once

#include <cstdint>

class QWidget;
class QObject;

// A window, as messages address it.
using HWND = QWidget*;
// The sender of a notification (a form's OnCreate passes the form).
using TObject = QObject;
// A dropped set of items; read it with DragQueryFileW, release it with DragFinish.
using HDROP = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Files were dropped on a window that accepts them; wParam holds the HDROP.
inline constexpr unsigned WM_DROPFILES = 0x233;

// A message as the queue holds it (the application's OnMessage hook gets this).
struct TMsg {
  HWND hwnd = nullptr;
  unsigned message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A message as a window's message method gets it.
struct TMessage {
  unsigned Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// Message-box button sets (the low four bits of the flags) and answers.
inline constexpr int MB_OK = 0x0;
inline constexpr int MB_OKCANCEL = 0x1;
inline constexpr int MB_YESNOCANCEL = 0x3;
inline constexpr int MB_YESNO = 0x4;
inline constexpr int MB_TYPEMASK = 0xF;
// The error icon (a stop sign), added to a button set.
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
