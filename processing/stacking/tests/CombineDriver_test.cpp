// The combine driver: records from open images and files, a common size for
// open images while the dialog is open and their sizes back afterwards, the
// working document, and the result's name, keywords and history.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>

#include "AlignTestSupport.h"
#include "engine/FitsHeader.h"
#include "shell/ErrorReport.h"
#include "strings/StringTable.h"

namespace {

using namespace aligntest;
using D = CDlgProcAlign;

// The 1 + keeps every sample above zero, so a zero in an enlarged image can only be padding. Up to
// 100 columns no two pixels share a value: (99, 0) gives 100 and (0, 1) gives 101, so a shifted or
// wrongly strided copy shows.
float Ramp2(int x, int y) { return static_cast<float>(1 + x + 100 * y); }

// Null means that only the sources are open. With several other documents the first one listed is
// returned, so this is called once the dialog has ended and just the result remains.
CZylarDoc* ResultAmong(const std::vector<CZylarDoc*>& sources) {
  for (CZylarDoc* doc : OpenImageDocuments())
    if (std::find(sources.begin(), sources.end(), doc) == sources.end()) return doc;
  return nullptr;
}

TEST(CombineDriver, TheSmallerImageIsPaddedWhileOpenAndCutBackAfterwards) {
  AlignFixture f;
  CZylarDoc* big = f.Image("big.fit", 30, 20, Ramp2);
  CZylarDoc* small = f.Image("small.fit", 12, 8, Ramp2);
  const std::vector<float> before = Pixels(small->image);
  std::vector<float> padded;
  int undoWidth = 0;
  // The padded state exists only while the dialog is open, so the script copies pixels and the
  // undo width out for the checks that follow.
  f.Combine(AlignFixture::Images({big, small}), 2, [&](D& d) {
    const ImageSlot* s = IPR_FindImageSlot(small->image);
    EXPECT_EQ(s->width, 30);
    EXPECT_EQ(s->height, 20);
    padded = Pixels(small->image);
    const ImageSlot* undo = IPR_FindShadowSlot(small->image, 0);
    // A missing or empty undo slot gives 0, so the later comparison with 12 fails instead of a
    // null pointer being read.
    undoWidth = undo && undo->key ? undo->width : 0;
    EXPECT_EQ(Working(d)->width, 30);
    EXPECT_EQ(Working(d)->GetTitle(), "Combine - big.fit");
    EXPECT_EQ(d.windowTitle(), "Combine Images");
    EXPECT_EQ(d.Records[1].InitialWidth, 12);
  });
  // Without this, a dialog that did not open would skip all the expectations inside the script
  // unnoticed.
  ASSERT_TRUE(f.scriptRan);
  ASSERT_EQ(padded.size(), 600u);
  EXPECT_FLOAT_EQ(padded[0], Ramp2(0, 0));
  EXPECT_FLOAT_EQ(padded[11], Ramp2(11, 0));
  EXPECT_EQ(padded[12], 0.0f);            // right of the old picture
  // Rows are now 30 wide and the old picture filled rows 0 to 7, so index 240 is the first pixel
  // of row 8.
  EXPECT_EQ(padded[30 * 8], 0.0f);        // below it
  EXPECT_EQ(undoWidth, 12);               // the undo copy holds the image as it was
  // Cancel: the working document is gone and the sources are as they were.
  EXPECT_EQ(CountDocuments(), 2);
  EXPECT_EQ(small->width, 12);
  EXPECT_EQ(IPR_FindImageSlot(small->image)->width, 12);
  EXPECT_EQ(Pixels(small->image), before);
  EXPECT_EQ(Pixels(big->image), Pixels(MakeImage(30, 20, false, [](int, int x, int y) { return Ramp2(x, y); })));
}

TEST(CombineDriver, OkGivesTheNamedResultWithTheReferencesKeywordsAndOneHistoryLine) {
  AlignFixture f;
  CZylarDoc* one = f.Image("img_001.fit", 16, 12, [](int, int) { return 4.0f; });
  CZylarDoc* two = f.Image("img_002.fit", 16, 12, [](int, int) { return 8.0f; });
  for (CZylarDoc* doc : {one, two}) {
    // Both sources get the same history line but different OBJECT values, so the checks can tell
    // whose keywords the result took and that neither history came along.
    doc->AddHistory("Calibrated earlier");
    IPR_SetKeywordString(IPR_FindImageSlot(doc->image)->header, "OBJECT", doc == one ? "M 42" : "other");
  }
  // The dialog reads its settings from the profile, so they have to be stored before it opens.
  zf::WriteProfileValue(zf::DialogValueName(285, "OutputMode"), "1");
  zf::WriteProfileValue(zf::DialogValueName(285, "AlignMode"), "0");
  f.Combine(AlignFixture::Images({one, two}), 2, [&](D& d) { d.Click(CDlgTemplate::kOkButton); });
  CZylarDoc* result = ResultAmong({one, two});
  ASSERT_NE(result, nullptr);
  // The names agree up to img_00 and then differ in a digit, which becomes X. That common part is
  // enough, so no suffix is added.
  EXPECT_EQ(result->GetTitle(), "img_00X");
  EXPECT_EQ(result->fileFormat.format, 0);
  EXPECT_EQ(result->fileFormat.sampleType, 3);
  const ImageSlot* s = IPR_FindImageSlot(result->image);
  const char* object = nullptr;
  ASSERT_EQ(IPR_GetKeywordString(s->header, "OBJECT", &object), 1);
  EXPECT_STREQ(object, "M 42");
  EXPECT_EQ(HistoryCount(result->image, "Calibrated earlier"), 0);
  EXPECT_EQ(HistoryCount(result->image, "Combine Images (Average)"), 1);
  // (4 + 8) / 2 = 6, where a sum would give 12.
  for (float v : Pixels(result->image)) ASSERT_FLOAT_EQ(v, 6.0f);
  EXPECT_EQ(s->colour, 0);  // a mono result keeps one plane
}

TEST(CombineDriver, TooFewEntriesAndUnreadableFilesEndBeforeAnythingIsMade) {
  AlignFixture f;
  CZylarDoc* only = f.Image("only.fit", 8, 8, Ramp2);
  combine::StartCombine(f.frame, AlignFixture::Images({only}), 2, 0);
  EXPECT_EQ(f.messages.Last().text, "Not enough images included for processing");
  CombineList files;
  // Two paths satisfy the minimum count, so this time it is the opening that fails and not the
  // count.
  files.paths = {f.Path("missing1.fit"), f.Path("missing2.fit")};
  combine::StartCombine(f.frame, files, 3, 0);
  EXPECT_EQ(f.messages.Last().text, "Error: Could not open file");
  EXPECT_EQ(CountDocuments(), 1);
  EXPECT_EQ(f.frame->RegisteredToolDialog(), nullptr);
}

TEST(CombineDriver, AChannelListSkipsARepeatedChannelAndKeepsThePositions) {
  AlignFixture f;
  CZylarDoc* red = f.Image("r.fit", 10, 10, Ramp2);
  CZylarDoc* blue = f.Image("b.fit", 10, 10, Ramp2);
  IPR_SetKeywordString(IPR_FindImageSlot(blue->image)->header, "INSTRUME", "Kavro Vistrel Solar System Imager");
  std::vector<int> channels;
  int stretch = 0;
  CombineList list;
  // The empty middle entry yields no record, yet blue keeps channel 2 from its place in the list
  // and does not move up to 1.
  list.images = {red->image, nullptr, blue->image};
  f.Combine(list, 1, [&](D& d) {
    for (int i = 0; i < d.ImageCount; ++i) channels.push_back(d.Records[i].Channel);
    stretch = d.ResultStretchMode;
    EXPECT_EQ(d.Combining, 0);
    EXPECT_NE(d.HadUndo, nullptr);
    EXPECT_FALSE(d.GetDlgItem(D::kOutputGroup)->isVisibleTo(&d));
    EXPECT_NE(d.InfoText.find("r.fit Red"), std::string::npos) << d.InfoText;
  }, 1);
  EXPECT_EQ(channels, (std::vector<int>{0, 2}));
  EXPECT_EQ(stretch, 3);  // the Moon stretch for the solar-system camera
  EXPECT_EQ(CountDocuments(), 2);
}

TEST(CombineDriver, AligningWithOkCropsTheOthersToTheReferenceSize) {
  AlignFixture f;
  CZylarDoc* ref = f.Image("ref.fit", 20, 16, Ramp2);
  CZylarDoc* wide = f.Image("wide.fit", 30, 24, Ramp2);
  zf::WriteProfileValue(zf::DialogValueName(285, "AlignMode"), "0");
  f.Combine(AlignFixture::Images({ref, wide}), 1, [&](D& d) { d.Click(CDlgTemplate::kOkButton); }, 1);
  EXPECT_EQ(GetLastProcessingResult(), 1);
  // The document and its image slot each hold a width, and both have to follow the crop. The
  // reference is already 20 x 16 and must stay so.
  for (CZylarDoc* doc : {ref, wide}) {
    EXPECT_EQ(doc->width, 20);
    EXPECT_EQ(IPR_FindImageSlot(doc->image)->width, 20);
    EXPECT_EQ(IPR_FindImageSlot(doc->image)->height, 16);
  }
  EXPECT_EQ(Pixels(ref->image), Pixels(MakeImage(20, 16, false, [](int, int x, int y) { return Ramp2(x, y); })));
  // The cropped image keeps its full picture as the undo copy.
  const ImageSlot* undo = IPR_FindShadowSlot(wide->image, 0);
  ASSERT_TRUE(undo && undo->key);
  EXPECT_EQ(undo->width, 30);
  EXPECT_EQ(CountDocuments(), 2);  // the working document is closed
}

// Address space for the test process, so that one large plane more fails.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t extraBytes) {
    getrlimit(RLIMIT_AS, &m_old);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit limit = m_old;
    // RLIMIT_AS covers the whole address space, so the limit is the present size, the first field
    // of statm in pages, plus the extra bytes. Only the soft limit is lowered, which lets the
    // destructor raise it again without privileges.
    limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
    m_set = setrlimit(RLIMIT_AS, &limit) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_old); }
  bool Set() const { return m_set; }

 private:
  rlimit m_old{};
  bool m_set = false;
};

