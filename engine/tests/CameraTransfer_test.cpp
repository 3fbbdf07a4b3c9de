#include "engine/CameraTransfer.h"

#include "CameraFrameContract.h"
#include "FakeCcd.h"
#include "engine/Display.h"
#include "platform/ModuleLoader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The fake library stays loaded for the whole test program, as the camera
// library does for the program's run.
struct FakeLibrary {
  zylar::platform::Module module;
  FakeCcdResetProc reset = nullptr;
  FakeCcdSetCameraProc setCamera = nullptr;
  FakeCcdSetBufferNullProc setBufferNull = nullptr;
  FakeCcdCountersProc counters = nullptr;
  zylar::engine::GetCCDImageProc getImage = nullptr;
  zylar::engine::GetCCDBufferProc getBuffer = nullptr;
  zylar::engine::DoColorSynthesisProc synthesis = nullptr;

  static FakeLibrary& Get() {
    static FakeLibrary lib = [] {
      FakeLibrary l;
      l.module = zylar::platform::Module::Load(FAKE_CCD_DIR, "FakeCCD");
      if (!l.module.loaded()) return l;
      l.reset = l.module.Function<FakeCcdResetProc>("FakeCcd_Reset");
      l.setCamera = l.module.Function<FakeCcdSetCameraProc>("FakeCcd_SetCamera");
      l.setBufferNull = l.module.Function<FakeCcdSetBufferNullProc>("FakeCcd_SetBufferNull");
      l.counters = l.module.Function<FakeCcdCountersProc>("FakeCcd_Counters");
      l.getImage = l.module.Function<zylar::engine::GetCCDImageProc>("GetCCDImage");
      l.getBuffer = l.module.Function<zylar::engine::GetCCDBufferProc>("GetCCDBuffer");
      l.synthesis = l.module.Function<zylar::engine::DoColorSynthesisProc>("DoColorSynthesis");
      return l;
    }();
    return lib;
  }
};

class CameraTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IPR_Startup();
    FakeLibrary& lib = FakeLibrary::Get();
    ASSERT_TRUE(lib.module.loaded()) << lib.module.error();
    ASSERT_NE(lib.getImage, nullptr);
    ASSERT_NE(lib.getBuffer, nullptr);
    ASSERT_NE(lib.synthesis, nullptr);
    ASSERT_NE(lib.reset, nullptr);
    lib.reset();
    Bind(true);
  }
  void TearDown() override {
    Bind(false);
    for (ImageSlot& s : ImageTable) {
      if (s.key != nullptr) {
        ImageHandle h = s.key;
        IPR_FreeImage(&h);
      }
    }
  }

  static void Bind(bool on) {
    FakeLibrary& lib = FakeLibrary::Get();
    zylar::engine::GetCCDImage = on ? lib.getImage : nullptr;
    zylar::engine::GetCCDBuffer = on ? lib.getBuffer : nullptr;
    zylar::engine::DoColorSynthesis = on ? lib.synthesis : nullptr;
  }
  static FakeCcdCounters Counters() {
    FakeCcdCounters c{};
    FakeLibrary::Get().counters(&c);
    return c;
  }
  static void Camera(int camera, int w, int h, int seed, bool present = true) {
    FakeLibrary::Get().setCamera(camera, present ? 1 : 0, w, h, seed);
  }
  static ImageHandle Make(int w, int h, int colour) {
    const int size[2] = {w, h};
    ImageHandle handle = nullptr;
    EXPECT_EQ(IPR_NewImage(size, colour, &handle), IPR_OK);
    return handle;
  }
  // Every pixel of plane equals the ramp of (seed, rampPlane).
  static void ExpectRamp(const float* plane, int w, int h, int seed, int rampPlane,
                         const char* what) {
    ASSERT_NE(plane, nullptr) << what;
    int wrong = 0;
    for (long i = 0; i < static_cast<long>(w) * h; ++i) {
      if (plane[i] != static_cast<float>(FakeCcdRamp(seed, rampPlane, i))) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << what;
  }
  static void ExpectValue(const float* plane, int count, float v, const char* what) {
    ASSERT_NE(plane, nullptr) << what;
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
      if (plane[i] != v) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << what;
  }
};

