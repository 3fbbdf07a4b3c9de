#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/Export.h"

namespace zylar::fw {

// Message-box styles and results with the Windows values that callers and
// stored settings use.
inline constexpr int MB_OK = 0x0;
inline constexpr int MB_OKCANCEL = 0x1;
inline constexpr int MB_YESNOCANCEL = 0x3;
inline constexpr int MB_YESNO = 0x4;
inline constexpr int MB_TYPEMASK = 0xF;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int MB_ICONMASK = 0xF0;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a message box through the process's message sink and returns the
// button (IDOK, IDCANCEL, IDYES, IDNO), or 0 when no box could be shown.
ZYLAR_FRAMEWORK_API int ShowMessageBox(std::string_view text, std::string_view caption, int style);

// Sounds a beep through the process's beep sink: -1 or 0xFFFFFFFF the simple
// beep, -2 the refused-action beep, otherwise a message-box icon value.
ZYLAR_FRAMEWORK_API void MessageBeep(int type);

// The handlers behind ShowMessageBox and MessageBeep. Process set-up installs
// the Qt ones (QMessageBox, QApplication::beep); tests install recorders that
// script the answers. An empty handler restores the Qt one.
using MessageHandler = std::function<int(std::string_view text, std::string_view caption, int style)>;
using BeepHandler = std::function<void(int type)>;
ZYLAR_FRAMEWORK_API void SetMessageHandler(MessageHandler handler);
ZYLAR_FRAMEWORK_API void SetBeepHandler(BeepHandler handler);

// The Qt message box: icon from the style's icon bits (none, error, question,
// warning, information), buttons OK, OK/Cancel, Yes/No or Yes/No/Cancel from
// its type bits; returns the Windows button value, or 0 when no application
// object exists. Esc answers Cancel where there is one (No for Yes/No).
ZYLAR_FRAMEWORK_API int QtMessageBox(std::string_view text, std::string_view caption, int style);
ZYLAR_FRAMEWORK_API void QtBeep(int type);

}  // namespace zylar::fw