TEST(CombineDriver, AFailedEqualisationLeavesEveryImageAsItWas) {
  AlignFixture f;
  constexpr int kSide = 2048;  // 16 MB a plane
  CZylarDoc* big = f.Image("big.fit", kSide, kSide, [](int, int) { return 1.0f; });
  // Each of these is small (2048 x 16 x 4 = 131072 bytes) but short in one direction, so each must
  // grow to a full 16 MB plane to match the big image.
  CZylarDoc* first = f.Image("first.fit", kSide, 16, Ramp2);
  CZylarDoc* second = f.Image("second.fit", 16, kSide, Ramp2);
  const std::vector<float> firstBefore = Pixels(first->image);
  const std::vector<float> secondBefore = Pixels(second->image);
  {
    // Room for the first enlargement, not for the second.
    AddressSpaceLimit limit(std::size_t{24} << 20);
    // The skip returns from the test, and the destructor still restores the old limit on the way
    // out.
    if (!limit.Set()) GTEST_SKIP() << "the address space of the process cannot be limited here";
    // The list order matters: first grows within the 24 MB and leaves about 8, too little for
    // second. The block then ends, so the checks below can allocate freely again.
    combine::StartCombine(f.frame, AlignFixture::Images({big, first, second}), 2, 0);
  }
  ASSERT_GT(f.messages.Count(), 0u);
  EXPECT_EQ(f.messages.Last().text, std::string(zylar::strings::Text(ErrorMessageId(IPR_E_MEMORY))));
  EXPECT_EQ(CountDocuments(), 3);  // no working document
  // The first image had already been enlarged when the second failed, so its size and pixels must
  // have been put back.
  for (auto [doc, pixels, w, h] : {std::tuple{first, &firstBefore, kSide, 16}, std::tuple{second, &secondBefore, 16, kSide}}) {
    const ImageSlot* s = IPR_FindImageSlot(doc->image);
    EXPECT_EQ(s->width, w);
    EXPECT_EQ(s->height, h);
    EXPECT_EQ(doc->width, w);
    EXPECT_EQ(doc->height, h);
    EXPECT_EQ(Pixels(doc->image), *pixels);
    // The undo copy that comes with an enlargement must be gone too, or the user could undo a
    // change that was already reverted.
    EXPECT_FALSE(doc->HasUndo());
  }
}

}  // namespace
