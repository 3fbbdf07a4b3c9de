#pragma once

// The image view's own cursors, by their resource numbers, drawn as 32 x 32
// pictures with their hot spots:
//   110 an open hand (hot spot 8, 8): panning with Ctrl
//   234 a thin crosshair, black with a white edge so that it shows on any
//       image (hot spot 15, 16): the processing dialogs' pointing mode
//   307 an arrow with a four-way sign (hot spot 0, 0): resizing a shape
//   308 a closed hand (hot spot 6, 6): moving a shape
// User-interface thread only (the pictures need the application).

#include <QCursor>
#include <functional>
#include <optional>

inline constexpr int kCursorPan = 110;
inline constexpr int kCursorCross = 234;
inline constexpr int kCursorMove = 307;
inline constexpr int kCursorGrab = 308;

// The cursor of id, or nothing when there is no such cursor or its picture
// cannot be made.
std::optional<QCursor> LoadViewCursor(int id);

// Where the view loads its cursors from (tests put a loader in place that
// fails for some ids); null restores LoadViewCursor.
using ViewCursorLoader = std::function<std::optional<QCursor>(int id)>;
void SetViewCursorLoader(ViewCursorLoader loader);
std::optional<QCursor> LoadViewCursorThroughLoader(int id);
