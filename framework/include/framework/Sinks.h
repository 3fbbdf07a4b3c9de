#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/Export.h"
#include "platform/MessageSink.h"

namespace zylar::fw {

// Message-box styles and results with the Windows values: the platform's.
using zylar::platform::IDCANCEL;
using zylar::platform::IDNO;
using zylar::platform::IDOK;
using zylar::platform::IDYES;
using zylar::platform::MB_ICONERROR;
using zylar::platform::MB_ICONINFORMATION;
using zylar::platform::MB_ICONMASK;
using zylar::platform::MB_ICONQUESTION;
using zylar::platform::MB_ICONWARNING;
using zylar::platform::MB_OK;
using zylar::platform::MB_OKCANCEL;
using zylar::platform::MB_TYPEMASK;
using zylar::platform::MB_YESNO;
using zylar::platform::MB_YESNOCANCEL;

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
