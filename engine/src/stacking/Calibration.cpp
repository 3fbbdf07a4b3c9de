// Calibration masters (dark-for-flat, dark, flat) and the calibration of
// images with them.

#include "engine/Calibration.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "engine/ImageFiles.h"
#include "engine/Spool.h"
#include "platform/FpMask.h"

namespace {

// Loads dark-for-flat, dark and flat frames, reduces each set to one master, then subtracts the
// dark from an image, multiplies by the inverted flat and adds a camera-dependent pedestal.
// Everything shares the single CalState returned by Cal(): the first accepted frame of any set
// fixes the size and colour that later frames must match. Averaged masters stay plain sums until
// the first IPR_CalibrateImage call runs PrepareMasters. IPR_BuildCalMasters must therefore come
// before calibration, and a dark master is required while a flat is optional.
enum Set { kDarkFlat = 0, kDark = 1, kFlat = 2 };

// The engine's calibration state.
struct CalState {
  // Indexed by Set and owned here. An averaged master holds the sum of its frames until
  // PrepareMasters scales it.
  ImageHandle masters[3] = {nullptr, nullptr, nullptr};
  // Divisor for each master rather than a file count: a median master has 1 however many files
  // went into it.
  int frameCounts[3] = {0, 0, 0};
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

CalFrameLoader g_loader = nullptr;

ImageStatus LoadFrame(FileOptions* options, ImageHandle* out, const char* path) {
  *out = nullptr;
  // An installed loader replaces the file reader entirely and gets options and path before the
  // null checks below.
  if (g_loader != nullptr) return g_loader(options, out, path);
  if (options == nullptr || path == nullptr) return IPR_E_ARGUMENT;
  return IPR_LoadImageFile(options, out, path);
}

// The planes of an image: count 0 when one is missing.
int PlaneCount(const ImageSlot* s) {
  if (s->colour != 0) return s->redPlane && s->greenPlane && s->bluePlane ? 3 : 0;
  return s->monoPlane != nullptr ? 1 : 0;
}

void FreeMasters() {
  CalState& c = Cal();
  for (ImageHandle& m : c.masters) {
    if (m != nullptr) IPR_FreeImage(&m);
    m = nullptr;
  }
}

// Runs once per build: state 2 keeps a later image from scaling the sums or inverting the flat
// again.
void PrepareMasters() {
  CalState& c = Cal();
  for (int s = 0; s < 3; ++s) {
    if (c.masters[s] != nullptr && c.frameCounts[s] > 1) {
      // Turns a sum into a mean, so 9 averaged frames are multiplied by 1/9. This has to precede
      // the flat's dark subtraction, or sums of different frame counts would be subtracted from
      // each other.
      IPR_MultiplyConstant(c.masters[s], 1.0f / static_cast<float>(c.frameCounts[s]));
    }
  }
  if (c.masters[kFlat] != nullptr) {
    // The ordinary dark stands in when no dark-for-flat set was given.
    const ImageHandle darkForFlat = c.masters[kDarkFlat] != nullptr ? c.masters[kDarkFlat] : c.masters[kDark];
    if (darkForFlat != nullptr) IPR_AddImages(c.masters[kFlat], darkForFlat, -1.0f);
    IPR_InvertNormalize(c.masters[kFlat]);
  }
  c.state = 2;
}

// Takes the frame's shape as the reference when there is none yet; false
// when it differs from the reference.
bool MatchReference(ImageSlot* frame) {
  CalState& c = Cal();
  const int colour = frame->colour != 0 ? 1 : 0;
  // State 0 means no frame has been accepted yet. The reference carries over from set to set, so
  // darks and flats must match the dark-for-flat frames if there were any.
  if (c.state == 0) {
    c.refWidth = frame->width;
    c.refHeight = frame->height;
    c.refColour = colour;
    c.state = 1;
    return true;
  }
  return frame->width == c.refWidth && frame->height == c.refHeight && colour == c.refColour;
}

// A failed set: all masters and the spool set go, and so does the master
// being built when the caller keeps it elsewhere than among the engine's.
void AbortBuild(ImageHandle* master) {
  // When master points into the engine's own array, this call already frees it and nulls the
  // entry, so the test below skips it and nothing is freed twice.
  IPR_AbortCalMasters();
  if (*master != nullptr) IPR_FreeImage(master);
  *master = nullptr;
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
      // Compares the whole name without regard to case, so a name that merely begins with a
      // shorter entry does not match that entry.
      if (strcasecmp(instrume, c.name) == 0) return c.pedestal;
    }
  }
  return 100.0f;
}

ImageStatus IPR_AddAverageCalFrame(ImageHandle* master, FileOptions* options, const char* path, int normalize) {
  CalState& c = Cal();
  ImageHandle frame = nullptr;
  const ImageStatus st = LoadFrame(options, &frame, path);
  ImageSlot* fs = st == IPR_OK ? IPR_FindImageSlot(frame) : nullptr;
  if (fs == nullptr || PlaneCount(fs) == 0) {
    if (frame != nullptr) IPR_FreeImage(&frame);
    c.state = 0;
    // A load that reports success but yields no complete set of planes still counts as unreadable.
    return st == IPR_OK ? IPR_E_UNREADABLE : st;
  }
  if (normalize != 0) IPR_NormalizeToUnitMean(frame);
  // Must run before the master is allocated, because for the very first frame it sets the
  // reference size and colour used there.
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
  // The master is left to the caller here; IPR_BuildCalMaster releases it through AbortBuild.
  if (!matches) {
    c.state = 0;
    IPR_FreeImage(&frame);
    return IPR_E_SIZEMISMATCH;
  }
  const ImageStatus added = IPR_AddScaled(*master, frame, 1.0f);
  IPR_FreeImage(&frame);
  return added;
}

