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

extern "C" {

// One event offered to FilterDLLMsg before the main program handles it: the
// object it is addressed to and the event itself (a QObject* and a QEvent* of
// the process's Qt, opaque here; the library, itself on Qt, reads them).
// Valid for the duration of the call only.
struct CCDMessage {
  void* receiver;
  void* event;
};

}  // extern "C"

// The message a plug-in's message filter (FilterMessage) is offered: the one
// the camera library's FilterDLLMsg received.
using MSG = CCDMessage;
