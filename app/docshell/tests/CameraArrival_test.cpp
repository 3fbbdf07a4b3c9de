// Camera frames arriving from the (fake) camera library through the host
// callback into image documents: new and reused documents of the two roles,
// the 16-pixel minimum, stretch presets, raw-colour frames, guide lines,
// calibration in the masters' order, autosave that never replaces a file,
// the tool lock, and descriptors the library got wrong.

#include <gtest/gtest.h>

#include <fstream>

#include "ShellTestSupport.h"
#include "app/CalibrationSetup.h"
#include "engine/Calibration.h"
#include "engine/Display.h"
#include "engine/FitsHeader.h"

namespace {

using namespace shelltest;
using Lines = std::vector<std::string>;

bool Logged(const FakeCcdFolder& fake, const std::string& line) {
  for (const std::string& l : fake.Log())
    if (l == line) return true;
  return false;
}

int StretchOf(const CZylarDoc* doc) { return IPR_FindImageSlot(doc->image)->stretchMode; }

bool HasHistory(const CZylarDoc* doc, const std::string& text) {
  const char* history = IPR_FindImageSlot(doc->image)->header->GetString(kKwHistory);
  return history && std::string(history).find(text) != std::string::npos;
}

TEST(CameraArrival, ASubframeOfOnePixelGivesASixteenSquareDocumentWithoutTheCachedFrame) {
  ShellFixture f;
  f.Start();
  f.Arrive(0, Descriptor(1, 1), CCDNOTIFY_IMAGE_NEW, "", 7);
  CZylarDoc* doc = f.MainDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->width, 16);
  EXPECT_EQ(doc->height, 16);
  EXPECT_EQ(f.Frame().cameraFrameWidth, 16);
  EXPECT_EQ(f.Frame().cameraFrameHeight, 16);
  const std::vector<float> pixels = Pixels(doc->image);
  ASSERT_EQ(pixels.size(), 256u);
  EXPECT_EQ(pixels[0], static_cast<float>(FakeCcdRamp(7, 0, 0)));
  EXPECT_EQ(pixels[1], 0.0f);  // beyond the frame
  EXPECT_FALSE(IPR_RenderCameraBuffer(IPR_FindImageSlot(doc->image)));
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->cameraBinning[0], 1);
  // Sizes of 0 and below count as 1 x 1 as well.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{-5, 3}}) {
    f.Arrive(0, Descriptor(w, h), CCDNOTIFY_IMAGE_NEW);
    EXPECT_EQ(f.MainDocument()->width, 16);
    EXPECT_EQ(f.MainDocument()->height, 16);
  }
}

TEST(CameraArrival, EventOneReusesTheDocumentEventZeroMakesANewOne) {
  ShellFixture f;
  f.Start();
  f.Arrive(0, Descriptor(32, 24), CCDNOTIFY_IMAGE_UPDATE, "", 1);  // no document yet: a new one
  CZylarDoc* first = f.MainDocument();
  ASSERT_NE(first, nullptr);
  FakeView* view = ViewOf(first);
  ASSERT_NE(view, nullptr);
  const int refreshes = view->zoomRefreshes;
  f.Arrive(0, Descriptor(32, 24), CCDNOTIFY_IMAGE_UPDATE, "", 2);
  EXPECT_EQ(f.MainDocument(), first);
  EXPECT_EQ(f.DocumentCount(), 1);
  EXPECT_EQ(view->zoomRefreshes, refreshes);  // same size: not size-changed
  EXPECT_EQ(Pixels(first->image)[5], static_cast<float>(FakeCcdRamp(2, 0, 5)));
  f.Arrive(0, Descriptor(40, 30), CCDNOTIFY_IMAGE_UPDATE, "", 3);
  EXPECT_EQ(f.MainDocument(), first);
  EXPECT_EQ(first->width, 40);
  EXPECT_EQ(first->height, 30);
  EXPECT_GT(view->zoomRefreshes, refreshes);  // size-changed
  f.Arrive(0, Descriptor(40, 30), CCDNOTIFY_IMAGE_NEW, "", 4);
  CZylarDoc* second = f.MainDocument();
  EXPECT_NE(second, first);
  EXPECT_EQ(f.DocumentCount(), 2);
  EXPECT_EQ(Pixels(first->image)[5], static_cast<float>(FakeCcdRamp(3, 0, 5)));  // left as it was
  // A closed role document is not found again: the next frame makes a new one.
  f.Template().CloseDocument(second);
  Pump();
  f.Arrive(0, Descriptor(40, 30), CCDNOTIFY_IMAGE_UPDATE, "", 5);
  EXPECT_NE(f.MainDocument(), nullptr);
  EXPECT_NE(f.MainDocument(), first);
  EXPECT_EQ(f.DocumentCount(), 2);
}

