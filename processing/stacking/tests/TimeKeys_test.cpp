// The exposure and time keywords of a combined result.

#include <cfloat>
#include <string>
#include <vector>

#include "StackingTestSupport.h"
#include "engine/FitsHeader.h"
#include "combine/AlignCombine.h"

using namespace doctest;
using stacktest::Working;

namespace {

// Positions of SNAPSHOT and MIDPOINT among the header's keywords, for the calls that take an
// index.
constexpr int kSnapshot = 63;
constexpr int kMidpoint = 72;

// Only negative numbers leave a keyword out; an exposure or snapshot of 0 is written to the header
// as a value.
struct Frame {
  const char* date;  // DATE-OBS, or null
  double exptime;    // < 0: none
  int snapshot;      // < 0: none
};

// Combines open images with these keywords by the method; the result's header.
CFitsHeader* Combine(DocFixture& f, const std::vector<Frame>& frames, int method, AlignCombineRun** kept = nullptr) {
  // The list outlives the call, so a pointer handed out through kept stays valid. Moving the
  // unique_ptr into it does not move the run itself.
  static std::vector<std::unique_ptr<AlignCombineRun>> runs;
  auto run = std::make_unique<AlignCombineRun>(static_cast<int>(frames.size()));
  run->ImageCount = static_cast<int>(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    CZylarDoc* doc = f.DocOf(4, 4, false, [](int, int, int) { return 1.0f; }, ("t" + std::to_string(i)).c_str());
    ImageSlot* s = IPR_FindImageSlot(doc->image);
    IPR_InitHeader(4, 4, 0, &s->header);
    if (frames[i].date) s->header->SetStringAt(kKwDateObs, frames[i].date);
    if (frames[i].exptime >= 0) s->header->SetRealAt(kKwExptime, frames[i].exptime);
    if (frames[i].snapshot >= 0) s->header->SetIntAt(kSnapshot, frames[i].snapshot);
    run->Records[i].Image = doc->image;
  }
  run->Combining = 1;
  run->AlignModeIndex = 0;
  run->OutputModeIndex = method;
  CZylarDoc* working = Working(4, 4);
  run->SetWorkingDocument(working);
  // Process runs only if ValidateInput accepted the records, and the time keywords are set after
  // the combining. A failure here is reported with the run's text but does not stop the function.
  EXPECT_TRUE(run->ValidateInput(0) && run->Process(working->image, 0)) << run->ErrorText;
  run->SetResultTimeKeys(working->image);
  if (kept) *kept = run.get();
  runs.push_back(std::move(run));
  return IPR_FindImageSlot(working->image)->header;
}

// GetString may give null for an absent keyword, and building a std::string from null is
// undefined, hence the substitute text.
std::string Str(const CFitsHeader* h, int index) {
  const char* s = h->GetString(index);
  return s ? s : "(none)";
}

TEST(TimeKeys, ExposureAndFrameCountsByMethod) {
  DocFixture f;
  f.Start();
  const Frame sixty[] = {{"2024-03-05T21:00:00", 60, -1}, {"2024-03-05T21:01:00", 60, -1}, {"2024-03-05T21:02:00", 60, -1}};
  struct Case {
    std::vector<Frame> frames;
    int method;
    double exptime;
    int snapshot;
  };
  // A sum adds the exposures: 3 x 60 = 180. An average weights each by its SNAPSHOT: (30 x 4 + 60
  // x 2) / 6 = 40, where a plain mean would give 45. The result's SNAPSHOT is the total, with
  // values below 1 counted as 1, so 0 and 3 give 4.
  const Case cases[] = {
      {{sixty[0], sixty[1], sixty[2]}, kOutputSum, 180, 3},
      {{sixty[0], sixty[1], sixty[2]}, kOutputAverage, 60, 3},
      {{{"2024-03-05T21:00:00", 60, 4}, {"2024-03-05T21:10:00", 60, 2}}, kOutputAverage, 60, 6},
      {{{"2024-03-05T21:00:00", 30, 4}, {"2024-03-05T21:10:00", 60, 2}}, kOutputAverage, 40, 6},
      // A SNAPSHOT below 1 still stands for its frame.
      {{{"2024-03-05T21:00:00", 60, 0}, {"2024-03-05T21:10:00", 60, -5}}, kOutputAverage, 60, 2},
      {{{"2024-03-05T21:00:00", 60, 0}, {"2024-03-05T21:10:00", 60, 3}}, kOutputSum, 120, 4},
  };
  for (const Case& c : cases) {
    const CFitsHeader* h = Combine(f, c.frames, c.method);
    EXPECT_DOUBLE_EQ(h->GetReal(kKwExptime), c.exptime) << c.method;
    EXPECT_DOUBLE_EQ(h->GetReal(kKwExposure), c.exptime) << c.method;
    EXPECT_EQ(h->GetInt(kSnapshot), c.snapshot) << c.method;
  }
}

TEST(TimeKeys, DatesTheEarliestStartAndTheMeanMidExposure) {
  DocFixture f;
  f.Start();
  // Three 60 s frames summed: the mid-exposure times are 21:00:30, 21:01:30
  // and 21:02:30; their mean is the result's MIDPOINT.
  const CFitsHeader* h = Combine(
      f, {{"2024-03-05T21:01:00.50", 60, -1}, {"2024-03-05T21:00:00.25", 60, -1}, {"2024-03-05T21:02:00.00", 60, -1}},
      kOutputSum);
  // The earliest start belongs to the second frame, so taking the first record's date would fail
  // here.
  EXPECT_EQ(Str(h, kKwDateObs), "2024-03-05T21:00:00.25");
  // The fractions count too: the mid-exposures are 21:01:30.50, 21:00:30.25 and 21:02:30.00.
  // Measured from 21:01:30 they are +0.50, -59.75 and +60.00 seconds, which sum to 0.75 and
  // average 0.25.
  EXPECT_EQ(Str(h, kMidpoint), "2024-03-05T21:01:30.25");
  EXPECT_FALSE(h->ExistsAt(kKwTimeObs));
  EXPECT_DOUBLE_EQ(h->GetReal(kKwExptime), 180);
}

TEST(TimeKeys, AMissingExposureRemovesTheExposureKeywords) {
  DocFixture f;
  f.Start();
  const CFitsHeader* h = Combine(f, {{"2024-03-05T21:00:00", 60, -1}, {"2024-03-05T21:01:00", -1, -1}}, kOutputAverage);
  // One frame without an exposure is enough to make the total unknown, and the midpoint goes with
  // it, since it is built from start and exposure. SNAPSHOT does not depend on exposures and still
  // counts both frames.
  EXPECT_FALSE(h->ExistsAt(kKwExptime));
  EXPECT_FALSE(h->ExistsAt(kKwExposure));
  EXPECT_FALSE(h->ExistsAt(kMidpoint));
  EXPECT_EQ(h->GetInt(kSnapshot), 2);
  // Without any date the result keeps no DATE-OBS of the run.
  const CFitsHeader* none = Combine(f, {{nullptr, 10, -1}, {nullptr, 10, -1}}, kOutputSum);
  EXPECT_FALSE(none->ExistsAt(kKwDateObs));
  EXPECT_FALSE(none->ExistsAt(kMidpoint));
  // The exposure needs no dates, so 10 + 10 is still written.
  EXPECT_DOUBLE_EQ(none->GetReal(kKwExptime), 20);
}

TEST(TimeKeys, TheDatesDecimalsAndItsLastMillisecondsSurvive) {
  DocFixture f;
  f.Start();
  struct Case {
    const char* first;
    const char* second;
    std::string date;
  };
  // The result keeps as many decimals as the earliest date has, whatever the other date carries:
  // .12 stays at two digits, and a date without a fraction gains none. The first pair crosses
  // midnight, so comparing times of day alone would pick the wrong frame.
  const Case cases[] = {
      {"2024-03-05T23:59:59.123", "2024-03-06T00:10:00.456", "2024-03-05T23:59:59.123"},
      {"2024-03-05T21:00:07.12", "2024-03-05T21:30:00.1", "2024-03-05T21:00:07.12"},
      {"2024-03-05T21:00:07", "2024-03-05T21:30:00.5", "2024-03-05T21:00:07"},
  };
  for (const Case& c : cases) {
    const CFitsHeader* h = Combine(f, {{c.first, 10, -1}, {c.second, 10, -1}}, kOutputSum);
    EXPECT_EQ(Str(h, kKwDateObs), c.date);
  }
}

TEST(TimeKeys, FormatCutsTheSecondsAndNeverPrintsSixty) {
  // Counted in days from 1970-01-01, with the time of day as the fraction.
  const double day = 19787.0;  // 2024-03-05
  struct Case {
    int decimals;
    double seconds;  // of the day
    std::string text;
  };
  // Digits are cut, not rounded: 7.99 with no decimals gives 07. The number of decimals is held to
  // 0 to 3, so -2 acts as 0 and 5 as 3. Rounding 86399.9999 to three places would give sixty
  // seconds or the next day; cutting stays at 23:59:59.999.
  const Case cases[] = {
      {3, 21 * 3600 + 7.125, "2024-03-05T21:00:07.125"},
      {2, 21 * 3600 + 7.125, "2024-03-05T21:00:07.12"},
      {1, 21 * 3600 + 7.19, "2024-03-05T21:00:07.1"},
      {0, 21 * 3600 + 7.99, "2024-03-05T21:00:07"},
      {-2, 21 * 3600 + 7.99, "2024-03-05T21:00:07"},
      {5, 21 * 3600 + 7.125, "2024-03-05T21:00:07.125"},
      {3, 86399.9999, "2024-03-05T23:59:59.999"},
      {3, 59.99995, "2024-03-05T00:00:59.999"},
      {3, 0, "2024-03-05T00:00:00.000"},
  };
  // Near 19787 neighbouring doubles lie about 0.3 microseconds of time apart, so the seconds may
  // come back slightly off. The formatter has to absorb that and still not lift 59.99995, only 50
  // microseconds short, to sixty.
  for (const Case& c : cases)
    EXPECT_EQ(AlignCombineRun::FormatFitsDateTime(c.decimals, day + c.seconds / 86400.0), c.text) << c.seconds;
}

}  // namespace
