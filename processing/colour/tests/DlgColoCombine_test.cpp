// The Combine Color dialog by control id inside its loop and headless: the
// channel choice, the binning copies, the combine into its own document,
// the command's showings, a failure after the enlargement, and the command
// in the running program.

#include <gtest/gtest.h>

#include <QComboBox>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ControlLayout.h"
#include "ProcTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "combine/CombineDriver.h"
#include "combine/DlgProcAlign.h"
#include "docview/Documents.h"
#include "engine/FitsHeader.h"
#include "framework/ProfileValues.h"
#include "framework/Timers.h"
#include "processing/DlgColoCombine.h"

namespace {

using namespace proctest;
using Combine = Scripted<CDlgColoCombine>;
using D = CDlgColoCombine;
using P = CDlgSubThumbnail;
namespace cmd = zylar::app::cmd;
// Builds small monochrome documents and drives the Combine Color dialog and its command over them,
// checking the images, headers, titles and remembered channels left behind. These four indexes
// address each per-channel array: chosen images, resampled copies, keys and list selections. Some
// tests call the dialog's steps directly, without showing it: fill the lists, equalise the
// binning, run the combine. Others queue clicks before the dialog's loop starts, because the call
// that opens it returns only once the dialog has ended.
constexpr int L = 0, R = 1, G = 2, B = 3;

// The header is created on first use and stays with the image slot, so callers do not free it. A
// handle without a slot gives null, which the callers here do not expect: they pass images of open
// documents.
CFitsHeader* HeaderOf(ImageHandle image) {
  ImageSlot* s = IPR_FindImageSlot(image);
  if (!s) return nullptr;
  if (!s->header) IPR_InitHeader(s->width, s->height, s->colour, &s->header);
  return s->header;
}

// A mono channel with a seeded sky of about 100 and some stars.
float Sky(int, int x, int y) {
  // The value depends on the coordinates alone, so two documents of one size hold identical
  // pixels. The sky runs from 100 to 149, and a star adds 3000 where the hash divides by 97.
  const unsigned h = static_cast<unsigned>(x * 73856093) ^ static_cast<unsigned>(y * 19349663);
  return 100.0f + static_cast<float>(h % 50) + ((h % 97) == 0 ? 3000.0f : 0.0f);
}

struct ColourFixture : ProcFixture {
  // A null filter or a binning of 0 writes nothing to the header. A test that needs a stored zero
  // binning must therefore set items 46 and 47 itself.
  CZylarDoc* Mono(const char* title, int w = 40, int h = 30, const char* filter = nullptr, int binning = 0) {
    CZylarDoc* doc = DocOf(w, h, false, Sky, title);
    if (filter) HeaderOf(doc->image)->SetStringAt(44, filter);
    if (binning) {
      HeaderOf(doc->image)->SetIntAt(46, binning);
      HeaderOf(doc->image)->SetIntAt(47, binning);
    }
    return doc;
  }
  // The documents the dialog did not start with, among the open ones.
  static CZylarDoc* NewestDocument() {
    // This is simply the last entry of the open list, or null when nothing is open; a caller
    // relies on a new document being appended at the end.
    std::vector<CZylarDoc*> all = OpenImageDocuments();
    return all.empty() ? nullptr : all.back();
  }
};

// A null document becomes a null handle, which is how a channel without an image is written in
// these tests.
std::array<ImageHandle, 4> Images(CZylarDoc* l, CZylarDoc* r, CZylarDoc* g, CZylarDoc* b) {
  return {l ? l->image : nullptr, r ? r->image : nullptr, g ? g->image : nullptr, b ? b->image : nullptr};
}

// ---------------------------------------------------------------------------
// Channel choice

TEST(CombineColorChoice, NameAndFilterRulesPreselectTheChannels) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> docs;  // title, FILTER
    int current;
    std::array<int, 4> expected;  // index into docs per L, R, G, B; -1 none
  };
  // A set is found by exchanging the last letter of the name: StarR leads to StarG and StarB. When
  // StarL finds three of C, M, Y but only one of R, G, B, the larger set fills the colour
  // channels. In the last case Venus.fit stays out in spite of its Blue filter, because V differs
  // from the M of the current image.
  const std::vector<Case> cases = {
      {"R with G and B", {{"StarR.fit", nullptr}, {"StarG.fit", nullptr}, {"StarB.fit", nullptr}}, 0, {-1, 0, 1, 2}},
      {"R alone falls to the filters",
       {{"StarR.fit", nullptr}, {"StarRx.fit", "Red"}, {"Stx.fit", "Green"}, {"Sxx.fit", "Blue"}},
       0,
       {0, 1, 2, 3}},
      {"L picks C, M, Y over R",
       {{"StarL.fit", nullptr}, {"StarC.fit", nullptr}, {"StarM.fit", nullptr}, {"StarY.fit", nullptr},
        {"StarR.fit", nullptr}},
       0,
       {0, 1, 2, 3}},
      {"equal counts pick R, G, B",
       {{"StarL.fit", nullptr}, {"StarC.fit", nullptr}, {"StarR.fit", nullptr}},
       0,
       {0, 2, -1, -1}},
      {"no first character in common is never picked",
       {{"Moon1.fit", "Red"}, {"Mars.fit", "Green"}, {"Venus.fit", "Blue"}},
       0,
       {-1, 0, 1, -1}},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture, as documents left from the previous case would appear in the
    // lists and change the choice.
    ColourFixture f;
    std::vector<CZylarDoc*> docs;
    for (const auto& [title, filter] : c.docs) docs.push_back(f.Mono(title, 40, 30, filter));
    D d;
    d.m_pDocument = docs[static_cast<std::size_t>(c.current)];
    // Mode 1 is LRGB, so the luminance channel takes part in the choice too.
    d.m_nMode = 1;
    d.FillChannelLists();
    for (int ch = 0; ch < 4; ++ch) {
      const int want = c.expected[static_cast<std::size_t>(ch)];
      EXPECT_EQ(d.m_hChannel[static_cast<std::size_t>(ch)], want < 0 ? nullptr : docs[static_cast<std::size_t>(want)]->image)
          << c.name << ", channel " << ch;
      // The list selection and the stored handle are separate members and have to agree: an index
      // of 0 or more exactly where a channel has an image.
      EXPECT_EQ(d.m_nSelection[static_cast<std::size_t>(ch)] >= 0, want >= 0) << c.name << ", channel " << ch;
    }
    // Every list offers every open monochrome image.
    EXPECT_EQ(d.GetCount(D::kRedList), static_cast<int>(docs.size())) << c.name;
  }
}

