#pragma once

#include <QTimer>
#include <functional>
#include <memory>

#include "framework/Export.h"

class QObject;

namespace zylar::fw {

// Makes the QTimer behind a SetTimer; returning null means that no timer is
// available (the start-up failure "No timers available" is tested this way).
using TimerFactory = std::function<std::unique_ptr<QTimer>()>;
// Replaces the factory (an empty function restores plain QTimers).
ZYLAR_FRAMEWORK_API void SetTimerFactory(TimerFactory factory);

// Window timers by (owner, id) over QTimer: repeating every ms milliseconds
// (at least 1), calling callback with the id on the owner's thread. A second
// SetTimer for the same pair replaces the first. A timer belongs to library
// when one is given (the camera library and its plug-ins), so that all of a
// library's timers can be killed before the library is unloaded. Timers die
// with their owner. Returns id, or 0 when no timer could be made.
ZYLAR_FRAMEWORK_API int SetTimer(QObject* owner, int id, int ms, std::function<void(int id)> callback,
                                 const void* library = nullptr);
// False when there was no such timer. The callback is destroyed before the
// call returns (a callback that kills its own timer, when it returns).
ZYLAR_FRAMEWORK_API bool KillTimer(QObject* owner, int id);
// Kills every timer of library; returns how many there were.
ZYLAR_FRAMEWORK_API int KillLibraryTimers(const void* library);
ZYLAR_FRAMEWORK_API int LibraryTimerCount(const void* library);
ZYLAR_FRAMEWORK_API int ActiveTimerCount();

// Test seam, so that a test never waits for a timer: the interval in ms of
// the live timer (owner, id), -1 when there is none; and its callback run
// now, as when it comes due (false when there is none).
ZYLAR_FRAMEWORK_API int PendingTimerInterval(QObject* owner, int id);
ZYLAR_FRAMEWORK_API bool FireTimer(QObject* owner, int id);

}  // namespace zylar::fw
