#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/Export.h"
#include "platform/MessageSink.h"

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

// Shows a message box through the platform's current message sink and returns the
// button (IDOK, IDCANCEL, IDYES, IDNO), or 0 when no box could be shown.
ZYLAR_FRAMEWORK_API int ShowMessageBox(std::string_view text, std::string_view caption, int style);

// Sounds a beep through the platform's current beep sink: -1 or 0xFFFFFFFF the simple
// beep, -2 the refused-action beep, otherwise a message-box icon value.
ZYLAR_FRAMEWORK_API void MessageBeep(int type);

// The Qt sinks that process set-up installs into the platform: a QMessageBox
// with the style's icon (error, question, warning, information) and buttons
// (OK, OK/Cancel, Yes/No, Yes/No/Cancel) answering IDOK, IDCANCEL, IDYES,
// IDNO, or 0 when no application object exists; and QApplication::beep.
class ZYLAR_FRAMEWORK_API QtMessageSink final : public zylar::platform::MessageSink {
 public:
  int Show(const zylar::platform::MessageBoxRequest& request) override;
};

class ZYLAR_FRAMEWORK_API QtBeepSink final : public zylar::platform::BeepSink {
 public:
  bool Beep(int type) override;
};

// Installs the Qt sinks for the rest of the process.
ZYLAR_FRAMEWORK_API void InstallQtSinks();

}  // namespace zylar::fw
