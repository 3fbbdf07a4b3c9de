#pragma once

#include <memory>

#include "framework/Export.h"

class QApplication;

namespace zylar::fw {

// Makes the process's QApplication and prepares the process the way every
// program of the suite expects: numbers formatted and parsed in the C locale
// (LC_NUMERIC "C", set after Qt has set the locale from the environment) and
// every floating-point exception masked; message boxes and beeps go to the Qt
// sinks from then on. argc and argv must outlive the result.
ZYLAR_FRAMEWORK_API std::unique_ptr<QApplication> InitProcess(int& argc, char** argv);

}  // namespace zylar::fw
