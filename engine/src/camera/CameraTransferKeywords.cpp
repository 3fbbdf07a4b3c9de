// Camera frame transfer: the exposure keywords.

#include "engine/CameraTransfer.h"

#include "engine/FitsHeader.h"
#include "platform/FpMask.h"
#include "strings/StringTable.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kStringAutoDark = 28919;
constexpr int kStretchMedium = 1;
constexpr int kStretchMoon = 3;
constexpr const char* kSolarSystemCamera = "Kavro Vistrel Solar System Imager";

// Days since 1970-01-01 to a proleptic Gregorian date.
void CivilFromDays(std::int64_t z, std::int64_t* year, int* month, int* day) {
  // Moves the epoch to 0000-03-01, so that the leap day ends a counted year and one formula gives
  // every month's start.
  z += 719468;
  // Division truncates towards zero, so negative days are first moved down; doe then stays within
  // 0 to 146096, the days of a 400-year era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February of the next calendar
  // year. Day 0 gives era 4, yoe 369, doy 306 and mp 10: 1 January of 369 + 1600 + 1 = 1970.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// Three decimals, halves going up: 0.1236 becomes floor(124.1) / 1000 = 0.124.
double RoundMilli(double v) { return std::floor(1000.0 * v + 0.5) / 1000.0; }
// Five decimals, in the same way.
double RoundMicro10(double v) { return std::floor(100000.0 * v + 0.5) * 0.00001; }

bool Present(const CFitsHeader* hd, const char* name) { return hd->Exists(name); }

// Every "Edition Version " removed.
std::string SoftwareText(const char* software) {
  // software must not be null; the caller tests it.
  std::string s(software);
  static const std::string kDrop = "Edition Version ";
  for (std::size_t at = s.find(kDrop); at != std::string::npos; at = s.find(kDrop, at)) {
    s.erase(at, kDrop.size());
  }
  return s;
}

std::string ImageTypeText(const char* type, int planeKind, bool convention) {
  // With the convention flag set the record's own word is kept; otherwise the known words become
  // long names and an unknown one passes unchanged.
  if (convention) return type;
  if (std::strcmp(type, "LIGHT") == 0) {
    // The blue frame completes a red, green and blue set, so only from then on is the image called
    // tricolour; after red or green it is still a light frame.
    return planeKind == zylar::kPlaneTricolourBlue || planeKind == zylar::kPlaneColour
               ? "Tricolor Image"
               : "Light Frame";
  }
  if (std::strcmp(type, "BIAS") == 0) return "Bias Frame";
  if (std::strcmp(type, "FLAT") == 0) return "Flat Field";
  if (std::strcmp(type, "DARK") == 0) return "Dark Frame";
  if (std::strcmp(type, "COLOR") == 0) return "Tricolor Image";
  return type;
}

// FLT_MAX counts as no reading, just like a NaN or an infinity.
bool Usable(double v) { return std::isfinite(v) && v != static_cast<double>(FLT_MAX); }

}  // namespace

// Splits Unix seconds into date and time texts; either output may be null. Negative milliseconds
// mean that no fraction is written.
void IPR_CameraDateTime(std::int64_t seconds, int milliseconds, std::string* date,
                        std::string* time) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // The remainder of a negative time is negative, so a day is borrowed: -1 gives day -1 and 86399
  // s, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(year), month, day);
  if (date != nullptr) *date = buf;
  const int h = static_cast<int>(rest / 3600);
  const int m = static_cast<int>(rest / 60 % 60);
  const int s = static_cast<int>(rest % 60);
  if (milliseconds >= 0) {
    // The cap keeps the fraction at two digits. Hundredths are cut, not rounded: 987 prints as
    // .98.
    if (milliseconds > 999) milliseconds = 999;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02d", h, m, s, milliseconds / 10);
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  }
  if (time != nullptr) *time = buf;
}

