#pragma once

// The window-system types that cross deliverables: camera plug-in operations
// and the camera library's message filter take them. They stand for the main
// program's windows and messages without tying any deliverable to Qt. Plain
// C++, 64-bit Linux.

#include <cstdint>

// An opaque window handle: the address of one of the main program's windows,
// handed on and compared, never dereferenced by the side that receives it.
struct ZylarWindow;
using HWND = ZylarWindow*;

// The two message parameters, pointer-sized as on the system the suite came
// from, so that a pointer travels through either without loss.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

// One window message as the main program's message loop offers it to the
// camera library and, through it, to a plug-in (FilterMessage). A record of
// fields, not of bytes: it carries a pointer, so nothing relies on offsets.
struct MSG {
  HWND hwnd;              // the window the message is for, may be null
  std::uint32_t message;  // message number
  WPARAM wParam;
  LPARAM lParam;
  std::uint32_t time;     // milliseconds of the tick count when it was posted
  std::int32_t ptX;       // cursor position in screen pixels when it was posted
  std::int32_t ptY;
};
