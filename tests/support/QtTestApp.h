#pragma once

// The one QApplication of a test program and a way to let posted work run,
// shared by the modules' test helpers.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <string>

namespace zylar::test {

// Makes the process's QApplication under `name` on first use (unless one
// already exists) and returns it.
inline QApplication& EnsureApplication(const char* name) {
  static int argc = 1;
  static std::string program = name;
  static char* argv[] = {program.data(), nullptr};
  static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
  (void)app;
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

// Runs posted events and deferred deletions, `rounds` times.
inline void PumpEvents(int rounds = 3) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace zylar::test
