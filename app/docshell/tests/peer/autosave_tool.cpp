// Autosaves camera frames the way the program does: the program started
// offscreen with the image documents and the document shell, the fake camera
// library bound from a folder of its own, and frames of known ramps arriving
// with the autosave option. usage: autosave_tool FOLDER
// Writes FOLDER/mono_0001.fit (a 40 x 30 mono frame, Medium stretch) and
// FOLDER/manual_0002.fit (the same camera, its earlier document set to
// Manual levels 100..30000), then prints the seeds used, one per line.

#include <QApplication>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "FakeCcd.h"
#include "app/CameraBinding.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docshell/DocumentShell.h"
#include "docview/Documents.h"
#include "docview/ZylarDoc.h"
#include "framework/ProcessSetup.h"
#include "zylar/CVCallback.h"

namespace {

ImageDescriptor Frame(int w, int h) {
  ImageDescriptor d{};
  d.width = w;
  d.height = h;
  d.binX = 1;
  d.binY = 1;
  d.startTime = 1700000000;
  d.startMilliseconds = 250;
  d.exposureSeconds = 2.5;
  d.pixelWidth = 5.4;
  d.pixelHeight = 5.4;
  d.setTemperature = FLT_MAX;
  d.ccdTemperature = -10.25;
  d.cameraName = "Kavro Vistrel 2";
  std::strcpy(d.imageType, "LIGHT");
  d.autoSave = 1;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: autosave_tool FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder + "/program");
  std::error_code ec;
  std::filesystem::copy_file(std::string(FAKE_CCD_DIR) + "/FakeCCD.so", folder + "/program/CCD.so",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "cannot copy the fake camera library: %s\n", ec.message().c_str());
    return 1;
  }
  int qtArgc = 1;
  char name[] = "autosave_tool";
  char* qtArgv[] = {name, nullptr};
  auto qapp = zylar::fw::InitProcess(qtArgc, qtArgv);
  RegisterDocumentClasses();
  zylar::docshell::InstallDocumentShell();
  InstallCameraLibraryBinding();
  CZylarApp::Environment env;
  env.programFolder = folder + "/program";
  env.channelName.clear();
  env.startDetached = [](const std::string&, const std::string&) { return true; };
  CZylarApp app(env);
  if (!app.InitInstance({}) || !CameraBinding().IsBound()) {
    std::fprintf(stderr, "the program did not start with the camera library\n");
    return 1;
  }
  auto control = [](const char* n) { return CameraBinding().module.Symbol(n); };
  auto setCamera = reinterpret_cast<FakeCcdSetCameraProc>(control("FakeCcd_SetCamera"));
  auto queue = reinterpret_cast<FakeCcdQueueFrameProc>(control("FakeCcd_QueueFrame"));
  auto notify = reinterpret_cast<FakeCcdNotifyProc>(control("FakeCcd_Notify"));
  const int seeds[2] = {11, 12};
  const char* names[2] = {"mono_0001.fit", "manual_0002.fit"};
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      // The earlier document shows Manual levels: the next new document takes them.
      if (CZylarDoc* earlier = FindDocumentByImage(app.MainFrame()->mainCameraImage)) {
        ImageSlot* slot = IPR_FindImageSlot(earlier->image);
        slot->stretchMode = 6;
        slot->displayLow = 100.0f;
        slot->displayHigh = 30000.0f;
      }
    }
    const ImageDescriptor d = Frame(40, 30);
    const std::string title = folder + "/" + names[i];
    setCamera(0, 1, d.width, d.height, seeds[i]);
    queue(0, &d, title.c_str(), static_cast<int>(title.size()) + 1);
    notify(CCDNOTIFY_IMAGE_NEW, 0);
    std::printf("%d\n", seeds[i]);
  }
  if (app.MainFrame()) app.MainFrame()->DestroyWindow();
  app.ExitInstance();
  return 0;
}