TEST(CameraArrival, GuiderFramesAreNeverLeftModifiedAndKeepTheirLinesOnlyWhenAsked) {
  ShellFixture f;
  f.Start();
  f.Arrive(0, Descriptor(32, 32), CCDNOTIFY_IMAGE_NEW, "", 1);
  CZylarDoc* main = f.MainDocument();
  const std::vector<float> mainPixels = Pixels(main->image);
  f.Arrive(1, Descriptor(64, 48), CCDNOTIFY_GUIDER_IMAGE, "", 9);
  CZylarDoc* guider = f.GuiderDocument();
  ASSERT_NE(guider, nullptr);
  ASSERT_NE(guider, main);
  EXPECT_FALSE(guider->IsModified());
  EXPECT_EQ(guider->width, 64);
  EXPECT_EQ(Pixels(guider->image)[10], static_cast<float>(FakeCcdRamp(9, 0, 10)));
  EXPECT_EQ(Pixels(main->image), mainPixels);
  EXPECT_TRUE(main->IsModified());
  FakeView* view = ViewOf(guider);
  ASSERT_NE(view, nullptr);
  view->lineTags = {1, 2, 3, 4, 5};
  ImageDescriptor keep = Descriptor(64, 48);
  keep.keepGuideLines = 1;
  f.Arrive(1, keep, CCDNOTIFY_GUIDER_IMAGE, "", 10);
  EXPECT_EQ(view->lineTags, (std::vector<int>{1, 2, 3, 4, 5}));
  f.Arrive(1, Descriptor(64, 48), CCDNOTIFY_GUIDER_IMAGE, "", 11);
  EXPECT_EQ(view->lineTags, std::vector<int>{5});
  EXPECT_EQ(f.GuiderDocument(), guider);
  EXPECT_FALSE(guider->IsModified());
}

TEST(CameraArrival, StretchPresetsMoonForTheSolarSystemCameraOtherwiseTheRolesEarlierOne) {
  ShellFixture f;
  f.Start();
  // No earlier document: Medium.
  f.Arrive(0, Descriptor(32, 32), CCDNOTIFY_IMAGE_NEW);
  CZylarDoc* first = f.MainDocument();
  EXPECT_EQ(StretchOf(first), 1);
  // Another camera's new document takes the earlier one's preset.
  IPR_FindImageSlot(first->image)->stretchMode = 4;
  f.Arrive(0, Descriptor(32, 32), CCDNOTIFY_IMAGE_NEW);
  CZylarDoc* second = f.MainDocument();
  EXPECT_NE(second, first);
  EXPECT_EQ(StretchOf(second), 4);
  // The solar-system camera's new document is Moon, whatever came before,
  // named in any case.
  ImageDescriptor solar = Descriptor(32, 32);
  solar.cameraName = "KAVRO vistrel Solar System Imager";
  f.Arrive(0, solar, CCDNOTIFY_IMAGE_NEW);
  CZylarDoc* moon = f.MainDocument();
  EXPECT_EQ(StretchOf(moon), 3);
  // A reused document keeps its own preset, also for that camera.
  IPR_FindImageSlot(moon->image)->stretchMode = 5;
  f.Arrive(0, solar, CCDNOTIFY_IMAGE_UPDATE);
  EXPECT_EQ(f.MainDocument(), moon);
  EXPECT_EQ(StretchOf(moon), 5);
}

TEST(CameraArrival, TheFramesKeywordsTitleSubframeAndRawColourFlag) {
  ShellFixture f;
  f.Start();
  ImageDescriptor d = Descriptor(32, 24);
  d.subframeX = 100;
  d.subframeY = 50;
  d.binX = 0x102;  // only the low byte counts
  d.binY = 3;
  d.planeKind = zylar::kPlaneTricolourRed;
  const std::string title = f.Path("m42_0001.fit");
  f.Arrive(0, d, CCDNOTIFY_IMAGE_NEW, title);
  CZylarDoc* doc = f.MainDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetPathName(), title);
  EXPECT_EQ(doc->GetTitle(), "m42_0001.fit");
  EXPECT_TRUE(f.app->GetDocTemplate()->RecentFiles().Count() == 0 ||
              f.app->GetDocTemplate()->RecentFiles()[0] != title);
  EXPECT_EQ(doc->cameraSubframe.x, 100);
  EXPECT_EQ(doc->cameraSubframe.y, 50);
  EXPECT_EQ(doc->cameraBinning[0], 2);
  EXPECT_EQ(doc->cameraBinning[1], 3);
  EXPECT_EQ(doc->colour, 1);
  EXPECT_EQ(doc->rawColorFrame, 1);
  const CFitsHeader* header = IPR_FindImageSlot(doc->image)->header;
  ASSERT_NE(header, nullptr);
  EXPECT_DOUBLE_EQ(header->GetReal(kKwExptime), 2.5);
  ASSERT_NE(header->GetString("SWCREATE"), nullptr);
  // The version line without its "Edition Version ": "Zylar QX Parvo 2.00".
  std::string software = GetProgramVersionText();
  software.erase(software.find("Edition Version "), 16);
  EXPECT_EQ(std::string(header->GetString("SWCREATE")), software);
  EXPECT_EQ(std::string(header->GetString(kKwDateObs)).substr(0, 10), "2023-11-14");
  // Event 7 ends the live raw-colour frame; other events change nothing.
  f.Notify(5);
  EXPECT_EQ(doc->rawColorFrame, 1);
  f.Notify(CCDNOTIFY_ABORTED);
  EXPECT_EQ(doc->rawColorFrame, 0);
}

