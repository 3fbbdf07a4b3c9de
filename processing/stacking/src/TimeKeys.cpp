// The exposure and time keywords of a combined result: each stacked image's
// start, exposure and frame count are read once per dialog, summed over the
// run and written as SNAPSHOT, EXPTIME, EXPOSURE, MIDPOINT and DATE-OBS.

#include <cmath>
#include <cstring>

#include "docview/ZylarDoc.h"
#include "engine/FitsHeader.h"
#include "engine/Utilities.h"
#include "framework/Format.h"
#include "combine/AlignCombine.h"

namespace zf = zylar::fw;

namespace {
constexpr int kKwSnapshot = 63;
constexpr int kKwMidpoint = 72;
constexpr int kAllTimingFound = 7;  // date, time and exposure
}  // namespace

void AlignCombineRun::ReadRecordTime(int i, CZylarDoc* doc) {
  AlignImageRecord& r = Records[i];
  if (r.Exposure != -FLT_MAX || !doc || !doc->image) return;
  const ImageSlot* slot = IPR_FindImageSlot(doc->image);
  if (!slot || !slot->header) return;
  const CFitsHeader& header = *slot->header;
  r.DateDecimals = 0;
  const int found = doc->GetExposureTiming(&r.StartDate, &r.Exposure);
  if (found != kAllTimingFound) {
    r.StartDate = DBL_MAX;
  } else if (const char* date = header.GetString(kKwDateObs)) {
    // The digits after the '.' among the last four characters.
    const std::size_t length = std::strlen(date);
    int decimals = 0;
    bool point = false;
    for (std::size_t n = 0; n < 4 && n < length; ++n) {
      if (date[length - 1 - n] == '.') {
        point = true;
        break;
      }
      ++decimals;
    }
    r.DateDecimals = point ? decimals : 0;
  }
  // A frame count below 1 (a damaged SNAPSHOT) still stands for the frame.
  r.Frames = header.ExistsAt(kKwSnapshot) ? std::max<std::int32_t>(header.GetInt(kKwSnapshot), 1) : 1;
}

void AlignCombineRun::AddRecordKeywords(int i, int method) {
  const AlignImageRecord& r = Records[i];
  const int weight = method == kOutputSum ? 1 : r.Frames;
  State.FrameTotal = std::min<std::int64_t>(State.FrameTotal + r.Frames, INT_MAX);
  if (r.Exposure != -FLT_MAX && State.ExposureTotal != FLT_MAX)
    State.ExposureTotal = static_cast<float>(weight) * r.Exposure + State.ExposureTotal;
  else
    State.ExposureTotal = FLT_MAX;
  if (r.StartDate != DBL_MAX && r.Exposure != FLT_MAX && r.Exposure != -FLT_MAX && State.MidTimeSum != DBL_MAX)
    State.MidTimeSum = State.MidTimeSum + r.StartDate + r.Exposure / 172800.0;
  else
    State.MidTimeSum = DBL_MAX;
  if (r.StartDate < State.EarliestStart) {
    State.EarliestStart = r.StartDate;
    State.EarliestDecimals = r.DateDecimals;
  }
  if (r.DateDecimals < State.MinDecimals) State.MinDecimals = r.DateDecimals;
}

void AlignCombineRun::SetResultTimeKeys(ImageHandle result) const {
  ImageSlot* slot = IPR_FindImageSlot(result);
  if (!slot || !slot->header) return;
  CFitsHeader& header = *slot->header;
  header.SetIntAt(kKwSnapshot, static_cast<std::int32_t>(State.FrameTotal));
  // No exposure known, or nothing stacked to share it among.
  if (State.ExposureTotal == FLT_MAX || (OutputModeIndex != kOutputSum && State.FrameTotal <= 0)) {
    header.RemoveAt(kKwExptime);
    header.RemoveAt(kKwExposure);
    header.RemoveAt(kKwMidpoint);
  } else {
    const double e = OutputModeIndex == kOutputSum
                         ? static_cast<double>(State.ExposureTotal)
                         : static_cast<double>(State.ExposureTotal) / static_cast<double>(State.FrameTotal);
    header.SetRealAt(kKwExptime, e);
    header.SetRealAt(kKwExposure, e);
    // The mean mid-exposure time of the frames itself.
    if (State.MidTimeSum > 0 && State.MidTimeSum != DBL_MAX)
      header.SetStringAt(kKwMidpoint, FormatFitsDateTime(State.MinDecimals, State.MidTimeSum).c_str());
    else
      header.RemoveAt(kKwMidpoint);
  }
  if (State.EarliestStart != DBL_MAX) {
    header.SetStringAt(kKwDateObs, FormatFitsDateTime(State.EarliestDecimals, State.EarliestStart).c_str());
    header.RemoveAt(kKwTimeObs);
  }
}

std::string AlignCombineRun::FormatFitsDateTime(int decimals, double d) {
  int month = 1, year = 0;
  double day = 1;
  DayNumberToDate(d + kDayNumberOf1970, &month, &day, &year);
  const int dayOfMonth = static_cast<int>(day);
  // The seconds stay in double: a float would move evening times by
  // milliseconds.
  const double s = (d - std::floor(d)) * 86400.0;
  const int whole = static_cast<int>(s);
  const int hours = whole / 3600;
  const int minutes = whole / 60 - hours * 60;
  double seconds = s - (hours * 60.0 + minutes) * 60.0;
  if (seconds > 59.999) seconds = 59.999;
  std::string text = zf::FormatPrintf("%04d-%02d-%02dT%02d:%02d:%06.3f", year, month, dayOfMonth, hours, minutes,
                                      seconds);
  if (decimals >= 3) return text;
  const std::size_t cut = decimals <= 0 ? 4 : decimals == 1 ? 2 : 1;
  text.resize(text.size() - cut);
  return text;
}