TEST(CombineColorChoice, RemembeRedChannelsStayWhenTheCurrentImageIsOneAndClosedOnesAreNotListed) {
  ColourFixture f;
  CZylarDoc* a = f.Mono("A.fit");
  CZylarDoc* b = f.Mono("B.fit");
  CZylarDoc* gone = f.Mono("C.fit");
  // The handle is saved before the document closes, to stand for a remembered channel whose image
  // no longer exists.
  ImageHandle closed = gone->image;
  gone->GetDocTemplate()->CloseDocument(gone);
  f.DocOf(20, 20, true, Ramp, "colour.fit");
  D d;
  d.m_pDocument = b;
  // The current image is b, and b is among the remembered channels as green. That is the condition
  // for keeping the remembered set instead of choosing again by name.
  d.m_hChannel = {nullptr, a->image, b->image, closed};
  d.FillChannelLists();
  EXPECT_EQ(d.m_hChannel[R], a->image);
  EXPECT_EQ(d.m_hChannel[G], b->image);
  EXPECT_EQ(d.m_hChannel[B], nullptr);  // its image was closed: not listed
  EXPECT_EQ(d.GetCount(D::kBlueList), 2);  // the colour image is not offered
}

// ---------------------------------------------------------------------------
// Binning

TEST(CombineColorBinning, ACoarserColourChannelIsResampledToTheFinestBinningOnceAndFreedOnAnotherChoice) {
  ColourFixture f;
  CZylarDoc* lum = f.Mono("Lum.fit", 40, 30, nullptr, 2);
  // Red is the coarser one with binning 3 against the 2 of luminance and green. It needs 13 * 3 /
  // 2 = 19.5 by 7 * 3 / 2 = 10.5 pixels, and both round up, to 20 by 11.
  CZylarDoc* red = f.Mono("Red.fit", 13, 7, nullptr, 3);
  CZylarDoc* green = f.Mono("Green.fit", 40, 30, nullptr, 2);
  CZylarDoc* other = f.Mono("Other.fit", 40, 30);
  D d;
  d.m_pDocument = lum;
  d.m_nMode = 1;
  d.FillChannelLists();
  d.m_hChannel = Images(lum, red, green, red);  // red twice: one copy
  ASSERT_TRUE(d.EqualizeBinning(1)) << d.m_strError;
  const ImageHandle copy = d.m_hResampled[R];
  ASSERT_NE(copy, nullptr);
  // Red and blue name the same source, so both entries hold one shared handle. Luminance and green
  // are at binning 2 already and get no copy.
  EXPECT_EQ(d.m_hResampled[B], copy);
  EXPECT_EQ(d.m_hResampled[L], nullptr);
  EXPECT_EQ(d.m_hResampled[G], nullptr);
  const ImageSlot* s = IPR_FindImageSlot(copy);
  EXPECT_EQ(s->width, (13 * 3 + 1) / 2);
  EXPECT_EQ(s->height, (7 * 3 + 1) / 2);
  EXPECT_EQ(s->header->GetInt(46), 2);
  EXPECT_EQ(s->header->GetInt(47), 2);
  // The key packs the target binning of both axes into one number, here 2 * 65536 + 2 = 131074. An
  // unchanged key is what lets the next run keep the copy.
  EXPECT_EQ(d.m_key[R], 2u * 65536u + 2u);
  EXPECT_EQ(IPR_FindImageSlot(red->image)->width, 13);  // the source as it was
  // A second run with the same key reuses the copy.
  ASSERT_TRUE(d.EqualizeBinning(2));
  EXPECT_EQ(d.m_hResampled[R], copy);
  // Another choice in red drops red's reference; blue still holds the copy.
  int otherIndex = -1;
  // The entry is looked up by its document, so the test does not depend on the order in which the
  // lists were filled.
  for (int i = 0; i < d.m_nPicks; ++i)
    if (d.m_picks[static_cast<std::size_t>(i)].document == other) otherIndex = i;
  ASSERT_GE(otherIndex, 0);
  // The dialog was never shown, so the flag is set by hand before a user's selection is imitated.
  d.m_bInitialised = 1;
  d.UserSelect(D::kRedList, otherIndex);
  EXPECT_EQ(d.m_hChannel[R], other->image);
  EXPECT_EQ(d.m_hResampled[R], nullptr);
  EXPECT_NE(IPR_FindImageSlot(copy), nullptr);
  // The image goes away only when the last channel holding it lets go. Freeing it at red's change
  // would have left blue with a dead handle.
  d.DropResampledCopy(B);
  EXPECT_EQ(IPR_FindImageSlot(copy), nullptr);
}

