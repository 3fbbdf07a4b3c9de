#include "framework/ProcessSetup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "framework/Sinks.h"
#include "framework/WindowUtils.h"
#include "platform/ObjectLayer.h"
#include "platform/FpMask.h"

namespace {

// A German locale in the environment must not turn "1.5" into "1,5". The
// locale is compiled for the test (the system may have none but C), and the
// test first makes sure that it really writes a decimal comma.
TEST(ProcessSetup, NumbersUseTheCLocaleAndExceptionsAreMasked) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zylar-locale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string compile =
      "/usr/bin/localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(compile.c_str()), 0) << "localedef (Debian package locales) could not build de_DE";
  setenv("LOCPATH", dir.c_str(), 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  std::setlocale(LC_ALL, "C");
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  auto app = zylar::fw::InitProcess(argc, argv);
  ASSERT_NE(app, nullptr);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  EXPECT_STREQ(buf, "1.5");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_TRUE(zylar::platform::AllFloatingPointExceptionsMasked());
  // The rest of the C library keeps the user's locale.
  EXPECT_STRNE(std::setlocale(LC_CTYPE, nullptr), "C");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(ProcessSetup, InstallsTheQtSinks) {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  // The application object lives to the end of the test program.
  if (!qApp) (void)zylar::fw::InitProcess(argc, argv).release();
  ASSERT_NE(qApp, nullptr);
  EXPECT_NE(dynamic_cast<zylar::fw::QtMessageSink*>(&zylar::platform::CurrentMessageSink()), nullptr);
  EXPECT_NE(dynamic_cast<zylar::fw::QtBeepSink*>(&zylar::platform::CurrentBeepSink()), nullptr);
}

// The error box of a failed object call shows the thread's error object.
TEST(ProcessSetup, TheComErrorTextIsTheThreadsErrorObject) {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  if (!qApp) (void)zylar::fw::InitProcess(argc, argv).release();
  zylar::platform::SetErrorInfo({"VistrelASCOM.Camera", "Invalid Binning"});
  EXPECT_EQ(zylar::fw::GetComErrorText(), "Invalid Binning");
  zylar::platform::ClearErrorInfo();
  EXPECT_EQ(zylar::fw::GetComErrorText(), "Could not load component");
}

}  // namespace