TEST_F(CameraTransferTest, MonoFrameOfAnotherSizeGetsNewPlanes) {
  for (int camera : {0, 1}) {
    Camera(camera, 1000, 800, 3 + camera);
    ImageHandle h = Make(500, 400, 0);
    const FakeCcdCounters before = Counters();
    ASSERT_EQ(IPR_ImageFromCamera(camera, h, 1000, 800, zylar::kPlaneMono), IPR_OK);
    ImageSlot* s = IPR_FindImageSlot(h);
    EXPECT_EQ(s->width, 1000);
    EXPECT_EQ(s->height, 800);
    EXPECT_EQ(s->colour, 0);
    EXPECT_EQ(s->displayDirty, 1);
    ExpectRamp(s->monoPlane, 1000, 800, 3 + camera, 0, "mono");
    const FakeCcdCounters after = Counters();
    EXPECT_EQ(after.lastCameraAndPlane, camera);
    // Only the main camera's 16-bit frame is taken for the first render.
    EXPECT_EQ(after.getBufferCalls - before.getBufferCalls, camera == 0 ? 1 : 0);
    EXPECT_EQ(after.getImageRefusals, 0);
    // The cached frame serves the first render of this image, main camera only.
    int isNew = 0;
    ASSERT_EQ(IPR_AllocDisplayBits(h, &isNew), IPR_OK);
    EXPECT_EQ(IPR_RenderCameraBuffer(s), camera == 0);
    IPR_FreeCameraBuffer();
  }
}

