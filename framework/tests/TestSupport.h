#pragma once

#include <QApplication>
#include <string>
#include <vector>

#include "framework/Sinks.h"

namespace zylar::fw::test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "framework_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
  (void)app;
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

// Records message boxes and beeps and answers boxes from a script (IDOK when
// the script is empty), so that no test ever waits on a real window.
struct Recorder {
  struct Box {
    std::string text;
    std::string caption;
    int style;
  };
  std::vector<Box> boxes;
  std::vector<int> beeps;
  std::vector<int> answers;

  Recorder() {
    SetMessageHandler([this](std::string_view text, std::string_view caption, int style) {
      boxes.push_back({std::string(text), std::string(caption), style});
      if (answers.empty()) return IDOK;
      int a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
    SetBeepHandler([this](int type) { beeps.push_back(type); });
  }
  ~Recorder() {
    SetMessageHandler(nullptr);
    SetBeepHandler(nullptr);
  }
};

}  // namespace zylar::fw::test