TEST(CameraArrival, AutosaveNeverReplacesAFileWithoutOverwriteAndStopsTheSeries) {
  ShellFixture f;
  f.Start();
  const std::string existing = f.Path("frame_0001.fit");
  std::ofstream(existing) << "kept";
  ImageDescriptor d = Descriptor(32, 24);
  d.autoSave = 1;
  f.Arrive(0, d, CCDNOTIFY_IMAGE_NEW, existing);
  CZylarDoc* doc = f.MainDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Could not autosave " + existing + ".");
  EXPECT_EQ(f.messages.Last().style & zp::MB_ICONWARNING, zp::MB_ICONWARNING);
  EXPECT_TRUE(Logged(f.fake, "CCDAbortSequence"));
  std::ifstream in(existing);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "kept");
  EXPECT_TRUE(doc->IsModified());
  // A new name is saved and the document is no longer modified; with the
  // overwrite option the file is replaced.
  f.fake.ClearLog();
  const std::string fresh = f.Path("frame_0002.fit");
  f.Arrive(0, d, CCDNOTIFY_IMAGE_NEW, fresh, 3);
  EXPECT_FALSE(f.MainDocument()->IsModified());
  EXPECT_TRUE(std::filesystem::exists(fresh));
  d.overwrite = 1;
  f.Arrive(0, d, CCDNOTIFY_IMAGE_NEW, existing, 4);
  EXPECT_FALSE(f.MainDocument()->IsModified());
  EXPECT_GT(std::filesystem::file_size(existing), 2880u);
  EXPECT_EQ(f.messages.Count(), 1u);
  EXPECT_FALSE(Logged(f.fake, "CCDAbortSequence"));
}

// Without masters the calibration check runs on the frame as it came, before
// the colour synthesis changes it, and a failed check adds no history line.
TEST(CameraArrival, CalibrationChecksBeforeAnyPixelChangesAndAddsNoHistoryWhenItFails) {
  ShellFixture f;
  f.Start();
  struct Step {
    int type;
    int colourAtCheck;
  };
  std::vector<Step> checks;
  int calibrations = 0;
  zylar::docshell::SetCameraCalibration({[&](CZylarDoc& doc, int type) {
                                           checks.push_back({type, IPR_FindImageSlot(doc.image)->colour});
                                           return 0;
                                         },
                                         [&](CZylarDoc&, bool) {
                                           ++calibrations;
                                           return 1;
                                         }});
  ASSERT_EQ(IPR_GetCalColorType(), -1);
  ImageDescriptor d = Descriptor(32, 24);
  d.calibrate = 1;
  d.rawColor = 1;
  f.Arrive(0, d, CCDNOTIFY_IMAGE_NEW, "", 6);
  CZylarDoc* doc = f.MainDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].type, 3);
  EXPECT_EQ(checks[1].type, 1);
  EXPECT_EQ(checks[0].colourAtCheck, 0);
  EXPECT_EQ(checks[1].colourAtCheck, 0);
  EXPECT_EQ(calibrations, 0);
  EXPECT_FALSE(HasHistory(doc, "Process Calibrate"));
  // The frame is still shown, converted to colour: red the raw frame.
  EXPECT_EQ(doc->colour, 1);
  EXPECT_EQ(Pixels(doc->image, 0)[3], static_cast<float>(FakeCcdRamp(6, 0, 3)));
  EXPECT_EQ(Pixels(doc->image, 2)[3], static_cast<float>(FakeCcdRamp(6, 0, 3)) * 0.25f);
}

