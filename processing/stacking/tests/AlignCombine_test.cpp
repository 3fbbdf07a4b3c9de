// The align-and-combine core without its window: the records' rules and
// checks, the stacking run with its outputs, the keywords of the result, the
// in-place alignment and the overlay composite, on hidden working documents
// of a started program.

#include <dirent.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "StackingTestSupport.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "engine/Spool.h"
#include "framework/ProfileValues.h"
#include "combine/AlignCombine.h"

using namespace doctest;
using stacktest::Working;

namespace {

// A run over open images, combining with the given method.
struct CombineSet {
  // The run has one record per image, and ImageCount repeats that number in the constructor, so
  // loops over the records stay inside the allocated set.
  AlignCombineRun run;
  CZylarDoc* working = nullptr;
  // Takes images that are already open, so the records carry handles and no paths. The mode
  // selects the alignment and the method the output. Everything Process needs is in place when the
  // constructor returns, and a test can still change single records before calling Ok().
  explicit CombineSet(const std::vector<ImageHandle>& images, int mode, int method, int w, int h) : run(static_cast<int>(images.size())) {
    run.ImageCount = static_cast<int>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      run.Records[i].Image = images[i];
      // The initial size comes from the image slot. A handle without a slot leaves the record's
      // default size in place.
      if (const ImageSlot* s = IPR_FindImageSlot(images[i])) {
        run.Records[i].InitialWidth = s->width;
        run.Records[i].InitialHeight = s->height;
      }
    }
    run.Combining = 1;
    run.AlignModeIndex = mode;
    run.OutputModeIndex = method;
    // The working document has the size the caller gives, not one derived from the images, and the
    // run must know it before Process is called on its image.
    working = Working(w, h);
    run.SetWorkingDocument(working);
  }
  // OK: the checks, then the run.
  bool Ok() { return run.ValidateInput(0) && run.Process(working->image, 0); }
  // Process writes into the image of the working document, so the result is meaningful only after
  // Ok() has returned true.
  ImageHandle Result() const { return working->image; }
};

// Makes one flat image per value and returns the handles in the same order. A colour list shorter
// than the values leaves the remaining images mono, so the default empty list gives a mono set.
std::vector<ImageHandle> OpenImages(DocFixture& f, const std::vector<float>& values, int w = 8, int h = 6,
                                    std::vector<bool> colour = {}) {
  std::vector<ImageHandle> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    const bool c = i < colour.size() && colour[i];
    // Each plane is constant: a mono image holds v, a colour image v, v + 10 and v + 20. The x
    // term adds zero. Flat frames let a test compare every result pixel with one number.
    CZylarDoc* doc = f.DocOf(w, h, c, [v, c](int p, int x, int) { return v + (c ? 10.0f * p : 0.0f) + 0.0f * x; },
                             ("img_00" + std::to_string(i + 1) + ".fit").c_str());
    out.push_back(doc->image);
  }
  return out;
}

