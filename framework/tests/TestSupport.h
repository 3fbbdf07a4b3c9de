#pragma once

#include "QtTestApp.h"
#include <QApplication>
#include <string>
#include <vector>

#include "framework/Sinks.h"

namespace zylar::fw::test {

inline QApplication& App() { return zylar::test::EnsureApplication("framework_test"); }

// Records message boxes and beeps and answers boxes from a script (IDOK when
// the script is empty), so that no test ever waits on a real window.
struct Recorder : zylar::platform::MessageSink, zylar::platform::BeepSink {
  struct Box {
    std::string text;
    std::string caption;
    int style;
    int helpId;
  };
  std::vector<Box> boxes;
  std::vector<int> beeps;
  std::vector<int> answers;
  zylar::platform::MessageSink* previousMessages;
  zylar::platform::BeepSink* previousBeeps;

  Recorder()
      : previousMessages(&zylar::platform::CurrentMessageSink()),
        previousBeeps(&zylar::platform::CurrentBeepSink()) {
    zylar::platform::SetMessageSink(this);
    zylar::platform::SetBeepSink(this);
  }
  ~Recorder() override {
    zylar::platform::SetMessageSink(previousMessages);
    zylar::platform::SetBeepSink(previousBeeps);
  }
  int Show(const zylar::platform::MessageBoxRequest& r) override {
    boxes.push_back({r.text, r.caption, static_cast<int>(r.style), r.helpId});
    if (answers.empty()) return IDOK;
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  bool Beep(int type) override {
    beeps.push_back(type);
    return true;
  }
};

}  // namespace zylar::fw::test
