#include "framework/ProcessSetup.h"

#include <QApplication>
#include <clocale>

#include "framework/Sinks.h"
#include "platform/FpMask.h"

namespace zylar::fw {

std::unique_ptr<QApplication> InitProcess(int& argc, char** argv) {
  auto app = std::make_unique<QApplication>(argc, argv);
  // QApplication's constructor sets the C library's locale from the
  // environment; numbers in files and the registry must not follow it.
  std::setlocale(LC_NUMERIC, "C");
  zylar::platform::MaskFloatingPointExceptions();
  InstallQtSinks();
  return app;
}

}  // namespace zylar::fw
