#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "framework/ProcessSetup.h"

int main(int argc, char** argv) {
  auto app = zylar::fw::InitProcess(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Zylar QX Parvo"));
  window.resize(1024, 768);
  window.show();
  // ZYLAR_EXIT_AFTER_MS lets the start-up test close the program by itself.
  if (const char* ms = std::getenv("ZYLAR_EXIT_AFTER_MS")) {
    QTimer::singleShot(std::atoi(ms), app.get(), &QApplication::quit);
  }
  return app->exec();
}