// A subframe smaller than the image it fills: its 16-bit buffer holds only
// the subframe's values, so it must never be cached as a frame of the
// image's size (which read past the buffer's end).
TEST_F(CameraTransferTest, ASubframeSmallerThanTheImageIsNotCached) {
  // The library's buffer is large enough here; what is cached follows the
  // frame size the caller gives.
  Camera(0, 16, 16, 5);
  ImageHandle h = Make(16, 16, 0);
  ImageSlot* s = IPR_FindImageSlot(h);
  int isNew = 0;
  ASSERT_EQ(IPR_AllocDisplayBits(h, &isNew), IPR_OK);
  struct Case {
    int frameWidth, frameHeight;
    bool cached;
  } cases[] = {{1, 1, false}, {16, 1, false}, {1, 16, false}, {16, 16, true}, {0, 0, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(IPR_ImageFromCamera(0, h, 16, 16, zylar::kPlaneMono, c.frameWidth, c.frameHeight), IPR_OK);
    EXPECT_EQ(s->width, 16);
    EXPECT_EQ(s->monoPlane[0], static_cast<float>(FakeCcdRamp(5, 0, 0)));
    EXPECT_EQ(IPR_RenderCameraBuffer(s), c.cached) << c.frameWidth << " x " << c.frameHeight;
    IPR_FreeCameraBuffer();
  }
}

TEST_F(CameraTransferTest, AnyOtherCameraIsTheGuider) {
  Camera(1, 4, 3, 9);
  ImageHandle h = Make(4, 3, 0);
  ASSERT_EQ(IPR_ImageFromCamera(7, h, 4, 3, zylar::kPlaneMono), IPR_OK);
  EXPECT_EQ(Counters().lastCameraAndPlane, 1);
  ExpectRamp(IPR_FindImageSlot(h)->monoPlane, 4, 3, 9, 0, "guider");
}

TEST_F(CameraTransferTest, TricolourSetPlaneDecoding) {
  // One row per frame of the sequence: plane kind, exposure seed, colour
  // value afterwards, and which planes then hold which exposure (0 = zero,
  // -1 = left as the test set it).
  struct Step {
    int kind, seed, colour, red, green, blue;
  };
  const Step steps[] = {
      {zylar::kPlaneTricolourRed, 11, 3, 11, 0, 0},
      {zylar::kPlaneTricolourGreen, 12, 2, 11, 12, 0},
      {zylar::kPlaneTricolourBlue, 13, 1, 11, 12, 13},
      // A new set: red clears green and blue of the finished one.
      {zylar::kPlaneTricolourRed, 21, 3, 21, 0, 0},
      // A second red right after red clears nothing.
      {zylar::kPlaneTricolourRed, 22, 3, 22, -1, -1},
      {zylar::kPlaneTricolourGreen, 23, 2, 22, 23, -1},
      // Red after green clears green only.
      {zylar::kPlaneTricolourRed, 24, 3, 24, 0, -1},
  };
  const int w = 6, h = 5;
  ImageHandle image = Make(w, h, 1);
  ImageSlot* s = IPR_FindImageSlot(image);
  int row = 0;
  for (const Step& st : steps) {
    // Before the second red, green and blue get a mark that must survive.
    if (row == 4) {
      for (int i = 0; i < w * h; ++i) s->greenPlane[i] = s->bluePlane[i] = 7.0f;
    }
    Camera(0, w, h, st.seed);
    ASSERT_EQ(IPR_ImageFromCamera(0, image, w, h, st.kind), IPR_OK) << "step " << row;
    EXPECT_EQ(s->colour, st.colour) << "step " << row;
    const int want[3] = {st.red, st.green, st.blue};
    float* planes[3] = {s->redPlane, s->greenPlane, s->bluePlane};
    for (int p = 0; p < 3; ++p) {
      const std::string what = "step " + std::to_string(row) + " plane " + std::to_string(p);
      if (want[p] == 0) {
        ExpectValue(planes[p], w * h, 0, what.c_str());
      } else if (want[p] == -1) {
        ExpectValue(planes[p], w * h, 7.0f, what.c_str());
      } else {
        ExpectRamp(planes[p], w, h, want[p], 0, what.c_str());
      }
    }
    ++row;
  }
}

TEST_F(CameraTransferTest, ColourCameraFillsThreePlanesAndConverts) {
  Camera(0, 8, 4, 5);
  ImageHandle h = Make(2, 2, 1);
  ASSERT_EQ(IPR_ImageFromCamera(0, h, 8, 4, zylar::kPlaneColour), IPR_OK);
  ImageSlot* s = IPR_FindImageSlot(h);
  EXPECT_EQ(s->width, 8);
  EXPECT_EQ(s->colour, 1);
  ExpectRamp(s->redPlane, 8, 4, 5, 1, "red");
  ExpectRamp(s->greenPlane, 8, 4, 5, 2, "green");
  ExpectRamp(s->bluePlane, 8, 4, 5, 3, "blue");
  const FakeCcdCounters c = Counters();
  EXPECT_EQ(c.synthesisCalls, 1);
  EXPECT_EQ(c.synthesisRawWasNull, 1);
  EXPECT_EQ(c.synthesisWidth, 8);
  EXPECT_EQ(c.synthesisHeight, 4);
  EXPECT_EQ(c.lastCameraAndPlane, 0x30);
  EXPECT_EQ(c.getBufferCalls, 0);
}

TEST_F(CameraTransferTest, RefusalsLeaveTheImage) {
  Camera(0, 4, 3, 1);
  ImageHandle mono = Make(4, 3, 0);
  ImageHandle colour = Make(4, 3, 1);
  ImageSlot* m = IPR_FindImageSlot(mono);
  for (int i = 0; i < 12; ++i) m->monoPlane[i] = 42.0f;
  float* plane = m->monoPlane;
  struct Case {
    const char* name;
    int camera;
    ImageHandle h;
    int w, hgt, kind;
    ImageStatus status;
  };
  const Case cases[] = {
      {"unknown handle", 0, reinterpret_cast<ImageHandle>(std::uintptr_t{999999}), 4, 3, 0,
       IPR_E_HANDLE},
      {"tricolour into mono", 0, mono, 4, 3, zylar::kPlaneTricolourRed, IPR_E_HANDLE},
      {"colour camera into mono", 0, mono, 4, 3, zylar::kPlaneColour, IPR_E_HANDLE},
      {"mono into colour", 0, colour, 4, 3, zylar::kPlaneMono, IPR_E_HANDLE},
      {"plane kind 5", 0, mono, 4, 3, 5, IPR_E_ARGUMENT},
      {"plane kind -1", 0, mono, 4, 3, -1, IPR_E_ARGUMENT},
      {"zero width", 0, mono, 0, 3, 0, IPR_E_ARGUMENT},
      {"negative height", 0, mono, 4, -3, 0, IPR_E_ARGUMENT},
      {"no memory", 1, mono, 1 << 30, 1 << 29, 0, IPR_E_MEMORY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPR_ImageFromCamera(c.camera, c.h, c.w, c.hgt, c.kind), c.status) << c.name;
    EXPECT_EQ(m->monoPlane, plane) << c.name;
    EXPECT_EQ(m->width, 4) << c.name;
    EXPECT_EQ(m->monoPlane[5], 42.0f) << c.name;
  }
  EXPECT_EQ(Counters().getImageCalls, 0);

  // Unbound library.
  Bind(false);
  EXPECT_EQ(IPR_ImageFromCamera(0, mono, 4, 3, 0), IPR_E_ARGUMENT);
  Bind(true);

  // A main camera without a 16-bit frame gives nothing to copy from.
  FakeLibrary::Get().setBufferNull(1);
  EXPECT_EQ(IPR_ImageFromCamera(0, mono, 8, 8, 0), IPR_E_ARGUMENT);
  EXPECT_EQ(m->width, 4);
  EXPECT_EQ(m->monoPlane[5], 42.0f);
  EXPECT_EQ(Counters().getImageCalls, 0);
  // The guider does not need it.
  Camera(1, 4, 3, 2);
  EXPECT_EQ(IPR_ImageFromCamera(1, mono, 4, 3, 0), IPR_OK);
  ExpectRamp(m->monoPlane, 4, 3, 2, 0, "guider");
}

TEST_F(CameraTransferTest, ACameraFrameLargerThanTheImageIsNotWritten) {
  // The library refuses a frame that does not fit the destination instead of
  // writing past the plane; the new planes stay zero.
  Camera(0, 20, 10, 4);
  ImageHandle h = Make(2, 2, 0);
  ASSERT_EQ(IPR_ImageFromCamera(0, h, 10, 5, zylar::kPlaneMono), IPR_OK);
  ImageSlot* s = IPR_FindImageSlot(h);
  EXPECT_EQ(s->width, 10);
  ExpectValue(s->monoPlane, 50, 0, "mono");
  EXPECT_EQ(Counters().getImageRefusals, 1);
  // A camera that is gone leaves the planes as they were.
  Camera(0, 10, 5, 4, false);
  s->monoPlane[0] = 3;
  FakeLibrary::Get().setBufferNull(0);
  EXPECT_EQ(IPR_ImageFromCamera(1, h, 10, 5, zylar::kPlaneMono), IPR_OK);
  EXPECT_EQ(s->monoPlane[0], 3);
}

// The fake keeps the frame copy's contract that the real camera library
// keeps too (camera-control's tests run the same cases against it).
TEST(CameraFrameContract, TheFakeLibraryKeepsIt) {
  class FakeSource final : public cameracontract::FrameSource {
   public:
    cameracontract::GetImageProc GetImage() override { return FakeLibrary::Get().getImage; }
    bool MakeFrame(int camera, int width, int height, bool) override {
      m_seed[camera] += 10;
      FakeLibrary::Get().setCamera(camera, 1, width, height, m_seed[camera]);
      return true;
    }
    std::uint16_t Sample(int camera, int plane, long i) override { return FakeCcdRamp(m_seed[camera], plane, i); }
    void RemoveCameras() override {
      for (int camera : {0, 1}) FakeLibrary::Get().setCamera(camera, 0, 0, 0, 0);
    }

   private:
    int m_seed[2] = {1, 2};
  };
  ASSERT_TRUE(FakeLibrary::Get().module.loaded()) << FakeLibrary::Get().module.error();
  FakeLibrary::Get().reset();
  FakeSource source;
  cameracontract::ExpectFrameContract(source);
}

}  // namespace