// Mono masters calibrate the raw frame before it becomes colour; colour
// masters the colour frame after; a calibration that ran adds its history.
TEST(CameraArrival, CalibrationAndSynthesisFollowTheMastersColourType) {
  struct Case {
    const char* name;
    bool colourMasters;
    int colourAtCalibration;
  } cases[] = {{"mono masters", false, 0}, {"colour masters", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture f;
    f.Start();
    CalibrationSetup setup;
    for (int i = 0; i < 2; ++i) {
      const std::string path = f.Path("dark" + std::to_string(i) + ".fit");
      ImageHandle dark = MakeImage(32, 24, c.colourMasters, [](int, int, int) { return 100.0f; });
      SaveImage(dark, path, 0);
      IPR_DeleteImage(&dark);
      setup.darks.push_back(path);
    }
    // The masters are read as FITS files, as the Setup Calibration dialog's
    // file list would choose.
    TheFileOptions().calibration.format = 0;
    ASSERT_TRUE(f.app->BuildMasterFrames(setup)) << ::testing::PrintToString(f.Texts());
    ASSERT_EQ(IPR_GetCalColorType(), c.colourMasters ? 1 : 0);
    std::vector<int> colourAtCalibration;
    zylar::docshell::SetCameraCalibration({[](CZylarDoc&, int) { return 1; },
                                           [&](CZylarDoc& doc, bool withUndo) {
                                             EXPECT_FALSE(withUndo);
                                             colourAtCalibration.push_back(IPR_FindImageSlot(doc.image)->colour);
                                             return 1;
                                           }});
    ImageDescriptor d = Descriptor(32, 24);
    d.calibrate = 1;
    d.rawColor = 1;
    f.Arrive(0, d, CCDNOTIFY_IMAGE_NEW);
    CZylarDoc* doc = f.MainDocument();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(colourAtCalibration, std::vector<int>{c.colourAtCalibration});
    EXPECT_EQ(doc->colour, 1);
    EXPECT_TRUE(HasHistory(doc, "Process Calibrate"));
    // Without the calibrate option nothing is calibrated.
    colourAtCalibration.clear();
    f.Arrive(0, Descriptor(32, 24), CCDNOTIFY_IMAGE_NEW);
    EXPECT_TRUE(colourAtCalibration.empty());
    EXPECT_FALSE(HasHistory(f.MainDocument(), "Process Calibrate"));
    IPR_FreeCalMasters();
  }
}

TEST(CameraArrival, AFrameHeldBackByTheToolLockArrivesWithTheNextEvent) {
  ShellFixture f;
  CMainFrame& frame = f.Start();
  QWidget holder;
  frame.LockToolsByWindow(&holder, 2);
  f.Arrive(0, Descriptor(32, 24), CCDNOTIFY_IMAGE_NEW, "", 8);
  EXPECT_EQ(f.Counters().preGetCalls, 0);
  EXPECT_EQ(f.MainDocument(), nullptr);
  frame.UnlockToolsByWindow(&holder);
  f.Notify(CCDNOTIFY_IMAGE_NEW);  // the library announces it again
  ASSERT_NE(f.MainDocument(), nullptr);
  EXPECT_EQ(Pixels(f.MainDocument()->image)[2], static_cast<float>(FakeCcdRamp(8, 0, 2)));
  EXPECT_EQ(f.Counters().preGetCalls, 1);
}

TEST(CameraArrival, DescriptorsTheLibraryGotWrongAreReadSafely) {
  ShellFixture f;
  f.Start();
  auto queue = f.Control<FakeCcdQueueFrameProc>("FakeCcd_QueueFrame");
  auto camera = f.Control<FakeCcdSetCameraProc>("FakeCcd_SetCamera");
  // A title of 260 bytes without an end: read within the buffer, cut at 259.
  ImageDescriptor d = Descriptor(32, 24);
  d.cameraName = nullptr;  // counts as empty
  camera(0, 1, 32, 24, 1);
  const std::string unterminated(260, 'a');
  queue(0, &d, unterminated.data(), 260);
  f.Notify(CCDNOTIFY_IMAGE_NEW);
  CZylarDoc* doc = f.MainDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetPathName(), std::string(259, 'a'));
  EXPECT_EQ(StretchOf(doc), 1);
  // A plane kind the engine does not know: no document, the series stops.
  ImageDescriptor odd = Descriptor(32, 24);
  odd.planeKind = 7;
  f.fake.ClearLog();
  const int documents = f.DocumentCount();
  f.Arrive(0, odd, CCDNOTIFY_IMAGE_NEW);
  EXPECT_EQ(f.DocumentCount(), documents);
  EXPECT_TRUE(Logged(f.fake, "CCDAbortSequence"));
  EXPECT_EQ(f.MainDocument(), doc);
}

TEST(CameraArrival, NoRoomForANewDocumentStopsTheSeriesWithOutOfMemory) {
  ShellFixture f;
  f.Start();
  {
    SlotsTaken full;
    f.Arrive(0, Descriptor(32, 24), CCDNOTIFY_IMAGE_NEW);
  }
  EXPECT_TRUE(Logged(f.fake, "CCDAbortSequence"));
  ASSERT_GE(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Out of memory");
  EXPECT_EQ(f.MainDocument(), nullptr);
}

}  // namespace