TEST(CombineColorBinning, TwiceTheBinningDoublesTheSizeWithBinningOneAndRgbIgnoresIt) {
  ColourFixture f;
  CZylarDoc* lum = f.Mono("Lum.fit", 40, 30, nullptr, 1);
  CZylarDoc* red = f.Mono("Red.fit", 20, 15, nullptr, 2);
  CZylarDoc* green = f.Mono("Green.fit", 40, 30, nullptr, 1);
  CZylarDoc* blue = f.Mono("Blue.fit", 40, 30);
  D d;
  d.m_hChannel = Images(lum, red, green, blue);
  // In RGB mode the call succeeds without making a copy, even though red has twice the binning of
  // the others.
  d.m_nMode = 0;
  ASSERT_TRUE(d.EqualizeBinning(2));
  EXPECT_EQ(d.m_hResampled[R], nullptr);
  d.m_nMode = 1;
  ASSERT_TRUE(d.EqualizeBinning(2));
  // From binning 2 to 1 the size is 20 * 2 / 1 = 40 by 15 * 2 / 1 = 30, which is the size of the
  // luminance image.
  const ImageSlot* s = IPR_FindImageSlot(d.m_hResampled[R]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 40);
  EXPECT_EQ(s->height, 30);
  EXPECT_EQ(s->header->GetInt(46), 1);
  EXPECT_EQ(s->header->GetInt(47), 1);
  // A channel is read from its resampled copy when it has one and from the chosen image otherwise.
  EXPECT_EQ(d.ChannelSource(R), d.m_hResampled[R]);
  EXPECT_EQ(d.ChannelSource(G), green->image);
  // Without a luminance LRGB cannot equalise.
  d.m_hChannel[L] = nullptr;
  EXPECT_FALSE(d.EqualizeBinning(1));
  EXPECT_EQ(d.m_strError, "All files must be selected before processing");
}

TEST(CombineColorBinning, BinningFromFilesThatIsZeroNegativeOrHugeNeitherCrashesNorOverflows) {
  struct Case {
    const char* name;
    int redBinning;
    bool ok;
    bool copied;
  };
  // Zero and negative binning count as nothing to equalise: the call succeeds and makes no copy.
  // With 2^30 a width of 20 would become 20 * 2^30, about 21 billion, beyond a 32-bit int, so the
  // call has to fail.
  for (const Case& c : {Case{"zero", 0, true, false}, Case{"negative", -3, true, false},
                        Case{"2^30", 1 << 30, false, false}}) {
    ColourFixture f;
    CZylarDoc* lum = f.Mono("Lum.fit", 40, 30, nullptr, 1);
    CZylarDoc* red = f.Mono("Red.fit", 20, 15);
    // Written straight to the header because Mono leaves the items out for a binning of 0.
    HeaderOf(red->image)->SetIntAt(46, c.redBinning);
    HeaderOf(red->image)->SetIntAt(47, c.redBinning);
    CZylarDoc* green = f.Mono("Green.fit");
    D d;
    d.m_nMode = 1;
    d.m_hChannel = Images(lum, red, green, green);
    EXPECT_EQ(d.EqualizeBinning(2), c.ok) << c.name;
    EXPECT_EQ(d.m_hResampled[R] != nullptr, c.copied) << c.name;
    if (!c.ok) {
      EXPECT_EQ(d.m_strError, "Internal application error") << c.name;  // -998's text
    }
    EXPECT_EQ(IPR_FindImageSlot(red->image)->width, 20) << c.name;
  }
}

TEST(CombineColorBinning, ApplyingToDocumentsHandsEachCopyToItsDocumentWithAnUndoCopy) {
  ColourFixture f;
  CZylarDoc* lum = f.Mono("Lum.fit", 40, 30, nullptr, 1);
  CZylarDoc* red = f.Mono("Red.fit", 20, 15, nullptr, 2);
  CZylarDoc* green = f.Mono("Green.fit", 40, 30, nullptr, 1);
  // The pixels are saved now because the call below replaces the image of the red document itself.
  const std::vector<float> before = Pixels(red->image);
  D d;
  d.m_nMode = 1;
  d.m_hChannel = Images(lum, red, green, green);
  // With the argument 3 the copies go to the documents. The dialog's entry is null afterwards,
  // since the copy now belongs to the red document and must not be freed by both.
  ASSERT_TRUE(d.EqualizeBinning(3));
  EXPECT_EQ(d.m_hResampled[R], nullptr);
  EXPECT_EQ(red->width, 40);
  EXPECT_EQ(red->height, 30);
  EXPECT_EQ(IPR_FindImageSlot(red->image)->width, 40);
  EXPECT_EQ(HeaderOf(red->image)->GetInt(46), 1);
  // One undo step has to bring back size and pixels together, so the replacement must have saved
  // the whole former image.
  red->UndoRedo(1);
  EXPECT_EQ(red->width, 20);
  EXPECT_EQ(Pixels(red->image), before);
  EXPECT_EQ(f.frame->GetStatusText(), "For Help, press F1");
}

// ---------------------------------------------------------------------------
// The combine

struct Combined {
  CZylarDoc* doc = nullptr;
  const ImageSlot* slot = nullptr;
};

// Runs the combine without showing the dialog, so both document members are set by hand. A failed
// run returns null members, which the tests catch by asserting on the slot before they read it.
Combined RunWhole(D& d, CZylarDoc* start) {
  d.m_pDocument = start;
  d.m_pStartDocument = start;
  // The pointer is taken before the run, because a successful run hands the document over and
  // clears the member.
  CZylarDoc* scratch = d.m_pScratchDocument;
  EXPECT_NE(scratch, nullptr);
  Combined c;
  if (!d.RunProcess(start->image, false, false)) return c;
  c.doc = scratch;
  c.slot = IPR_FindImageSlot(scratch->image);
  return c;
}

