#include "framework/ProcessSetup.h"

#include <QApplication>
#include <clocale>

#include "framework/Sinks.h"
#include "framework/WindowUtils.h"
#include "platform/FpMask.h"
#include "platform/ObjectLayer.h"

namespace zylar::fw {

std::unique_ptr<QApplication> InitProcess(int& argc, char** argv) {
  auto app = std::make_unique<QApplication>(argc, argv);
  // QApplication's constructor sets the C library's locale from the
  // environment; numbers in files and the registry must not follow it.
  std::setlocale(LC_NUMERIC, "C");
  zylar::platform::MaskFloatingPointExceptions();
  InstallQtSinks();
  // The error box of a failed object call shows the thread's error object.
  SetComErrorTextSource(&zylar::platform::ErrorDescription);
  return app;
}

}  // namespace zylar::fw
