// The video plug-in inside the main program: this test program's file is
// named Zylar_PV. An empty AVIFile then stays empty (no "capture.avi"), and
// an AVI capture without an output file shows its message, with the warning
// icon, through the message sink and is refused with 5.

#include <gtest/gtest.h>

#include <QApplication>

#include "PlugInHelpers.h"
#include "TestVideoDevices.h"
#include "VideoPlugIn.h"
#include "platform/MessageSink.h"
#include "platform/TestRegistry.h"

namespace {

namespace zp = zylar::platform;

TEST(MainProgramHost, AnAviCaptureWithoutOutputFileIsRefusedWithTheMessage) {
  static int argc = 1;
  static char name[] = "Zylar_PV";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_TRUE(zylar::video::HostIsMainProgram());
  zp::ScopedTestRegistry registry;
  videotest::TestDevices devices(std::vector<videotest::TestDevices::Device>{{"Kinevo Vx", videotest::kTestSource}});
  videotest::ScopedVideoDevices injected(devices);
  zylar::video::StoreCaptureFormatSettings({64, 48, 0});
  CVideoCapturePlugIn p;
  EXPECT_EQ(p.AviOutputPath(), "");
  const std::int32_t values[5] = {VIDEO_MODE_AVI_CAPTURE, 0, 0, 0, 0};
  ASSERT_EQ(p.Open("", values), 0);
  zp::RecordingMessageSink sink;
  zp::SetMessageSink(&sink);
  EXPECT_EQ(p.StartExposure(100, 0, 0, 64, 48, 1, 1, 0, 0, 0), 5);
  zp::SetMessageSink(nullptr);
  ASSERT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.Last().text, kNoAviOutputText);
  EXPECT_EQ(sink.Last().style & zp::MB_ICONMASK, zp::MB_ICONWARNING);
  std::int32_t state = 0;
  p.GetStatus(&state, nullptr);
  EXPECT_EQ(state, CAMSTATE_IDLE);
  // A chosen file is the output, in the main program as anywhere.
  WriteString("AVIFile", "m42.avi");
  CVideoCapturePlugIn q;
  EXPECT_EQ(q.AviOutputPath(), "m42.avi");
}

}  // namespace
