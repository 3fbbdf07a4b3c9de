/*
 * Routes message boxes and beeps to replaceable sinks, with defaults that print to stderr or stay
 * silent. MessageBoxText asks the installed route first and falls back to ShowMessageBox, which
 * packs the arguments into a request for the current sink. An answer of 0 means that no box could
 * be shown, and MessageBoxText then sounds the error beep. The recording sinks log what they
 * receive under a mutex and give scripted answers.
 */
#include "platform/MessageSink.h"

#include <atomic>
#include <cstdio>

namespace zylar::platform {

namespace {

class StderrMessageSink final : public MessageSink {
 public:
  int Show(const MessageBoxRequest& r) override {
    std::fprintf(stderr, "%s%s%s\n", r.caption.c_str(), r.caption.empty() ? "" : ": ", r.text.c_str());
    // Nobody can answer on stderr, so the box counts as answered with its default button.
    return DefaultButton(r.style);
  }
};

class SilentBeepSink final : public BeepSink {
 public:
  bool Beep(int) override { return true; }
};

StderrMessageSink& DefaultMessages() {
  static StderrMessageSink sink;
  return sink;
}
SilentBeepSink& DefaultBeeps() {
  static SilentBeepSink sink;
  return sink;
}

MessageBoxRoute& AppMessageBoxRoute() {
  static MessageBoxRoute route;
  return route;
}

std::atomic<MessageSink*> g_messages{nullptr};
std::atomic<BeepSink*> g_beeps{nullptr};

}  // namespace

MessageSink::~MessageSink() = default;
BeepSink::~BeepSink() = default;

// Finds the answer from the style bits alone: the row is the button set, the column the default
// position. MB_YESNOCANCEL with MB_DEFBUTTON2 gives row 3, column 1, which is IDNO. Sets with
// fewer than three buttons repeat the first one in the spare columns, and an unknown set or
// position falls back to 0.
int DefaultButton(unsigned style) {
  static const int kButtons[6][3] = {
      {IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDOK},     {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},      {IDYES, IDNO, IDYES},       {IDRETRY, IDCANCEL, IDRETRY},
  };
  unsigned type = style & MB_TYPEMASK;
  if (type > 5) type = 0;
  unsigned def = (style & MB_DEFMASK) >> 8;
  if (def > 2) def = 0;
  return kButtons[type][def];
}

MessageSink& CurrentMessageSink() {
  MessageSink* s = g_messages.load();
  return s ? *s : DefaultMessages();
}

BeepSink& CurrentBeepSink() {
  BeepSink* s = g_beeps.load();
  return s ? *s : DefaultBeeps();
}

// The default sink is stored as null, so the slot holds a pointer only for a replacement.
void SetMessageSink(MessageSink* sink) { g_messages.store(sink == &DefaultMessages() ? nullptr : sink); }

void SetBeepSink(BeepSink* sink) { g_beeps.store(sink == &DefaultBeeps() ? nullptr : sink); }

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style, int helpId) {
  MessageBoxRequest r;
  r.text = text;
  r.caption = caption;
  r.style = style;
  r.helpId = helpId;
  return CurrentMessageSink().Show(r);
}

bool MessageBeep(int type) { return CurrentBeepSink().Beep(type); }

void SetMessageBoxRoute(MessageBoxRoute route) { AppMessageBoxRoute() = std::move(route); }

int MessageBoxText(const std::string& text, unsigned style, int helpId) {
  const MessageBoxRoute& route = AppMessageBoxRoute();
  const int result = route ? route(text, style, helpId) : ShowMessageBox(text, std::string(), style, helpId);
  if (result == 0) AlertBeep(static_cast<int>(MB_ICONERROR));
  return result;
}

void AlertBeep(int type) { MessageBeep(type); }

int RecordingMessageSink::Show(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_shown.push_back(request);
  // A planned failure goes before the scripted answers and uses none of them up; the request is
  // logged all the same.
  if (m_failNext > 0) {
    --m_failNext;
    return 0;
  }
  if (!m_answers.empty()) {
    int a = m_answers.front();
    m_answers.pop_front();
    return a;
  }
  // With the script used up, a negative fallback means the default button of the request's own
  // style.
  return m_fallback >= 0 ? m_fallback : DefaultButton(request.style);
}

// Adds behind the answers still waiting, so several calls form one queue.
void RecordingMessageSink::Script(std::initializer_list<int> answers) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_answers.insert(m_answers.end(), answers.begin(), answers.end());
}

std::vector<MessageBoxRequest> RecordingMessageSink::Shown() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_shown;
}

std::size_t RecordingMessageSink::Count() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_shown.size();
}

const MessageBoxRequest& RecordingMessageSink::Last() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_shown.back();
}

// The fallback answer stays as it was set.
void RecordingMessageSink::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_shown.clear();
  m_answers.clear();
  m_failNext = 0;
}

bool RecordingBeepSink::Beep(int type) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_beeps.push_back(type);
  return true;
}

std::vector<int> RecordingBeepSink::Beeps() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_beeps;
}

void RecordingBeepSink::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_beeps.clear();
}

}  // namespace zylar::platform