// Mono, red and colour frames are fresh and start a header. Green and blue frames continue the one
// on the slot: exposure and dark time add up, filter names are joined, and the start time,
// temperatures, pixel size, binning and origin already there are kept.
ImageStatus IPR_SetExposureKeywords(ImageHandle h, ImageHandle previous, const ImageDescriptor* d,
                                    const CameraKeywordTexts* texts, const float optics[3]) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  if (d == nullptr) return IPR_E_ARGUMENT;
  const CameraKeywordTexts none;
  if (texts == nullptr) texts = &none;
  const int kind = d->planeKind;
  const bool fresh = kind == zylar::kPlaneMono || kind == zylar::kPlaneTricolourRed ||
                     kind == zylar::kPlaneColour;

  // 1. A fresh frame starts from a new header.
  if (fresh) {
    IPR_DeleteHeader(s->header);
    // Cleared so that the test below builds a new header, and a failure there does not leave the
    // deleted one on the slot.
    s->header = nullptr;
  }
  if (s->header == nullptr) {
    if (IPR_InitHeader(s->width, s->height, kind != zylar::kPlaneMono ? 1 : 0, &s->header) !=
            IPR_OK ||
        s->header == nullptr) {
      return IPR_E_MEMORY;
    }
  }
  CFitsHeader* hd = s->header;

  // 2. The user's default keywords.
  if (fresh) {
    // Must come before the other steps, so that values of this exposure replace the user's
    // defaults.
    hd->ApplyDefaultKeywords();
    if (IPR_DefaultInstrumeFlag() != 0 && d->cameraName != nullptr) {
      hd->SetString("INSTRUME", d->cameraName);
    }
  }

  // 3. Date and time of the exposure start.
  if (fresh || !Present(hd, "DATE-OBS")) {
    std::string date, time;
    IPR_CameraDateTime(d->startTime, d->startMilliseconds, &date, &time);
    if (IPR_DefaultKeywordsHaveTimeObs()) {
      hd->SetString("DATE-OBS", date.c_str());
      hd->SetString("TIME-OBS", time.c_str());
    } else {
      hd->SetString("DATE-OBS", (date + "T" + time).c_str());
      // DATE-OBS now holds the time too; a separate TIME-OBS, from the defaults for example, could
      // contradict it.
      if (Present(hd, "TIME-OBS")) hd->Remove("TIME-OBS");
    }
  }

  // 4. Exposure: the set's total for the green and blue frames.
  double e = d->exposureSeconds;
  // Frames of 60, 60 and 90 s leave EXPTIME at 60, 120 and finally 210.
  if (!fresh && Present(hd, "EXPTIME")) e += hd->GetReal("EXPTIME");
  e = RoundMilli(e);
  hd->SetReal("EXPTIME", e);
  hd->SetReal("EXPOSURE", e);
  // The slot's field takes this frame's seconds alone, unlike the two keywords.
  s->exposure = static_cast<float>(d->exposureSeconds);

  // 5. Dark time.
  const bool hadDark = Present(hd, "DARKTIME");
  if (d->darkSeconds > 0.0 || (!fresh && hadDark)) {
    double t = d->darkSeconds > 0.0 ? d->darkSeconds : d->exposureSeconds;
    // Without an earlier DARKTIME, the earlier frames count with their exposure, e less this
    // frame's. After a 60 s red frame, a green one of 60 s with 61 s dark time gives 61 + (120 -
    // 60) = 121.
    if (!fresh) t += hadDark ? hd->GetReal("DARKTIME") : e - d->exposureSeconds;
    hd->SetReal("DARKTIME", RoundMilli(t));
  }

  // 6. Temperatures.
  if (Usable(d->setTemperature) && (fresh || !Present(hd, "SET-TEMP"))) {
    hd->SetReal("SET-TEMP", d->setTemperature);
  }
  if (Usable(d->ccdTemperature) && (fresh || !Present(hd, "CCD-TEMP"))) {
    hd->SetReal("CCD-TEMP", d->ccdTemperature);
  }

  // 7. Pixel size.
  if (d->pixelWidth > 0.0 && d->pixelHeight > 0.0 &&
      (fresh || !Present(hd, "XPIXSZ") || !Present(hd, "YPIXSZ"))) {
    // The keywords are rounded, the slot's copies are not. If either keyword is missing both are
    // written, so the pair belongs to one frame.
    hd->SetReal("XPIXSZ", RoundMicro10(d->pixelWidth));
    hd->SetReal("YPIXSZ", RoundMicro10(d->pixelHeight));
    s->pixelWidth = static_cast<float>(d->pixelWidth);
    s->pixelHeight = static_cast<float>(d->pixelHeight);
  }

  // 8. Binning (its low byte).
  const int binX = d->binX & 0xFF;
  const int binY = d->binY & 0xFF;
  if (binX >= 1 && binY >= 1 && (fresh || !Present(hd, "XBINNING") || !Present(hd, "YBINNING"))) {
    hd->SetInt("XBINNING", binX);
    hd->SetInt("YBINNING", binY);
  }

  // 9. Subframe origin.
  if (d->subframeX >= 0 && d->subframeY >= 0 &&
      (fresh || !Present(hd, "XORGSUBF") || !Present(hd, "YORGSUBF"))) {
    hd->SetInt("XORGSUBF", d->subframeX);
    hd->SetInt("YORGSUBF", d->subframeY);
  }

  // 10. Filter names of the set, in the order taken.
  if (d->filterName != nullptr && d->filterName[0] != '\0') {
    // Only a continued set is joined, as in "Red+Green"; on a fresh frame a FILTER from the
    // default keywords is replaced.
    const char* present = !fresh ? hd->GetString("FILTER") : nullptr;
    if (present != nullptr) {
      hd->SetString("FILTER", (std::string(present) + "+" + d->filterName).c_str());
    } else {
      hd->SetString("FILTER", d->filterName);
    }
  }

  // 11. Image type. The record's field may lack its terminator.
  char type[sizeof d->imageType + 1] = {};
  std::memcpy(type, d->imageType, sizeof d->imageType);
  const bool convention = IPR_ImagetypConventionFlag() != 0;
  if (type[0] != '\0') {
    hd->SetString("IMAGETYP", ImageTypeText(type, kind, convention).c_str());
  }

  // 12. Object and site.
  if (!texts->object.empty()) hd->SetString("OBJECT", texts->object.c_str());
  if (!texts->objectRa.empty()) hd->SetString("OBJCTRA", texts->objectRa.c_str());
  if (!texts->objectDec.empty()) hd->SetString("OBJCTDEC", texts->objectDec.c_str());
  if (fresh) {
    if (!texts->siteLatitude.empty()) hd->SetString("SITELAT", texts->siteLatitude.c_str());
    if (!texts->siteLongitude.empty()) hd->SetString("SITELONG", texts->siteLongitude.c_str());
  }

  // 13. Tracking.
  if (d->trackingSeconds != 0.0) hd->SetReal("TRAKTIME", d->trackingSeconds);

  // 14. Camera, optics and software of a fresh frame.
  if (fresh) {
    if (d->electronsPerAdu != 0.0) hd->SetReal("EGAIN", d->electronsPerAdu);
    if (optics != nullptr) {
      hd->SetReal("FOCALLEN", optics[0]);
      hd->SetReal("APTDIA", optics[1]);
      const float pi = 3.1415927f;
      // optics[2] is the central obstruction in percent of the aperture diameter. With a diameter
      // of 200 and 50 percent, open is 0.75 and the area about 23562.
      const float open = 1.0f - (optics[2] / 100.0f) * (optics[2] / 100.0f);
      hd->SetReal("APTAREA", pi / 4.0f * optics[1] * optics[1] * open);
    }
    if (texts->software != nullptr) {
      hd->SetString("SWCREATE", SoftwareText(texts->software).c_str());
    }
    if (!convention) hd->SetString("SBSTDVER", "SBFITSEXT Version 1.0");
    if (d->autoDarkSubtracted != 0) {
      const std::string line(zylar::strings::Text(kStringAutoDark));
      hd->SetString("HISTORY", line.c_str());
    }
  }

  // 15. Screen-stretch preset.
  const ImageSlot* prev = IPR_FindImageSlot(previous);
  // Three cases: another image hands its stretch on, the same slot keeps what it has, and without
  // a previous image the camera name decides.
  if (prev != nullptr && prev != s) {
    s->stretchMode = prev->stretchMode;
    if (prev->stretchMode == kStretchModeManual) {
      // The limits are copied only for a manual stretch; in other modes the slot's own stay as
      // they are.
      s->displayLow = prev->displayLow;
      s->displayHigh = prev->displayHigh;
    }
  } else if (prev == nullptr) {
    // Read from the finished header, so an INSTRUME set by the default keywords counts as well.
    const char* instrument = hd->GetString("INSTRUME");
    s->stretchMode = instrument != nullptr && std::strcmp(instrument, kSolarSystemCamera) == 0
                         ? kStretchMoon
                         : kStretchMedium;
  }
  return IPR_OK;
}