// Counts direct entries only, without descending into subfolders. Callers compare the count before
// and after a run, so the absolute number does not matter.
std::size_t EntriesOf(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Open descriptors of this process that name a deleted file.
int DeletedFilesOpen() {
  // A temporary file that was unlinked while still open no longer shows up in its folder, so
  // counting folder entries would miss it. Linux still lists its descriptor under /proc/self/fd,
  // with "(deleted)" added to the link target.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The error code overload keeps a descriptor that cannot be resolved from throwing; such an
    // entry is simply not counted.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().find("(deleted)") != std::string::npos) ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Rules

TEST(AlignRules, UsabilityFollowsTheModesMarks) {
  DocFixture f;
  f.Start();
  AlignCombineRun run(6);
  run.ImageCount = 6;
  auto& r = run.Records;
  r[0].Star1X = 5, r[0].Star1Y = 5;                                      // star 1 only
  r[1].Star1X = 5, r[1].Star1Y = 5, r[1].Star2X = 9, r[1].Star2Y = 9;  // both stars
  r[2].Angle = 0.1f;                                                     // angle without rotation point
  r[3].Angle = 0.1f, r[3].RotationX = 3, r[3].RotationY = 3;
  // This record has its star but is not included, so the marks alone must not make it usable.
  r[4].Included = 0, r[4].Star1X = 1, r[4].Star1Y = 1;
  r[5].Unavailable = 1;
  struct Case {
    int mode;
    std::vector<bool> usable;
  };
  // One flag per record, in record order. Modes 0 and 3 ask for no marks, mode 1 wants star 1 and
  // mode 2 both stars. Mode 4 refuses only the angle without a rotation point, which is record 2.
  // Mode 7 accepts even the excluded and the unavailable record.
  const Case cases[] = {
      {0, {true, true, true, true, false, false}},   {1, {true, true, false, false, false, false}},
      {2, {false, true, false, false, false, false}}, {3, {true, true, true, true, false, false}},
      {4, {true, true, false, true, false, false}},   {7, {true, true, true, true, true, true}},
  };
  run.ReferenceIndex = 0;
  for (const Case& c : cases)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(run.IsUsable(c.mode, i), c.usable[i]) << "mode " << c.mode << " record " << i;
  // Records 0, 1 and 3 count in mode 4.
  EXPECT_EQ(run.CountUsable(4), 3);
  // INT_MAX stands for no reference. Mode 4 then counts nothing, while mode 0 does not depend on a
  // reference and still counts records 0 to 3.
  run.ReferenceIndex = INT_MAX;
  EXPECT_EQ(run.CountUsable(4), 0);
  EXPECT_EQ(run.CountUsable(0), 4);
}

TEST(AlignRules, TheReferenceIsNeededByModeAndOutput) {
  DocFixture f;
  f.Start();
  AlignCombineRun run(2);
  run.ImageCount = 2;
  run.Combining = 1;
  struct Case {
    int mode, method, normalize, sigmaNormalization;
    bool needed;
  };
  // Modes 1 and 3 need a reference even without normalisation. In mode 0 it depends on the method:
  // method 2 follows Normalize, method 3 follows the profile setting with Normalize at 0, and
  // method 1 needs none even with Normalize set.
  const Case cases[] = {
      {1, 0, 0, 0, true},  {3, 1, 0, 0, true},  {0, 0, 0, 0, false}, {0, 1, 1, 0, false},
      {0, 2, 0, 0, false}, {0, 2, 1, 0, true},  {0, 3, 0, 0, false}, {0, 3, 0, 1, true},
      {0, 3, 0, 2, true},
  };
  for (const Case& c : cases) {
    zylar::fw::WriteProfileValueInt("D378_Normalization", c.sigmaNormalization);
    // The same run serves all cases, so a configuration kept from the previous case is dropped
    // here; otherwise it could hide the setting just written.
    run.SigmaConfig.reset();
    run.AlignModeIndex = c.mode;
    run.OutputModeIndex = c.method;
    run.Normalize = c.normalize;
    EXPECT_EQ(run.NeedsReference(), c.needed) << c.mode << " " << c.method << " " << c.normalize;
  }
  // Mode 0, method 2 and Normalize 1 needed a reference in the table above; with Combining at 0
  // the same choice does not.
  run.Combining = 0;
  run.AlignModeIndex = 0;
  run.OutputModeIndex = 2;
  run.Normalize = 1;
  EXPECT_FALSE(run.NeedsReference());
}

TEST(AlignRules, TheFirstIncludedImageBecomesTheReference) {
  DocFixture f;
  f.Start();
  const auto images = OpenImages(f, {1, 2, 3});
  AlignCombineRun run(3);
  run.ImageCount = 3;
  for (int i = 0; i < 3; ++i) run.Records[i].Image = images[i];
  // With record 0 excluded, the search has to pass over it and settle on index 1.
  run.Records[0].Included = 0;
  run.AlignModeIndex = 1;
  run.Combining = 1;
  run.EnsureReference();
  EXPECT_EQ(run.ReferenceIndex, 1);
  // Two records are included, yet the count is 0, because mode 1 also requires star 1 and no
  // record has one.
  EXPECT_EQ(run.StatusText, "Images to be included: 0 of 3\r\nReference: img_002.fit");
  // A reference that is already set and included must survive the call; only a missing one is
  // filled in.
  run.ReferenceIndex = 2;
  run.EnsureReference();
  EXPECT_EQ(run.ReferenceIndex, 2);
}

TEST(AlignRules, NamesAndChannelLabels) {
  DocFixture f;
  f.Start();
  const auto images = OpenImages(f, {1});
  AlignCombineRun run(3);
  run.ImageCount = 3;
  run.Records[0].Image = images[0];
  // The folder has a space and a dot and the name a non-ASCII letter, so the name must be cut at
  // the last slash and keep its extension.
  run.Records[1].Path = "/some where/night.1/M42 é.fits";
  run.Records[2].Image = MakeImage(4, 4, false, [](int, int, int) { return 0.0f; });  // no document
  run.Records[1].Channel = 3;
  EXPECT_EQ(run.GetRecordName(0), "img_001.fit");
  EXPECT_EQ(run.GetRecordName(1), "M42 é.fits");
  EXPECT_EQ(run.GetRecordName(2), "Unknown_Image");
  // Index 3 lies one past the last record and gives the same fallback name as an image without a
  // document.
  EXPECT_EQ(run.GetRecordName(3), "Unknown_Image");
  EXPECT_EQ(run.GetChannelLabel(1), "");
  // The channel number means something only together with the kind: channel 0 is Luminance under
  // kind 2 but Red under kind 1, and without a kind the label is empty.
  run.ChannelKind = 2;
  EXPECT_EQ(run.GetChannelLabel(1), " Blue");
  EXPECT_EQ(run.GetChannelLabel(0), " Luminance");
  run.ChannelKind = 1;
  EXPECT_EQ(run.GetChannelLabel(0), " Red");
  run.AlignModeIndex = 2;
  run.Records[0].Star1X = 4, run.Records[0].Star1Y = 7;
  run.UpdateImageInfo();
  EXPECT_EQ(run.InfoText, "File 1 of 3:  img_001.fit Red\r\nCenter point: ( 4, 7 )\r\nRotate point: Not set");
  // This image was made without a document that would own it, so the test deletes it itself.
  IPR_DeleteImage(&run.Records[2].Image);
}

TEST(AlignRules, ValidationChecksInOrderWithItsTexts) {
  DocFixture f;
  f.Start();
  struct Case {
    int mode, method, reference, current;
    std::vector<int> included;
    bool starsOnReference;
    std::string message;  // empty: valid
  };
  // Each row isolates one check. The last two pairs matter most: in mode 4 the rotation point is
  // checked for the current record. Record 1 has an angle but no point, so current 1 fails, while
  // current 2 passes with records 0 and 2 still usable.
  const Case cases[] = {
      {0, 0, 0, 0, {1, 0, 0}, true, "Not enough images included for processing"},
      {0, 0, 0, 0, {1, 1, 0}, true, ""},
      {0, 2, 0, 0, {1, 1, 0}, true, "Not enough images included for processing"},  // Median needs three
      {0, 2, 0, 0, {1, 1, 1}, true, ""},
      {0, 3, 0, 0, {1, 1, 0}, true, ""},  // Sigma-Clip takes two
      {3, 0, 0, 0, {1, 0, 0}, true, "Not enough images included for processing"},
      {1, 0, INT_MAX, 0, {1, 1, 1}, true, "No reference image set"},
      {1, 0, 1, 0, {1, 0, 1}, true, "Reference image can not be rejected"},
      {1, 0, 0, 0, {1, 1, 1}, false, "No reference image set"},  // the reference lacks its star
      {2, 0, 0, 0, {1, 1, 1}, true, ""},
      {4, 0, INT_MAX, 1, {1, 1, 1}, true, "No reference image set"},
      {4, 0, 1, 0, {1, 0, 1}, true, "Reference image can not be rejected"},
      {4, 0, 0, 1, {1, 1, 1}, true, "Rotate Point: Not Set"},
      {4, 0, 0, 2, {1, 1, 1}, true, ""},
  };
  for (const Case& c : cases) {
    AlignCombineRun run(3);
    run.ImageCount = 3;
    run.Combining = 1;
    run.AlignModeIndex = c.mode;
    run.OutputModeIndex = c.method;
    run.ReferenceIndex = c.reference;
    run.CurrentIndex = c.current;
    for (int i = 0; i < 3; ++i) {
      auto& r = run.Records[i];
      r.Included = c.included[i];
      // Only the reference can be left without stars, so a failure in that row comes from the
      // reference and not from too few usable images.
      if (i != c.reference || c.starsOnReference) r.Star1X = r.Star1Y = r.Star2X = r.Star2Y = 10 + i;
    }
    run.Records[1].Angle = 0.25f;  // no rotation point
    // Messages pile up across the cases, so each case compares with its own starting count: none
    // added when valid, exactly one when refused.
    const std::size_t before = f.messages.Count();
    EXPECT_EQ(run.ValidateInput(0), c.message.empty()) << c.message << " mode " << c.mode;
    if (c.message.empty()) {
      EXPECT_EQ(f.messages.Count(), before);
    } else {
      ASSERT_EQ(f.messages.Count(), before + 1) << c.message;
      EXPECT_EQ(f.messages.Last().text, c.message);
      // The mask 0xF0 keeps the icon bits of the message box style and ignores its buttons.
      EXPECT_EQ(f.messages.Last().style & 0xF0u, zylar::platform::MB_ICONWARNING);
    }
  }
}

// ---------------------------------------------------------------------------
// Stacking

TEST(Stacking, AverageDividesByTheImagesStacked) {
  DocFixture f;
  f.Start();
  // Only 10 and 20 are stacked, giving 30 / 2 = 15. Dividing by all four images would give 7.5,
  // and letting the other two in would raise the sum.
  auto images = OpenImages(f, {10, 20, 60, 1000});
  CombineSet r(images, 0, kOutputAverage, 8, 6);
  r.run.Records[3].Included = 0;  // rejected: neither stacked nor counted
  r.run.Records[2].Unavailable = 1;
  ASSERT_TRUE(r.Ok()) << r.run.ErrorText;
  const ImageSlot* s = IPR_FindImageSlot(r.Result());
  EXPECT_EQ(s->colour, 0);  // a mono set gives mono
  EXPECT_EQ(s->greenPlane, nullptr);
  EXPECT_EQ(r.working->colour, 0);
  for (float v : Pixels(r.Result())) ASSERT_FLOAT_EQ(v, 15.0f);
  EXPECT_EQ(r.run.StatusText, "Average");
  // The names img_001 and img_002 differ in their last digit, which becomes X, and the extension
  // is dropped.
  EXPECT_EQ(r.run.CombinedName, "img_00X");
  EXPECT_EQ(LastRunOk, 1);
  EXPECT_EQ(s->stretchMode, 1);
}

TEST(Stacking, OutputsOfASmallSet) {
  DocFixture f;
  f.Start();
  struct Case {
    int method;
    std::vector<float> values;
    float expected;
  };
  // The values tell the methods apart: the median of 1, 2 and 60 is 2, where an average would give
  // 21. Four equal frames have no spread at all, and clipping must still return their value.
  const Case cases[] = {
      {kOutputSum, {1, 2, 4}, 7.0f},
      {kOutputAverage, {1, 2, 6}, 3.0f},
      {kOutputMedian, {1, 2, 60}, 2.0f},
      {kOutputSigmaClip, {3, 5}, 4.0f},  // two images stack as an average
      {kOutputSigmaClip, {10, 10, 10, 10}, 10.0f},
  };
  for (const Case& c : cases) {
    CombineSet r(OpenImages(f, c.values), 0, c.method, 8, 6);
    ASSERT_TRUE(r.Ok()) << c.method << " " << r.run.ErrorText;
    for (float v : Pixels(r.Result())) ASSERT_FLOAT_EQ(v, c.expected) << c.method;
    EXPECT_EQ(r.run.StatusText, OutputMethodName(c.method));
  }
}

TEST(Stacking, SigmaClipRejectsByItsSettings) {
  DocFixture f;
  f.Start();
  struct Case {
    int normalization;
    float expected;
  };
  // Without normalisation the outlier 500 is dropped and 10, 11, 10, 11
  // remain; with delta-level normalisation every frame is brought to the
  // first one's level first.
  const Case cases[] = {{0, 10.5f}, {2, 10.0f}};
  for (const Case& c : cases) {
    // The setting is written before the run is created, so each case starts with a fresh run that
    // sees its own value.
    zylar::fw::WriteProfileValueInt("D378_Normalization", c.normalization);
    CombineSet r(OpenImages(f, {10, 11, 10, 11, 500}), 0, kOutputSigmaClip, 8, 6);
    ASSERT_TRUE(r.Ok()) << r.run.ErrorText;
    for (float v : Pixels(r.Result())) ASSERT_FLOAT_EQ(v, c.expected) << c.normalization;
  }
}

TEST(Stacking, OneColourImageMakesTheSetColourAndMonoCountsInEveryChannel) {
  DocFixture f;
  f.Start();
  // The colour image has red 4, green 14, blue 24.
  auto images = OpenImages(f, {2, 4}, 8, 6, {false, true});
  // The mono value 2 is added to each plane of the colour image: 2 + 4 = 6, 2 + 14 = 16 and 2 + 24
  // = 26.
  CombineSet r(images, 0, kOutputSum, 8, 6);
  ASSERT_TRUE(r.Ok()) << r.run.ErrorText;
  const ImageSlot* s = IPR_FindImageSlot(r.Result());
  ASSERT_EQ(s->colour, 1);
  EXPECT_EQ(r.working->colour, 1);
  for (float v : Pixels(r.Result(), 0)) ASSERT_FLOAT_EQ(v, 6.0f);
  for (float v : Pixels(r.Result(), 1)) ASSERT_FLOAT_EQ(v, 16.0f);
  for (float v : Pixels(r.Result(), 2)) ASSERT_FLOAT_EQ(v, 26.0f);
}

TEST(Stacking, SmallerFilesAreEnlargedWithZeros) {
  DocFixture f;
  f.Start();
  const std::string a = WriteImageFile(f.Path("a_01.fit"), 6, 4, [](int, int, int) { return 100.0f; }, 0);
  const std::string b = WriteImageFile(f.Path("a_02.fit"), 4, 3, [](int, int, int) { return 7.0f; }, 0);
  AlignCombineRun run(2);
  run.ImageCount = 2;
  run.Records[0].Path = a;
  run.Records[1].Path = b;
  run.Combining = 1;
  run.AlignModeIndex = 0;
  run.OutputModeIndex = kOutputSum;
  CZylarDoc* working = Working(6, 4);
  run.SetWorkingDocument(working);
  // Counted after the working document exists, so a difference at the end can only come from
  // documents the run opened for its files.
  const std::size_t documents = OpenImageDocuments().size();
  ASSERT_TRUE(run.ValidateInput(0) && run.Process(working->image, 0)) << run.ErrorText;
  const std::vector<float> px = Pixels(working->image);
  // Pixels are stored row by row, 6 to a row. The smaller file covers x below 4 and y below 3,
  // where the sum is 100 + 7; outside it adds zero.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_FLOAT_EQ(px[y * 6 + x], x < 4 && y < 3 ? 107.0f : 100.0f) << x << "," << y;
  EXPECT_EQ(OpenImageDocuments().size(), documents);  // the hidden documents are gone
  EXPECT_EQ(run.CombinedName, "a_0X");
}

TEST(Stacking, AFileShownInAWindowIsReadAfreshAndTheWindowKeepsItsImage) {
  DocFixture f;
  f.Start();
  const std::string a = WriteImageFile(f.Path("b_01.fit"), 6, 4, [](int, int, int) { return 100.0f; }, 0);
  const std::string b = WriteImageFile(f.Path("b_02.fit"), 4, 3, [](int, int, int) { return 7.0f; }, 0);
  // The window opens the same path that record 1 names, so the run meets a file that already has a
  // document.
  CZylarDoc* shown = f.Open(b);
  ASSERT_NE(shown, nullptr);
  AlignCombineRun run(2);
  run.ImageCount = 2;
  run.Records[0].Path = a;
  run.Records[1].Path = b;
  run.Combining = 1;
  run.AlignModeIndex = 0;
  run.OutputModeIndex = kOutputSum;
  CZylarDoc* working = Working(6, 4);
  run.SetWorkingDocument(working);
  ASSERT_TRUE(run.ValidateInput(0) && run.Process(working->image, 0)) << run.ErrorText;
  EXPECT_FLOAT_EQ(Pixels(working->image)[0], 107.0f);
  // Not enlarged, not released: the window's document is as it was.
  ASSERT_TRUE(IsDocumentOpen(shown));
  const ImageSlot* s = IPR_FindImageSlot(shown->image);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->height, 3);
  // 12 is 4 x 3, the file's own size. Enlarging the shown document to 6 x 4 would change both the
  // count and the values.
  EXPECT_EQ(Pixels(shown->image), std::vector<float>(12, 7.0f));
}

// A run whose last file is replaced between its listing and its opening.
class ReplacingRun : public AlignCombineRun {
 public:
  using AlignCombineRun::AlignCombineRun;
  std::string replacedPath;
  int width = 6;
  bool colour = false;

 protected:
  // Swaps the file on disk just before the base class opens it, so the run has already passed its
  // checks on the old file. Paths must match exactly, and other files go straight to the normal
  // opening.
  CZylarDoc* OpenFileDocument(const std::string& path) override {
    if (path == replacedPath) {
      ImageHandle other = MakeImage(width, 4, colour, [](int, int, int) { return 5.0f; });
      SaveImage(other, path, 0, 3);
      IPR_DeleteImage(&other);
    }
    return AlignCombineRun::OpenFileDocument(path);
  }
};

TEST(Stacking, AFailureMidRunLeavesNoTemporaryFileAndNoHiddenDocument) {
  DocFixture f;
  f.Start();
  ::setenv("ZYLAR_SPOOL_MEMORY", "0", 1);  // every frame on disk
  struct Case {
    int method;
    int width;   // of the last file when it is opened; wider than the working image
    bool colour; // or colour in a set its information called mono
  };
  // The working image is 6 wide, so a width of 9 does not fit. The third case keeps the width and
  // fails on colour alone.
  const Case cases[] = {{kOutputMedian, 9, false}, {kOutputSigmaClip, 9, false}, {kOutputMedian, 6, true}};
  for (const Case& c : cases) {
    ReplacingRun run(4);
    run.ImageCount = 4;
    for (int i = 0; i < 4; ++i)
      run.Records[i].Path = WriteImageFile(f.Path("m_" + std::to_string(i) + ".fit"), 6, 4,
                                           [i](int, int x, int) { return 10.0f * (i + 1) + x; }, 0);
    // The last record is chosen so that three good frames come before the failure and there is
    // something to clean up.
    run.replacedPath = run.Records[3].Path;
    run.width = c.width;
    run.colour = c.colour;
    run.Combining = 1;
    run.AlignModeIndex = 0;
    run.OutputModeIndex = c.method;
    CZylarDoc* working = Working(6, 4);
    run.SetWorkingDocument(working);
    ASSERT_TRUE(run.ValidateInput(0));
    // The baselines are taken after the input files and the working document exist and before
    // Process, so they cover just what the run itself creates.
    const std::size_t documents = OpenImageDocuments().size();
    const int deletedBefore = DeletedFilesOpen();
    const std::size_t tempBefore = EntriesOf(std::filesystem::temp_directory_path());
    EXPECT_FALSE(run.Process(working->image, 0)) << c.method;
    EXPECT_EQ(EntriesOf(std::filesystem::temp_directory_path()), tempBefore);
    EXPECT_EQ(run.StatusCode, IPR_E_OPEN);
    EXPECT_EQ(run.ErrorText, "Error: Could not open file");
    // The record that failed is marked, which takes it out of the usable ones in a later count.
    EXPECT_EQ(run.Records[3].Unavailable, 1);
    EXPECT_EQ(LastRunOk, 0);
    EXPECT_EQ(OpenImageDocuments().size(), documents);
    // Checked besides the folder count, since an unlinked file held open would leave that count
    // unchanged.
    EXPECT_EQ(DeletedFilesOpen(), deletedBefore);
    EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  }
  ::unsetenv("ZYLAR_SPOOL_MEMORY");
}

}  // namespace