TEST(CombineColorRun, ChannelsOfDifferentSizesGiveTheWidestByTheHighestAndKeepTheirOwnSizes) {
  ColourFixture f;
  CZylarDoc* red = f.Mono("StarR.fit", 30, 10);
  CZylarDoc* green = f.Mono("StarG.fit", 10, 25);
  CZylarDoc* blue = f.Mono("StarB.fit", 20, 20);
  const std::vector<float> redPixels = Pixels(red->image);
  D d;
  d.m_hChannel = Images(nullptr, red, green, blue);
  d.m_bAutoEqualize = 0;
  const Combined c = RunWhole(d, red);
  ASSERT_NE(c.slot, nullptr) << d.m_strError;
  // The width of 30 comes from red and the height of 25 from green, so no single source has the
  // size of the result.
  EXPECT_EQ(c.slot->width, 30);
  EXPECT_EQ(c.slot->height, 25);
  EXPECT_TRUE(c.slot->colour);
  EXPECT_EQ(c.doc->width, 30);
  EXPECT_EQ(c.doc->colour, 1);
  // The title is the part the channel names share, Star, followed by the mode.
  EXPECT_EQ(c.doc->GetTitle(), "Star-RGB");
  EXPECT_EQ(d.m_pScratchDocument, nullptr);  // handed over
  EXPECT_TRUE(DocumentExists(c.doc));
  // Outside the red channel the red output is its zero input.
  EXPECT_EQ(c.slot->redPlane[static_cast<std::size_t>(20) * 30 + 5], 0.0f);
  // Index 5 is row 0, column 5, inside the red source. Index 605 above is row 20, column 5, below
  // its 10 rows. Row 0 has the same index in both images, whatever their heights.
  EXPECT_EQ(c.slot->redPlane[5], redPixels[5]);
  for (CZylarDoc* doc : {red, green, blue}) {
    EXPECT_EQ(IPR_FindImageSlot(doc->image)->width, doc->width);
    EXPECT_EQ(IPR_FindImageSlot(doc->image)->height, doc->height);
  }
  // The pixels are compared as well as the size, since a source widened for the combine and cut
  // back could keep its size and still lose content.
  EXPECT_EQ(Pixels(red->image), redPixels);
}

TEST(CombineColorRun, TheFiltersAreJoinedWhenAtLeastTwoAreKnownElseFilterIsRemoved) {
  struct Case {
    const char* r;
    const char* g;
    const char* b;
    const char* expected;  // null: no FILTER
  };
  // Two named filters are enough for a joined text, and the third then reads (unknown). A filter
  // that is itself a joined text, such as G+B, leads to no FILTER at all, although red and blue
  // are named.
  for (const Case& c : {Case{"Red", "Green", nullptr, "Red+Green+(unknown)"}, Case{"Red", "", nullptr, nullptr},
                        Case{"Red", "G+B", "Blue", nullptr}, Case{"R", "G", "B", "R+G+B"}}) {
    ColourFixture f;
    CZylarDoc* red = f.Mono("StarR.fit", 20, 20, c.r);
    CZylarDoc* green = f.Mono("StarG.fit", 20, 20, c.g);
    CZylarDoc* blue = f.Mono("StarB.fit", 20, 20, c.b);
    // This line marks the red header, so that finding it in the result shows which source the new
    // header came from.
    HeaderOf(red->image)->SetStringAt(18, "from red");
    D d;
    d.m_hChannel = Images(nullptr, red, green, blue);
    const Combined r = RunWhole(d, red);
    ASSERT_NE(r.slot, nullptr);
    const char* filter = r.slot->header->GetString(44);
    if (c.expected) {
      EXPECT_STREQ(filter, c.expected);
    } else {
      EXPECT_EQ(filter, nullptr) << filter;
    }
    EXPECT_EQ(HistoryCount(r.doc->image, "from red"), 1);  // the reference's header, whole
  }
}

TEST(CombineColorRun, AnAllZeroLabInputGivesABlackImageAndAChannelWithoutDocumentAnUnknownTitle) {
  ColourFixture f;
  CZylarDoc* lum = f.DocOf(16, 16, false, [](int, int, int) { return 0.0f; }, "L.fit");
  CZylarDoc* red = f.DocOf(16, 16, false, [](int, int, int) { return 0.0f; }, "R.fit");
  // This image belongs to no document, so blue has no title to contribute and the result falls
  // back to a fixed name.
  ImageHandle loose = MakeImage(16, 16, false, [](int, int, int) { return 0.0f; });
  D d;
  d.m_nMode = 1;
  d.m_hChannel = {lum->image, red->image, red->image, loose};
  const Combined c = RunWhole(d, lum);
  // A black result still counts as success: the run returns a document and does not report an
  // error.
  ASSERT_NE(c.slot, nullptr) << d.m_strError;
  for (const float* p : {c.slot->redPlane, c.slot->greenPlane, c.slot->bluePlane})
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0.0f);
  EXPECT_EQ(c.doc->GetTitle(), "Unknown_Image");
  // No document owns this image, so the test has to delete it.
  IPR_DeleteImage(&loose);
}

