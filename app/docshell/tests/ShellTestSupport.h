#pragma once

// What the tests of the camera image arrival and the FITS Header window
// share: the program started with the image documents, the document shell
// installed, and the fake camera library bound from the tests' own folder,
// with its controls at hand.

#include <cfloat>
#include <cstring>
#include <string>

#include "DocTestSupport.h"
#include "FakeCcdHost.h"
#include "app/CameraBinding.h"
#include "docshell/CameraArrival.h"
#include "docshell/DocumentShell.h"
#include "docshell/FitsHeaderWindow.h"

namespace shelltest {

using namespace doctest;
using fakeccd::FakeCcdFolder;

// A descriptor of a plain main-camera frame of w x h.
inline ImageDescriptor Descriptor(int w, int h) {
  ImageDescriptor d{};
  d.width = w;
  d.height = h;
  d.binX = 1;
  d.binY = 1;
  d.startTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  d.startMilliseconds = 250;
  d.exposureSeconds = 2.5;
  d.pixelWidth = 5.4;
  d.pixelHeight = 5.4;
  d.setTemperature = FLT_MAX;
  d.ccdTemperature = FLT_MAX;
  d.cameraName = "Kavro Vistrel 2";
  std::strcpy(d.imageType, "LIGHT");
  d.planeKind = zylar::kPlaneMono;
  return d;
}

class ShellFixture : public DocFixture {
 public:
  FakeCcdFolder fake;

  explicit ShellFixture(bool withFakeViews = true) : DocFixture(withFakeViews), fake(folder, "FakeCCD") {
    InstallCameraLibraryBinding();
    zylar::docshell::InstallDocumentShell();
  }
  ~ShellFixture() {
    if (app) {
      if (app->MainFrame()) app->MainFrame()->DestroyWindow();
      app->ExitInstance();
      app.reset();
    }
    CMainFrame::SetCameraImageHandlers({});
    CMainFrame::SetFitsHeaderWindowFactory({});
    SetCameraCallbackFactory({});
    SetCameraLibraryBinder({});
    zylar::docshell::SetCameraCalibration({});
  }

  CMainFrame& Frame() { return *app->MainFrame(); }
  CDlgEditFITSHeaderMain* HeaderWindow() { return dynamic_cast<CDlgEditFITSHeaderMain*>(Frame().FitsHeaderWindow()); }

  // The camera's frame (its ramp of seed), queued with descriptor and
  // title, then announced with event.
  void Arrive(int camera, const ImageDescriptor& d, int event, const std::string& title = std::string(),
              int seed = 1) {
    Control<FakeCcdSetCameraProc>("FakeCcd_SetCamera")(camera, 1, d.width, d.height, seed);
    Control<FakeCcdQueueFrameProc>("FakeCcd_QueueFrame")(camera, &d, title.c_str(),
                                                         static_cast<int>(title.size()) + 1);
    Notify(event);
  }
  void Notify(int event) { Control<FakeCcdNotifyProc>("FakeCcd_Notify")(event, 0); }
  FakeCcdCounters Counters() {
    FakeCcdCounters c{};
    Control<FakeCcdCountersProc>("FakeCcd_Counters")(&c);
    return c;
  }
  template <typename F>
  F Control(const char* name) {
    F f = FakeCcdFolder::Control<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  CZylarDoc* MainDocument() { return FindDocumentByImage(Frame().mainCameraImage); }
  CZylarDoc* GuiderDocument() { return FindDocumentByImage(Frame().guiderCameraImage); }
  int DocumentCount() { return static_cast<int>(OpenImageDocuments().size()); }
};

}  // namespace shelltest
