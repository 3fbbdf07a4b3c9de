#pragma once

// Message boxes and beeps behind sinks. The program installs the real ones
// (Qt widgets, in the framework); tests install the recording fakes below, so
// nothing a test runs ever waits on a modal window.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace zylar::platform {

// Message-box styles (the Win32 numbers): buttons in bits 0-3, icon in 4-7,
// default button in 8-11.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONERROR = 0x10;  // also MB_ICONHAND, MB_ICONSTOP
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;  // also MB_ICONEXCLAMATION
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;

// Message-box results (the Win32 numbers); 0 means the box could not be shown.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Beep types as MessageBeep takes them: -1 (0xFFFFFFFF) the simple beep, -2
// the program's beep for a refused action, or an icon style (MB_ICONWARNING ...).
inline constexpr int kBeepSimple = -1;
inline constexpr int kBeepRefused = -2;

struct MessageBoxRequest {
  std::string text;
  std::string caption;  // empty: the program's default caption
  unsigned style = MB_OK;
  int helpId = 0;
  const void* owner = nullptr;  // the owner window, opaque here; null for none
};

// The button a box with this style offers by default (MB_DEFBUTTONn), e.g.
// IDOK for MB_OKCANCEL, IDNO for MB_YESNO | MB_DEFBUTTON2.
ZYLAR_PLATFORM_API int DefaultButton(unsigned style);

class ZYLAR_PLATFORM_API MessageSink {
 public:
  virtual ~MessageSink();
  // Shows a modal box; returns the button pressed (IDOK ...) or 0 when it could not be shown.
  virtual int Show(const MessageBoxRequest& request) = 0;
};

class ZYLAR_PLATFORM_API BeepSink {
 public:
  virtual ~BeepSink();
  // Sounds the beep of that type; false when it could not.
  virtual bool Beep(int type) = 0;
};

// The sinks in use. Before the program installs its own, messages go to
// stderr and answer the default button, and beeps do nothing.
ZYLAR_PLATFORM_API MessageSink& CurrentMessageSink();
ZYLAR_PLATFORM_API BeepSink& CurrentBeepSink();
// Installs a sink (not owned); null restores the default.
ZYLAR_PLATFORM_API void SetMessageSink(MessageSink* sink);
ZYLAR_PLATFORM_API void SetBeepSink(BeepSink* sink);

// Shorthands through the current sinks.
ZYLAR_PLATFORM_API int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style,
                                      int helpId = 0);
ZYLAR_PLATFORM_API bool MessageBeep(int type);

// The application's message box: the one route every module of the program
// (the shell's error reports, the framework's dialogs and helpers) shows its
// boxes through. The program sets the route to its application object's
// message box (which can be switched off); while none is set, boxes go to the
// current message sink with the default caption. Text, style and help id
// reach the route, and the sink, unchanged. The route returns the button, or
// 0 when nothing was shown. User-interface thread.
using MessageBoxRoute = std::function<int(const std::string& text, unsigned style, int helpId)>;
// An empty route restores the message sink.
ZYLAR_PLATFORM_API void SetMessageBoxRoute(MessageBoxRoute route);
// Shows the box through the route; one that cannot be shown (result 0) gives
// AlertBeep(MB_ICONERROR). Returns the button.
ZYLAR_PLATFORM_API int MessageBoxText(const std::string& text, unsigned style, int helpId);
// MessageBeep(type) through the current beep sink: -2 for a refused action,
// MB_ICONERROR when a box cannot be shown.
ZYLAR_PLATFORM_API void AlertBeep(int type);

// Recording fake: answers from a script (then the default button, or
// `fallback` when set), records every request. `failNext` makes the next n
// boxes "not shown" (result 0). Thread-safe.
class ZYLAR_PLATFORM_API RecordingMessageSink final : public MessageSink {
 public:
  int Show(const MessageBoxRequest& request) override;
  void Script(std::initializer_list<int> answers);
  void SetFallback(int answer) { m_fallback = answer; }
  void FailNext(int n) { m_failNext = n; }
  std::vector<MessageBoxRequest> Shown() const;
  std::size_t Count() const;
  const MessageBoxRequest& Last() const;  // the last request; the list must not be empty
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::deque<int> m_answers;
  std::vector<MessageBoxRequest> m_shown;
  int m_fallback = -1;
  int m_failNext = 0;
};

class ZYLAR_PLATFORM_API RecordingBeepSink final : public BeepSink {
 public:
  bool Beep(int type) override;
  std::vector<int> Beeps() const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<int> m_beeps;
};

// Installs sinks for the life of the object and restores the previous ones.
class ScopedSinks {
 public:
  ScopedSinks(MessageSink& messages, BeepSink& beeps)
      : m_messages(&CurrentMessageSink()), m_beeps(&CurrentBeepSink()) {
    SetMessageSink(&messages);
    SetBeepSink(&beeps);
  }
  ~ScopedSinks() {
    SetMessageSink(m_messages);
    SetBeepSink(m_beeps);
  }
  ScopedSinks(const ScopedSinks&) = delete;
  ScopedSinks& operator=(const ScopedSinks&) = delete;

 private:
  MessageSink* m_messages;
  BeepSink* m_beeps;
};

}  // namespace zylar::platform