TEST(CombineColorRun, AnAllocationFailureAfterTheEnlargementLeavesEverySourceAtItsSizeWithItsPixels) {
  ColourFixture f;
  CZylarDoc* lum = f.Mono("StarL.fit", 30, 30);
  CZylarDoc* red = f.Mono("StarR.fit", 20, 10);
  CZylarDoc* green = f.Mono("StarG.fit", 10, 20);
  CZylarDoc* blue = f.Mono("StarB.fit", 30, 30);
  const std::vector<float> redBefore = Pixels(red->image), greenBefore = Pixels(green->image);
  D d;
  d.m_nMode = 1;
  d.m_nColourSpace = 1;  // needs the intensity buffer after the enlargement
  d.m_hChannel = Images(lum, red, green, blue);
  // A source that returns null makes the first buffer request fail. By then the smaller channels,
  // such as red with 20 by 10, have been enlarged towards 30 by 30, and the failure path has to
  // undo that.
  D::SetBufferSource([](std::size_t) -> float* { return nullptr; });
  d.m_pDocument = lum;
  d.m_pStartDocument = lum;
  EXPECT_FALSE(d.RunProcess(lum->image, false, false));
  // The buffer source is static and shared by all dialogs of the class, so it is reset at once,
  // before any check can end the test.
  D::SetBufferSource({});
  EXPECT_EQ(d.m_strError, "Out of memory.");
  EXPECT_EQ(IPR_FindImageSlot(red->image)->width, 20);
  EXPECT_EQ(IPR_FindImageSlot(red->image)->height, 10);
  EXPECT_EQ(IPR_FindImageSlot(green->image)->width, 10);
  EXPECT_EQ(Pixels(red->image), redBefore);
  EXPECT_EQ(Pixels(green->image), greenBefore);
  // After a failure the scratch document stays with the dialog, unlike a successful run, which
  // gives it away.
  ASSERT_NE(d.m_pScratchDocument, nullptr);
  EXPECT_EQ(d.m_pScratchDocument->image, nullptr);  // no result
}

TEST(CombineColorRun, PreviewRegionOriginDividesTheScrollByTheZoomAndCountsZeroAsFullSize) {
  // At 200 percent the point (21, 9) gives 10.5 and 4.5, and both are cut to 10 and 4 rather than
  // rounded.
  EXPECT_EQ(D::PreviewRegionOrigin(200.0f, {21, 9}), (zf::CPoint{10, 4}));
  EXPECT_EQ(D::PreviewRegionOrigin(0.0f, {21, 9}), (zf::CPoint{21, 9}));
  EXPECT_EQ(D::PreviewRegionOrigin(50.0f, {21, 9}), (zf::CPoint{42, 18}));
}

// ---------------------------------------------------------------------------
// The dialog and the command

