// Calibration masters (dark-for-flat, dark, flat) and the calibration of
// images with them.

#include "engine/Calibration.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/FitsHeader.h"
#include "engine/Spool.h"
#include "platform/FpMask.h"

// The file front end reads calibration frames; bound weakly so that the
// calibration can run (with its own loader) where the front end is absent.
ImageStatus IPR_LoadImageFile(FileOptions* options, ImageHandle* out, const char* path) __attribute__((weak));

namespace {

// Indexes masters and frameCounts in CalState. The values are array positions and differ from the
// set indicators 2, 1 and 3 that IPR_BuildCalMasters reports.
enum Set { kDarkFlat = 0, kDark = 1, kFlat = 2 };

// The engine's calibration state.
struct CalState {
  // Owned by the engine and released through FreeMasters. A null entry means that set has no
  // master.
  ImageHandle masters[3] = {nullptr, nullptr, nullptr};
  // Divisor that turns a summed master into a mean in PrepareMasters. A median master counts as 1,
  // so it is not divided.
  int frameCounts[3] = {0, 0, 0};
  // MatchReference moves 0 to 1 and PrepareMasters moves 1 to 2. A frame that fails to be added
  // puts it back to 0.
  int state = 0;  // 0 no reference; 1 built, not prepared; 2 prepared
  int refWidth = 0;
  int refHeight = 0;
  int refColour = 0;
  // -1 without a dark master, 0 for a mono dark, 1 for a colour one.
  int darkColourType = -1;
};

CalState& Cal() {
  static CalState cal;
  return cal;
}

// When set, replaces the file front end for every calibration frame; null selects
// IPR_LoadImageFile.
CalFrameLoader g_loader = nullptr;

ImageStatus LoadFrame(FileOptions* options, ImageHandle* out, const char* path) {
  *out = nullptr;
  if (g_loader != nullptr) return g_loader(options, out, path);
  // A weak function that was not linked in has a null address, so this test must come before the
  // call.
  if (IPR_LoadImageFile == nullptr) return IPR_E_OPEN;
  return IPR_LoadImageFile(options, out, path);
}

// --- whole-image arithmetic on images already looked up --------------------

struct Planes {
  float* p[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  std::int64_t pixels = 0;
};

// Gives mono and colour images one shape for the arithmetic below. A null slot or a missing plane
// yields count 0, which the callers treat as nothing to do.
Planes PlanesOf(ImageSlot* s) {
  Planes out;
  if (s == nullptr) return out;
  if (s->colour != 0) {
    out.p[0] = s->redPlane;
    out.p[1] = s->greenPlane;
    out.p[2] = s->bluePlane;
    out.count = 3;
  } else {
    out.p[0] = s->monoPlane;
    out.count = 1;
  }
  for (int i = 0; i < out.count; ++i) {
    if (out.p[i] == nullptr) out.count = 0;
  }
  // Widened before multiplying, so that a large width times height does not overflow int.
  out.pixels = static_cast<std::int64_t>(s->width) * s->height;
  return out;
}

// a <- a + k * b, plane by plane; a colour image takes a mono b on each plane,
// a mono image takes a colour b's first plane. Both of the same size.
void AddScaled(ImageSlot* a, ImageSlot* b, float k) {
  const Planes pa = PlanesOf(a);
  const Planes pb = PlanesOf(b);
  // Missing planes or differing pixel counts leave a unchanged, and the caller is not told.
  if (pa.count == 0 || pb.count == 0 || pa.pixels != pb.pixels) return;
  for (int i = 0; i < pa.count; ++i) {
    float* dst = pa.p[i];
    const float* src = pb.p[pb.count == 3 ? i : 0];
    for (std::int64_t j = 0; j < pa.pixels; ++j) dst[j] += k * src[j];
  }
}

void MultiplyConstant(ImageSlot* a, float k) {
  const Planes pa = PlanesOf(a);
  for (int i = 0; i < pa.count; ++i) {
    for (std::int64_t j = 0; j < pa.pixels; ++j) pa.p[i][j] *= k;
  }
}

// p <- p + k; values below 0 or not a number become 0.
void AddConstantClipped(ImageSlot* a, float k) {
  const Planes pa = PlanesOf(a);
  for (int i = 0; i < pa.count; ++i) {
    for (std::int64_t j = 0; j < pa.pixels; ++j) {
      const float v = pa.p[i][j] + k;
      // Written as v >= 0 because a NaN fails every comparison and so also lands on 0.
      pa.p[i][j] = v >= 0.0f ? v : 0.0f;
    }
  }
}

// Plane `plane` of a multiplied sample by sample by the same plane of b.
void MultiplyPlane(ImageSlot* a, ImageSlot* b, int plane) {
  const Planes pa = PlanesOf(a);
  const Planes pb = PlanesOf(b);
  if (pa.count == 0 || pb.count == 0 || pa.pixels != pb.pixels) return;
  float* dst = pa.p[pa.count == 3 ? plane : 0];
  const float* src = pb.p[pb.count == 3 ? plane : 0];
  for (std::int64_t j = 0; j < pa.pixels; ++j) dst[j] *= src[j];
}

// Mean of a plane over rows r0..r1-1 and columns c0..c1-1; `fallback` when the
// region is empty or the mean is not positive.
double RegionMean(const float* p, int width, int r0, int r1, int c0, int c1) {
  double sum = 0.0;
  std::int64_t n = 0;
  for (int y = r0; y < r1; ++y) {
    for (int x = c0; x < c1; ++x) {
      sum += p[static_cast<std::int64_t>(y) * width + x];
      ++n;
    }
  }
  const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
  return mean > 0.0 ? mean : 1.0;
}

// Each plane divided by its mean over rows 2h/8 .. 4h/8 - 1 and columns
// 2w/8 .. 4w/8 - 1.
void NormalizeToUnitMean(ImageSlot* a) {
  const Planes pa = PlanesOf(a);
  const int w = a->width, h = a->height;
  for (int i = 0; i < pa.count; ++i) {
    const double m = RegionMean(pa.p[i], w, 2 * h / 8, 4 * h / 8, 2 * w / 8, 4 * w / 8);
    for (std::int64_t j = 0; j < pa.pixels; ++j) pa.p[i][j] = static_cast<float>(pa.p[i][j] / m);
  }
}

// Flat-field preparation: with m the plane's mean over its central half,
// every pixel p becomes m / p when p > 0 and 1 otherwise.
void InvertNormalize(ImageSlot* a) {
  const Planes pa = PlanesOf(a);
  const int w = a->width, h = a->height;
  for (int i = 0; i < pa.count; ++i) {
    const double m = RegionMean(pa.p[i], w, h / 4, 3 * h / 4, w / 4, 3 * w / 4);
    for (std::int64_t j = 0; j < pa.pixels; ++j) {
      const float p = pa.p[i][j];
      pa.p[i][j] = p > 0.0f ? static_cast<float>(m / p) : 1.0f;
    }
  }
}

void FreeMasters() {
  CalState& c = Cal();
  for (ImageHandle& m : c.masters) {
    if (m != nullptr) IPR_FreeImage(&m);
    m = nullptr;
  }
}

// Turns the raw masters into the form IPR_CalibrateImage applies. It changes them in place, so it
// must run once per build; state 2 records that it has. The sums are divided first, because the
// flat and its dark must both be means before one is subtracted from the other.
void PrepareMasters() {
  CalState& c = Cal();
  for (int s = 0; s < 3; ++s) {
    ImageSlot* m = IPR_FindImageSlot(c.masters[s]);
    // A sum of 4 frames is multiplied by 0.25. Counts of 0 and 1 need no scaling.
    if (m != nullptr && c.frameCounts[s] > 1) MultiplyConstant(m, 1.0f / static_cast<float>(c.frameCounts[s]));
  }
  ImageSlot* flat = IPR_FindImageSlot(c.masters[kFlat]);
  if (flat != nullptr) {
    ImageSlot* darkForFlat = IPR_FindImageSlot(c.masters[kDarkFlat]);
    // Without darks taken for the flats, the ordinary dark master stands in. It has already been
    // divided by its own frame count above.
    if (darkForFlat == nullptr) darkForFlat = IPR_FindImageSlot(c.masters[kDark]);
    // The dark has to come off before the inversion, since m / p is a true ratio only for values
    // without the dark level.
    if (darkForFlat != nullptr) AddScaled(flat, darkForFlat, -1.0f);
    InvertNormalize(flat);
  }
  c.state = 2;
}

// Takes the frame's shape as the reference when there is none yet; false
// when it differs from the reference.
bool MatchReference(ImageSlot* frame) {
  CalState& c = Cal();
  const int colour = frame->colour != 0 ? 1 : 0;
  if (c.state == 0) {
    c.refWidth = frame->width;
    c.refHeight = frame->height;
    c.refColour = colour;
    c.state = 1;
    return true;
  }
  return frame->width == c.refWidth && frame->height == c.refHeight && colour == c.refColour;
}

}  // namespace

void SetCalFrameLoader(CalFrameLoader loader) { g_loader = loader; }

float IPR_CalPedestal(const char* instrume) {
  struct Camera {
    const char* name;
    float pedestal;
  };
  static const Camera kCameras[] = {
      {"KavroVistrel", 1000.0f},
      {"Kavro ZEMTA-2", 500.0f},
      {"Kavro ZEMTA", 500.0f},
      {"Kavro Vistrel Solar System Imager", 10.0f},
  };
  if (instrume != nullptr) {
    for (const Camera& c : kCameras) {
      // The whole name must match, ignoring case, so a name that is the beginning of another
      // cannot be taken for it and the table order does not matter.
      if (strcasecmp(instrume, c.name) == 0) return c.pedestal;
    }
  }
  return 100.0f;
}

// Adds one frame to a running sum in *master; the division by the frame count waits until
// PrepareMasters. The loaded frame is freed on every path.
ImageStatus IPR_AddAverageCalFrame(ImageHandle* master, FileOptions* options, const char* path, int normalize) {
  CalState& c = Cal();
  ImageHandle frame = nullptr;
  const ImageStatus st = LoadFrame(options, &frame, path);
  ImageSlot* fs = st == IPR_OK ? IPR_FindImageSlot(frame) : nullptr;
  if (fs == nullptr || PlanesOf(fs).count == 0) {
    if (frame != nullptr) IPR_FreeImage(&frame);
    c.state = 0;
    // A loader that reports success but delivers no usable planes counts as an unreadable file.
    return st == IPR_OK ? IPR_E_UNREADABLE : st;
  }
  if (normalize != 0) NormalizeToUnitMean(fs);
  // Must precede the allocation below, which takes its size and colour from the reference that the
  // first frame sets here.
  const bool matches = MatchReference(fs);
  if (*master == nullptr) {
    ImageStatus made = IPR_NewHandle(master);
    if (made == IPR_OK) {
      made = c.refColour != 0 ? IPR_AllocColor(*master, c.refWidth, c.refHeight)
                              : IPR_AllocMono(*master, c.refWidth, c.refHeight);
      if (made != IPR_OK) IPR_FreeImage(master);
    }
    if (made != IPR_OK) {
      *master = nullptr;
      c.state = 0;
      IPR_FreeImage(&frame);
      return made;
    }
  }
  if (!matches) {
    c.state = 0;
    IPR_FreeImage(&frame);
    return IPR_E_SIZEMISMATCH;
  }
  AddScaled(IPR_FindImageSlot(*master), IPR_FindImageSlot(frame), 1.0f);
  IPR_FreeImage(&frame);
  return IPR_OK;
}

// Spools one frame for a median. The first frame's image is kept as *master, which supplies the
// shape and later receives the result; the other images are freed once spooled.
ImageStatus IPR_AddMedianCalFrame(ImageHandle* master, FileOptions* options, const char* path) {
  CalState& c = Cal();
  // A null *master marks the first frame of a set, and index 1 makes the spool drop any earlier
  // set.
  const int index = *master == nullptr ? 1 : zylar::engine::SpooledFrameCount() + 1;
  ImageHandle frame = nullptr;
  ImageStatus st = LoadFrame(options, &frame, path);
  ImageSlot* fs = st == IPR_OK ? IPR_FindImageSlot(frame) : nullptr;
  if (fs == nullptr || PlanesOf(fs).count == 0) {
    if (frame != nullptr) IPR_FreeImage(&frame);
    c.state = 0;
    return st == IPR_OK ? IPR_E_UNREADABLE : st;
  }
  st = IPR_SpoolImage(frame, index);
  if (st != IPR_OK) {
    c.state = 0;
    IPR_FreeImage(&frame);
    return st;
  }
  // The frame is already in the spool at this point; on a mismatch IPR_BuildCalMaster closes the
  // set through IPR_AbortCalMasters.
  if (!MatchReference(fs)) {
    c.state = 0;
    IPR_FreeImage(&frame);
    return IPR_E_SIZEMISMATCH;
  }
  if (*master == nullptr) {
    *master = frame;
  } else {
    IPR_FreeImage(&frame);
  }
  return IPR_OK;
}

// On entry *count is the number of files, on return the divisor for the master: the number of
// frames summed, or 1 for a median. Here normalize affects only the median path; averaged frames
// are summed at their own levels.
ImageStatus IPR_BuildCalMaster(ImageHandle* master, FileOptions* options, int median, const char* const* names,
                               int* count, int* fileCounter, int normalize) {
  const int files = *count;
  *fileCounter = 0;
  *count = 0;
  for (int i = 0; i < files; ++i) {
    ImageStatus st;
    if (median != 0) {
      st = IPR_AddMedianCalFrame(master, options, names[i]);
      if (st == IPR_OK) *count = 1;
    } else {
      st = IPR_AddAverageCalFrame(master, options, names[i], 0);
      if (st == IPR_OK) ++*count;
    }
    if (st != IPR_OK) {
      // Frees the masters of all three sets, not only this one, and closes the spool.
      IPR_AbortCalMasters();
      *master = nullptr;
      return st;
    }
    ++*fileCounter;
  }
  // With no files there is neither a master nor a spooled frame, so the median is skipped and the
  // call succeeds with *master unchanged.
  if (median != 0 && files > 0) {
    ImageStatus st = IPR_OK;
    // Brings the frames to the first one's level, so that the median compares pixels and not
    // differing exposures.
    if (normalize != 0) st = IPR_NormalizeSpooled(*master);
    // Overwrites the first frame's pixels, held in *master, with the median and closes the spool.
    if (st == IPR_OK) st = IPR_MedianSpooled(*master);
    if (st != IPR_OK) {
      IPR_AbortCalMasters();
      *master = nullptr;
      return st;
    }
  }
  return IPR_OK;
}

// Builds the three masters in turn and leaves them unprepared, in state 1. On failure
// *setIndicator and *fileCounter keep the set and the number of its files already added, which
// tells the caller where it stopped; on success they become -1 and 0.
ImageStatus IPR_BuildCalMasters(FileOptions* darkFlatOptions, const char* const* darkFlatNames, int darkFlatCount,
                                FileOptions* darkOptions, const char* const* darkNames, int darkCount,
                                FileOptions* flatOptions, const char* const* flatNames, int flatCount,
                                int medianDarkFlat, int medianDark, int medianFlat, int referenceSize[2],
                                int* setIndicator, int* fileCounter) {
  zylar::platform::MaskFloatingPointExceptions();
  CalState& c = Cal();
  c.state = 0;
  c.refWidth = c.refHeight = c.refColour = 0;
  for (int& n : c.frameCounts) n = 0;
  // Stays INT_MAX when no set has any files.
  referenceSize[0] = referenceSize[1] = INT_MAX;
  FreeMasters();
  c.darkColourType = -1;

  struct Step {
    Set set;
    int indicator;
    FileOptions* options;
    const char* const* names;
    int count;
    int median;
    int normalize;
  };
  const Step steps[3] = {
      {kDarkFlat, 2, darkFlatOptions, darkFlatNames, darkFlatCount, medianDarkFlat, 0},
      {kDark, 1, darkOptions, darkNames, darkCount, medianDark, 0},
      {kFlat, 3, flatOptions, flatNames, flatCount, medianFlat, 1},
  };
  for (const Step& s : steps) {
    *setIndicator = s.indicator;
    int count = s.count < 0 ? 0 : s.count;
    const ImageStatus st =
        IPR_BuildCalMaster(&c.masters[s.set], s.options, s.median, s.names, &count, fileCounter, s.normalize);
    if (st != IPR_OK) return st;
    c.frameCounts[s.set] = count;
  }
  ImageSlot* dark = IPR_FindImageSlot(c.masters[kDark]);
  c.darkColourType = dark == nullptr ? -1 : (dark->colour != 0 ? 1 : 0);
  // State is nonzero here only if at least one frame was accepted and set the reference.
  if (c.state != 0) {
    referenceSize[0] = c.refWidth;
    referenceSize[1] = c.refHeight;
  }
  *setIndicator = -1;
  *fileCounter = 0;
  return IPR_OK;
}

// Computes (image - dark) * inverted flat + pedestal in place. A dark master is required, a flat
// is optional. The checks come first, so a rejected image is left unchanged.
ImageStatus IPR_CalibrateImage(ImageHandle image) {
  zylar::platform::MaskFloatingPointExceptions();
  CalState& c = Cal();
  ImageSlot* s = IPR_FindImageSlot(image);
  if (s == nullptr) return IPR_E_HANDLE;
  ImageSlot* dark = IPR_FindImageSlot(c.masters[kDark]);
  // Height as well as width: a taller image would read past the masters.
  if (dark == nullptr || dark->width != s->width || dark->height != s->height) return IPR_E_CALSIZE;
  if ((dark->colour != 0) != (s->colour != 0)) return IPR_E_CALCOLOR;
  if (PlanesOf(s).count == 0) return IPR_E_ARGUMENT;
  IPR_InvalidateSlot(s);
  // Preparation is put off to the first image calibrated after a build; later images find state 2
  // and skip it.
  if (c.state == 1) PrepareMasters();
  AddScaled(s, dark, -1.0f);
  ImageSlot* flat = IPR_FindImageSlot(c.masters[kFlat]);
  if (flat != nullptr) {
    // No size check is needed for the flat: it passed the same reference as the dark, which was
    // compared with the image above.
    MultiplyPlane(s, flat, 0);
    if (s->colour != 0) {
      MultiplyPlane(s, flat, 1);
      MultiplyPlane(s, flat, 2);
    }
  }
  const char* instrume = "";
  if (s->header != nullptr) {
    const char* text = nullptr;
    if (IPR_GetKeywordString(s->header, "INSTRUME", &text) == 1 && text != nullptr) instrume = text;
  }
  const float pedestal = IPR_CalPedestal(instrume);
  // The pedestal keeps noise that fell below zero after the dark subtraction: with 100, a sample
  // of -30 is stored as 70, while -150 is clipped to 0.
  AddConstantClipped(s, pedestal);
  // Stored negated, so adding the keyword to a pixel takes the pedestal off again: 100 added is
  // recorded as -100.
  if (s->header != nullptr) IPR_SetKeywordInt(s->header, "PEDESTAL", -static_cast<int>(pedestal));
  return IPR_OK;
}

int IPR_GetCalColorType() { return Cal().darkColourType; }

void IPR_FreeCalMasters() {
  FreeMasters();
  Cal().state = 0;
  Cal().darkColourType = -1;
}

// Clean-up for a build that failed. Unlike IPR_FreeCalMasters it also closes the spool, which may
// still hold the frames of an unfinished median.
void IPR_AbortCalMasters() {
  FreeMasters();
  Cal().darkColourType = -1;
  IPR_CloseSpooled();
}
