// Writes one camera frame from the fake camera library as a FITS file, with
// its exposure keywords, for the astropy peer: zylar_camera_transfer_tool <path>.

#include "FakeCcd.h"
#include "engine/CameraTransfer.h"
#include "engine/FitsFile.h"
#include "platform/ModuleLoader.h"

#include <cstdio>
#include <cstring>

// Loads the fake camera module, points the engine's camera hooks at its exports, and sets up a 16
// by 12 test frame. The frame is then transferred into a new mono image, given exposure keywords
// from a hand-filled descriptor, and saved as FITS. Bad usage returns 2, any failed step 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zylar_camera_transfer_tool <output.fits>\n");
    return 2;
  }
  auto lib = zylar::platform::Module::Load(FAKE_CCD_DIR, "FakeCCD");
  if (!lib.loaded()) {
    std::fprintf(stderr, "%s\n", lib.error().c_str());
    return 1;
  }
  // These pointers are engine globals, so they are filled before the transfer below is asked for.
  zylar::engine::GetCCDImage = lib.Function<zylar::engine::GetCCDImageProc>("GetCCDImage");
  zylar::engine::GetCCDBuffer = lib.Function<zylar::engine::GetCCDBufferProc>("GetCCDBuffer");
  zylar::engine::DoColorSynthesis =
      lib.Function<zylar::engine::DoColorSynthesisProc>("DoColorSynthesis");
  auto setCamera = lib.Function<FakeCcdSetCameraProc>("FakeCcd_SetCamera");
  if (setCamera == nullptr || zylar::engine::GetCCDImage == nullptr) return 1;

  IPR_Startup();
  const int w = 16, h = 12, seed = 7;
  // The camera gets the same w and h as the image and the transfer call, so all three sizes agree.
  setCamera(0, 1, w, h, seed);
  const int size[2] = {w, h};
  ImageHandle image = nullptr;
  if (IPR_NewImage(size, 0, &image) != IPR_OK) return 1;
  if (IPR_ImageFromCamera(0, image, w, h, zylar::kPlaneMono) != IPR_OK) return 1;

  ImageDescriptor d{};
  d.width = w;
  d.height = h;
  d.startTime = 2200000000LL;  // after the 32-bit limit of 2038
  d.startMilliseconds = 357;
  d.exposureSeconds = 1.23456;
  d.setTemperature = 3.4028234663852886e38;
  d.ccdTemperature = -12.5;
  d.binX = d.binY = 1;
  d.subframeX = d.subframeY = 0;
  std::strcpy(d.imageType, "LIGHT");
  d.filterName = "L";
  d.planeKind = zylar::kPlaneMono;
  if (IPR_SetExposureKeywords(image, nullptr, &d, nullptr, nullptr) != IPR_OK) return 1;
  // Saving comes after the keyword call so that the file carries them; 16 is the BITPIX, giving
  // 16-bit integer samples.
  if (IPR_FitsSave(argv[1], IPR_FindImageSlot(image), 16) != IPR_OK) return 1;
  return 0;
}
