#include "framework/ProcessSetup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "framework/Sinks.h"
#include "platform/FpMask.h"

namespace {

// A German locale in the environment must not turn "1.5" into "1,5".
TEST(ProcessSetup, NumbersUseTheCLocaleAndExceptionsAreMasked) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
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

}  // namespace