TEST(CombineColorDialog, RegionPreviewCombinesTheVisiblePartAndAMissingChannelBeepsThere) {
  ColourFixture f;
  CZylarDoc* red = f.Mono("StarR.fit", 60, 50);
  f.Mono("StarG.fit", 60, 50);
  f.Mono("StarB.fit", 60, 50);
  // The green and blue documents need no variable: the dialog finds them by name, starting from
  // the active red one.
  f.Activate(red);
  Combine d;
  d.m_pDocument = red;
  bool colourRegion = false, beeped = false, alignRefused = false;
  std::string box;
  // The step runs inside the dialog's loop. Its findings go to variables outside and are checked
  // after the loop has ended.
  d.steps.push_back([&](Combine& p) {
    p.m_preview.m_bAutoRegion = 0;
    // The preview does its first showing from a timer; firing it by hand avoids waiting for it.
    ASSERT_TRUE(zf::FireTimer(&p.m_preview, P::kFirstShowTimer));
    p.m_preview.Click(P::kPreviewBox);
    const ImageSlot* s = IPR_FindImageSlot(p.m_preview.GetRegionImage());
    colourRegion = s && s->colour && s->redPlane[0] > 0.0f;
    // The box is a toggle. This click switches the preview off, so that the click after the
    // channel is removed switches it on again and starts a new attempt.
    p.m_preview.Click(P::kPreviewBox);
    // Blue none: the preview beeps, OK shows the box and stays open.
    p.SetCurSel(D::kBlueList, -1);
    // Selecting by program does not stand in for a user's choice, so the handle is cleared as well
    // as the list entry.
    p.m_hChannel[B] = nullptr;
    // Earlier beeps are dropped, so the one found below must come from this click.
    f.beeps.Clear();
    p.m_preview.Click(P::kPreviewBox);
    beeped = !f.beeps.Beeps().empty();
    p.Click(D::kOkButton);
    box = f.messages.Count() ? f.messages.Last().text : "";
    // "Align Images..." refuses the same way and the dialog stays open.
    const std::size_t shown = f.messages.Count();
    // The refusal has four parts: exactly one more message, the same text as for OK, a dialog that
    // is not ending, and no alignment request left behind.
    p.Click(D::kAlignButton);
    alignRefused = f.messages.Count() == shown + 1 && f.messages.Last().text == box && !p.IsEnding() &&
                   !p.AlignmentRequested();
    // Every refused button leaves the dialog open, so Cancel is needed to end the loop.
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(colourRegion);
  EXPECT_TRUE(beeped);
  EXPECT_EQ(box, "All files must be selected before processing");
  EXPECT_TRUE(alignRefused);
  f.ExpectReleased("after Cancel");
}

TEST(CombineColorDialog, FullScreenPreviewShowsTheScratchDocumentOkHandsItOverCancelClosesIt) {
  for (bool ok : {true, false}) {
    ColourFixture f;
    CZylarDoc* red = f.Mono("StarR.fit", 40, 30);
    f.Mono("StarG.fit", 40, 30);
    f.Mono("StarB.fit", 40, 30);
    f.Activate(red);
    const std::vector<float> redBefore = Pixels(red->image);
    Combine d;
    d.m_pDocument = red;
    d.m_bMakeUndo = 0;
    d.m_nLockType = 2;
    // Saved before the loop, because after OK the dialog no longer holds the pointer although the
    // document lives on.
    CZylarDoc* scratch = d.m_pScratchDocument;
    bool shown = false, hiddenAgain = false, shownAgain = false;
    d.steps.push_back([&](Combine& p) {
      ASSERT_TRUE(zf::FireTimer(&p.m_preview, P::kFirstShowTimer));
      p.m_preview.Click(P::kFullScreenBox);
      ASSERT_NE(scratch->GetFirstView(), nullptr);
      QWidget* frame = scratch->GetFirstView()->GetParentFrame();
      // While the full-screen preview is on, the scratch document is also the dialog's current
      // document. Switching it off must put the red one back.
      shown = scratch->image && frame->isVisible() && p.m_pDocument == scratch;
      p.m_preview.Click(P::kFullScreenBox);
      hiddenAgain = !frame->isVisible() && p.m_pDocument == red;
      p.m_preview.Click(P::kFullScreenBox);
      shownAgain = frame->isVisible();
      p.Click(ok ? static_cast<int>(D::kOkButton) : static_cast<int>(zf::IDCANCEL));
    });
    const int result = d.DoModal();
    Pump();
    EXPECT_TRUE(shown) << ok;
    EXPECT_TRUE(hiddenAgain) << ok;
    EXPECT_TRUE(shownAgain) << ok;
    EXPECT_EQ(result, ok ? 1 : 3);
    // One scratch document has two possible ends: OK turns it into an ordinary document, Cancel
    // closes it.
    EXPECT_EQ(DocumentExists(scratch), ok);
    if (ok) {
      EXPECT_EQ(d.m_pScratchDocument, nullptr);
      EXPECT_EQ(scratch->isPreviewScratch, 0);
      // The full-screen preview was switched on twice before OK, yet the history may hold a single
      // entry for the combine.
      EXPECT_EQ(HistoryCount(scratch->image, "Color Combine"), 1);
      EXPECT_EQ(scratch->GetTitle(), "Star-RGB");
    }
    EXPECT_EQ(Pixels(red->image), redBefore);
    f.ExpectReleased(ok ? "OK" : "Cancel");
  }
}

// The command's loop with a recording combine driver in place of the
// alignment (which reports a processed run).
struct CommandFixture : ColourFixture {
  std::vector<CombineList> aligned;
  std::vector<std::pair<int, int>> modes;
  // The driver captures this fixture, so it must not stay registered longer than the fixture
  // lives. The remembered channels are shared by all showings and are emptied here and in the
  // destructor, to keep one test from preselecting channels for the next.
  CommandFixture() {
    InstallCombineColor();
    ProcessingRegistry::CombineDriver driver;
    driver.onCombine = [](CMainFrame&) {};
    driver.startCombine = [this](CMainFrame&, const CombineList& list, int mode, int space) {
      aligned.push_back(list);
      modes.emplace_back(mode, space);
      // The command reads this result after the alignment; 1 makes it treat the run as done and
      // reopen with the channel images alone.
      SetLastProcessingResult(1);
    };
    TheProcessingRegistry().RegisterCombineDriver(driver);
    CombineColorChannels() = {};
  }
  ~CommandFixture() {
    TheProcessingRegistry().Clear();
    CombineColorChannels() = {};
  }
  // Null when no tool dialog is registered or when it is of another type, so the waiting
  // conditions can call it at any moment.
  D* Dialog() const { return dynamic_cast<D*>(frame->RegisteredToolDialog()); }
};

TEST(CombineColorCommand, WithoutAMonochromeImageOnlyTheWarningShows) {
  CommandFixture f;
  CZylarDoc* colour = f.DocOf(20, 20, true, Ramp, "colour.fit");
  // The only open image is in colour, so the command returns after the warning and no clicks have
  // to be queued.
  colour->OnCombineColor();
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text,
            "You cannot invoke this command unless there is at least one open monochrome document.");
  EXPECT_EQ(f.Dialog(), nullptr);
}

TEST(CombineColorCommand, AlignImagesHandsTheChannelsOverAndTheDialogReopensWithThemAlone) {
  struct Case {
    const char* name;
    bool repeated;  // blue is the green image
  };
  for (const Case& c : {Case{"four images", false}, Case{"green twice", true}}) {
    CommandFixture f;
    CZylarDoc* lum = f.Mono("StarL.fit", 40, 30, nullptr, 1);
    CZylarDoc* red = f.Mono("StarR.fit", 20, 15, nullptr, 2);
    CZylarDoc* green = f.Mono("StarG.fit", 40, 30, nullptr, 1);
    CZylarDoc* blue = c.repeated ? green : f.Mono("StarB.fit", 40, 30, nullptr, 1);
    // This monochrome image is no channel. The count at the second showing tells whether it was
    // left out of the lists.
    f.Mono("Other.fit");
    f.Activate(lum);
    // The mode is read from the stored settings when the dialog opens, so LRGB has to be stored
    // before the command starts.
    zf::WriteProfileValueInt("D284_Mode", 1);
    int showings = 0;
    int reopenedCount = -1;
    bool alignDisabled = false;
    std::array<ImageHandle, 4> reopened{};
    // Both showings share this function and showings tells them apart: the first asks for the
    // alignment, the second records the state and cancels.
    std::function<void()> act = [&] {
      D* d = f.Dialog();
      ++showings;
      if (showings == 1) {
        d->m_hChannel = Images(lum, red, green, blue);
        d->Click(D::kAlignButton);
        return;
      }
      reopenedCount = d->GetCount(D::kRedList);
      alignDisabled = !d->IsDlgItemEnabled(D::kAlignButton);
      reopened = d->m_hChannel;
      d->Click(zf::IDCANCEL);
    };
    Later([&] { return f.Dialog() != nullptr && f.Dialog()->m_bInitialised; }, act);
    // The second showing.
    Later([&] { return showings == 1 && f.Dialog() != nullptr && f.Dialog()->m_bInitialised && !f.Dialog()->IsEnding(); },
          act, 400);
    lum->OnCombineColor();
    Pump();
    EXPECT_EQ(showings, 2) << c.name;
    ASSERT_EQ(f.aligned.size(), 1u) << c.name;
    EXPECT_EQ(f.modes[0], std::make_pair(1, 2)) << c.name;
    // A repeated image is passed once: with blue equal to green the last entry is null, so the
    // alignment does not treat one image twice.
    EXPECT_EQ(f.aligned[0].images,
              (std::vector<ImageHandle>{lum->image, red->image, green->image, c.repeated ? nullptr : blue->image}))
        << c.name;
    // The red channel's document took its resampled copy before the alignment.
    EXPECT_EQ(red->width, 40) << c.name;
    EXPECT_EQ(reopenedCount, c.repeated ? 3 : 4) << c.name;  // the channel images alone
    EXPECT_TRUE(alignDisabled) << c.name;
    // The reopened dialog has blue set to the green image again, although the alignment list had
    // null there.
    EXPECT_EQ(reopened, Images(lum, red, green, blue)) << c.name;
    EXPECT_EQ(CombineColorChannels()[L], lum->image) << c.name;
  }
}

TEST(CombineColorCommand, TheRealAlignmentAcceptedBringsTheDialogBackWithTheChannelImagesAlone) {
  CommandFixture f;
  // Replaces the recording driver that the fixture registered, so the align dialog itself opens.
  combine::InstallCombineDriver();
  zf::WriteProfileValue(zf::DialogValueName(285, "AlignMode"), "0");
  CZylarDoc* red = f.Mono("StarR.fit");
  CZylarDoc* green = f.Mono("StarG.fit");
  CZylarDoc* blue = f.Mono("StarB.fit");
  f.Mono("Other.fit");
  f.Activate(red);
  int showings = 0, alignShown = 0, listed = -1;
  bool alignEnabled = true;
  std::array<ImageHandle, 4> reopened{};
  // The check on IsEnding keeps the wait for the second showing from catching the first dialog
  // while it is still closing.
  const auto ours = [&] { return f.Dialog() != nullptr && f.Dialog()->m_bInitialised && !f.Dialog()->IsEnding(); };
  Later(ours, [&] {
    ++showings;
    f.Dialog()->m_hChannel = Images(nullptr, red, green, blue);
    f.Dialog()->Click(D::kAlignButton);
    // Each wait is queued from inside the step before it, because the two dialogs take turns as
    // the registered tool dialog.
    Later([&] { return dynamic_cast<CDlgProcAlign*>(f.frame->RegisteredToolDialog()) != nullptr; }, [&] {
      auto* align = dynamic_cast<CDlgProcAlign*>(f.frame->RegisteredToolDialog());
      alignShown = align->ImageCount;
      align->Click(CDlgTemplate::kOkButton);
      Later(ours, [&] {
        ++showings;
        listed = f.Dialog()->GetCount(D::kRedList);
        alignEnabled = f.Dialog()->IsDlgItemEnabled(D::kAlignButton);
        reopened = f.Dialog()->m_hChannel;
        f.Dialog()->Click(zf::IDCANCEL);
      }, 400);
    }, 400);
  });
  red->OnCombineColor();
  Pump();
  EXPECT_EQ(showings, 2);
  // Luminance is none in this test, so the align dialog lists three images and not four.
  EXPECT_EQ(alignShown, 3);
  EXPECT_EQ(listed, 3);  // the three channel images, not "Other"
  EXPECT_FALSE(alignEnabled);
  EXPECT_EQ(reopened, Images(nullptr, red, green, blue));
  for (CZylarDoc* d : {red, green, blue}) EXPECT_EQ(IPR_FindImageSlot(d->image)->width, d->width);
  f.ExpectReleased("after both");
}

TEST(CombineColorCommand, TheRealAlignmentCancelledBringsTheDialogBackWithItsRequestCleared) {
  CommandFixture f;
  combine::InstallCombineDriver();
  CZylarDoc* red = f.Mono("StarR.fit");
  CZylarDoc* green = f.Mono("StarG.fit");
  CZylarDoc* blue = f.Mono("StarB.fit");
  f.Mono("Other.fit");
  // The same path as for the accepted alignment, except that the align dialog is left with Cancel.
  f.Activate(red);
  int showings = 0, alignShown = 0, listed = -1;
  bool alignEnabled = false;
  const auto ours = [&] { return f.Dialog() != nullptr && f.Dialog()->m_bInitialised && !f.Dialog()->IsEnding(); };
  Later(ours, [&] {
    ++showings;
    f.Dialog()->m_hChannel = Images(nullptr, red, green, blue);
    f.Dialog()->Click(D::kAlignButton);
    // The align dialog of the combine driver, with one record per channel.
    Later([&] { return dynamic_cast<CDlgProcAlign*>(f.frame->RegisteredToolDialog()) != nullptr; }, [&] {
      auto* align = dynamic_cast<CDlgProcAlign*>(f.frame->RegisteredToolDialog());
      alignShown = align->ImageCount;
      align->Click(zf::IDCANCEL);
      Later(ours, [&] {
        ++showings;
        listed = f.Dialog()->GetCount(D::kRedList);
        alignEnabled = f.Dialog()->IsDlgItemEnabled(D::kAlignButton);
        f.Dialog()->Click(zf::IDCANCEL);
      }, 400);
    }, 400);
  });
  red->OnCombineColor();
  Pump();
  EXPECT_EQ(showings, 2);
  EXPECT_EQ(alignShown, 3);
  EXPECT_EQ(listed, 4);  // no alignment was made: every mono image again
  EXPECT_TRUE(alignEnabled);
  // Asking for the alignment has already stored the channels, so they are remembered even though
  // both the alignment and the second showing were cancelled.
  EXPECT_EQ(CombineColorChannels()[R], red->image);
  f.ExpectReleased("after both");
}

TEST(CombineColorCommand, CancelKeepsTheSettingsAndTheRememberedChannels) {
  CommandFixture f;
  CZylarDoc* red = f.Mono("StarR.fit");
  f.Mono("StarG.fit");
  f.Mono("StarB.fit");
  f.Activate(red);
  zf::WriteProfileValueInt("D284_AutoEqu", 0);
  // Green and blue are none here although matching documents are open, so a Cancel that stored the
  // dialog's own choice could be noticed.
  const std::array<ImageHandle, 4> remembered{nullptr, red->image, nullptr, nullptr};
  CombineColorChannels() = remembered;
  Later([&] { return f.Dialog() != nullptr && f.Dialog()->m_bInitialised; }, [&] {
    D* d = f.Dialog();
    d->Click(D::kAutoEqualize);
    d->UserType(D::kRedScale, "2.5");
    d->Click(zf::IDCANCEL);
  });
  red->OnCombineColor();
  Pump();
  EXPECT_EQ(zf::ReadProfileValueInt("D284_AutoEqu", 0, 9, 7), 0);
  // The fallback text comes back, so the typed scale of 2.5 was never written to the settings.
  EXPECT_EQ(zf::ReadProfileValue("D284_RR", "unset"), "unset");
  EXPECT_EQ(CombineColorChannels(), remembered);
  f.ExpectReleased("after Cancel");
}

// ---------------------------------------------------------------------------
// The running program

TEST(CombineColorProgram, TheCommandRunsTheDialogAndOkLeavesANewColourDocumentNamedByTheChannels) {
  ColourFixture f;
  InstallCombineColor();
  CombineColorChannels() = {};
  CZylarDoc* red = f.Mono("M42R.fit", 60, 40);
  f.Mono("M42G.fit", 60, 40);
  f.Mono("M42B.fit", 60, 40);
  f.Activate(red);
  // Asks the router for the command's state as a menu would; with a monochrome image active it has
  // to be enabled.
  zf::CmdUI ui(cmd::kCombineColor);
  f.frame->Router().Update(ui);
  EXPECT_TRUE(ui.Enabled());
  QImage shot;
  bool inside = false, modeSwitches = false;
  std::string title;
  Later([&] { return dynamic_cast<D*>(f.frame->RegisteredToolDialog()) != nullptr; }, [&] {
    auto* d = dynamic_cast<D*>(f.frame->RegisteredToolDialog());
    title = d->windowTitle().toStdString();
    zf::FireTimer(&d->m_preview, P::kFirstShowTimer);
    // The picture is taken before the clicks below, while the dialog is still in its opening
    // state.
    shot = d->grab().toImage();
    zylar::testsupport::ExpectPictureLaidOut(*d, ZYLAR_TEST_TMP, "combine-color-laid-out.png");
    const QRect all(QPoint(0, 0), d->size());
    inside = true;
    // Each control must be visible and lie wholly within the dialog. The flag collects all
    // results, so one control out of place is enough to fail the test.
    for (int id : {D::kLumList, D::kRedList, D::kGreenList, D::kBlueList, D::kRedScale, D::kGreenScale,
                   D::kBlueScale, D::kResetButton})
      inside = inside && all.contains(d->GetDlgItem(id)->geometry()) && d->GetDlgItem(id)->isVisible();
    inside = inside && !d->m_preview.geometry().intersects(d->GetDlgItem(D::kRedList)->geometry());
    // The luminance and colour-space lists belong to LRGB alone.
    modeSwitches = !d->IsDlgItemEnabled(D::kLumList) && !d->IsDlgItemEnabled(D::kColourSpaceList);
    d->Click(D::kModeLrgb);
    modeSwitches = modeSwitches && d->m_nMode == 1 && d->IsDlgItemEnabled(D::kLumList) &&
                   d->IsDlgItemEnabled(D::kLumLabel) && d->IsDlgItemEnabled(D::kColourSpaceList);
    d->Click(D::kModeRgb);
    modeSwitches = modeSwitches && d->m_nMode == 0 && !d->IsDlgItemEnabled(D::kLumList);
    d->Click(D::kOkButton);
  });
  // Counted before the command, so the result can be recognised as exactly one additional document
  // with the three sources still open.
  const std::size_t before = OpenImageDocuments().size();
  EXPECT_TRUE(f.Run(cmd::kCombineColor));
  Pump();
  EXPECT_EQ(title, "Combine Color");
  ASSERT_FALSE(shot.isNull());
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/combine-color-dialog.png"));
  EXPECT_TRUE(inside);
  EXPECT_TRUE(modeSwitches);
  ASSERT_EQ(OpenImageDocuments().size(), before + 1);
  CZylarDoc* result = ColourFixture::NewestDocument();
  EXPECT_EQ(result->GetTitle(), "M42-RGB");
  EXPECT_EQ(result->colour, 1);
  EXPECT_EQ(result->width, 60);
  // OK stores the channels for the next showing, where a plain Cancel leaves them as they were.
  EXPECT_EQ(CombineColorChannels()[R], red->image);
  EXPECT_EQ(GetLastProcessingResult(), 1);
  f.ExpectReleased("after OK");
  // This test installs the command without CommandFixture, so it has to clear the registry and the
  // remembered channels itself.
  TheProcessingRegistry().Clear();
  CombineColorChannels() = {};
}

}  // namespace