ImageStatus IPR_AddMedianCalFrame(ImageHandle* master, FileOptions* options, const char* path) {
  CalState& c = Cal();
  // A null master marks the first frame of a set, so numbering restarts at 1; later frames take
  // the next number after those spooled.
  const int index = *master == nullptr ? 1 : zylar::engine::SpooledFrameCount() + 1;
  ImageHandle frame = nullptr;
  ImageStatus st = LoadFrame(options, &frame, path);
  ImageSlot* fs = st == IPR_OK ? IPR_FindImageSlot(frame) : nullptr;
  if (fs == nullptr || PlaneCount(fs) == 0) {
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
  if (!MatchReference(fs)) {
    c.state = 0;
    IPR_FreeImage(&frame);
    return IPR_E_SIZEMISMATCH;
  }
  // The first frame is kept as the master and its ownership passes to the caller;
  // IPR_MedianSpooled later receives it. Later frames can be freed because they are already
  // spooled.
  if (*master == nullptr) {
    *master = frame;
  } else {
    IPR_FreeImage(&frame);
  }
  return IPR_OK;
}

// On entry count is the number of files; on return it is the divisor for the master. Nine averaged
// files give 9, nine median files give 1. With no files the master stays null and the result is
// IPR_OK.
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
      AbortBuild(master);
      return st;
    }
    // Counts only completed files, so after a failure it equals the zero-based index of the file
    // that failed.
    ++*fileCounter;
  }
  if (median != 0 && files > 0) {
    ImageStatus st = IPR_OK;
    if (normalize != 0) st = IPR_NormalizeSpooled(*master);
    if (st == IPR_OK) st = IPR_MedianSpooled(*master);
    if (st != IPR_OK) {
      AbortBuild(master);
      return st;
    }
  }
  return IPR_OK;
}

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
  // These values remain if a set fails or no frames are given.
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
  // Sets are built in this order, and the indicator reported to the caller (2, 1, 3) differs from
  // the set's index in masters.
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
    // Returns with setIndicator and fileCounter untouched, so the caller can tell which set and
    // file failed; success resets them to -1 and 0.
    if (st != IPR_OK) return st;
    c.frameCounts[s.set] = count;
  }
  ImageSlot* dark = IPR_FindImageSlot(c.masters[kDark]);
  c.darkColourType = dark == nullptr ? -1 : (dark->colour != 0 ? 1 : 0);
  if (c.state != 0) {
    referenceSize[0] = c.refWidth;
    referenceSize[1] = c.refHeight;
  }
  *setIndicator = -1;
  *fileCounter = 0;
  return IPR_OK;
}

ImageStatus IPR_CalibrateImage(ImageHandle image) {
  zylar::platform::MaskFloatingPointExceptions();
  CalState& c = Cal();
  ImageSlot* s = IPR_FindImageSlot(image);
  if (s == nullptr) return IPR_E_HANDLE;
  ImageSlot* dark = IPR_FindImageSlot(c.masters[kDark]);
  // Height as well as width: a taller image would read past the masters.
  if (dark == nullptr || dark->width != s->width || dark->height != s->height) return IPR_E_CALSIZE;
  // Every check up to the plane count comes before the image or the masters are changed, so a
  // rejected image keeps its pixels.
  if ((dark->colour != 0) != (s->colour != 0)) return IPR_E_CALCOLOR;
  if (PlaneCount(s) == 0) return IPR_E_ARGUMENT;
  IPR_InvalidateSlot(s);
  // Preparation waits for the first image that passes the checks; later images find state 2 and
  // use the masters as they are.
  if (c.state == 1) PrepareMasters();
  IPR_AddImages(image, c.masters[kDark], -1.0f);
  if (c.masters[kFlat] != nullptr) {
    // The flat was inverted during preparation, so multiplying performs the flat division. It
    // follows the dark subtraction so that the dark signal is not scaled by the flat.
    IPR_MultiplyPlane(image, c.masters[kFlat], 0);
    if (s->colour != 0) {
      IPR_MultiplyPlane(image, c.masters[kFlat], 1);
      IPR_MultiplyPlane(image, c.masters[kFlat], 2);
    }
  }
  const char* instrume = "";
  if (s->header != nullptr) {
    const char* text = nullptr;
    if (IPR_GetKeywordString(s->header, "INSTRUME", &text) == 1 && text != nullptr) instrume = text;
  }
  const float pedestal = IPR_CalPedestal(instrume);
  const ImageStatus added = IPR_AddConstant(image, pedestal);
  if (added != IPR_OK) return added;
  // Stored with the opposite sign: an added pedestal of 100 is recorded as -100, the amount that
  // takes it out again.
  if (s->header != nullptr) IPR_SetKeywordInt(s->header, "PEDESTAL", -static_cast<int>(pedestal));
  return IPR_OK;
}

int IPR_GetCalColorType() { return Cal().darkColourType; }

void IPR_FreeCalMasters() {
  FreeMasters();
  // Back to no reference, so the next frame added may have any size or colour.
  Cal().state = 0;
  Cal().darkColourType = -1;
}

// Unlike IPR_FreeCalMasters, this also closes the spool set, which a median build may have left
// partly filled.
void IPR_AbortCalMasters() {
  FreeMasters();
  Cal().darkColourType = -1;
  IPR_CloseSpooled();
}
