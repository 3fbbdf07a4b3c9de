// The stacking run: aligning each usable image to the reference and stacking
// it into the working image, aligning open images in place, and the overlay
// composite.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "docview/Documents.h"
#include "docview/ZylarDoc.h"
#include "engine/CombineEngine.h"
#include "engine/Geometry.h"
#include "engine/ImageFiles.h"
#include "engine/Spool.h"
#include "framework/Services.h"
#include "framework/WindowUtils.h"
#include "pixelkernels/ParallelRows.h"
#include "platform/FpMask.h"
#include "combine/AlignCombine.h"
#include "combine/CombineNames.h"
#include "strings/StringTable.h"
#include "app/FileChooser.h"
#include "app/ZylarApp.h"
#include "framework/DocView.h"
#include "framework/Format.h"
#include "platform/MessageSink.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;

namespace {

constexpr int kCombinedSuffix = 62267;   // "Combined"
constexpr int kFramesLeftOut = 61370;    // planetary frames without a disc, left out

// Both factors are widened before the multiplication, since 50000 x 50000 is 2.5 billion and would
// overflow an int. Called with a row number as the height it gives the offset of that row.
std::size_t PixelCount(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// One float plane owned by the run.
struct PlaneBuffer {
  float* data = nullptr;
  PlaneBuffer() = default;
  // Copying is ruled out because two owners would free the same plane.
  PlaneBuffer(const PlaneBuffer&) = delete;
  PlaneBuffer& operator=(const PlaneBuffer&) = delete;
  ~PlaneBuffer() { Free(); }
  // Drops a plane held before and leaves the new one unzeroed, so a user has to write all of it
  // before reading.
  bool Allocate(std::size_t count) {
    Free();
    data = IPR_AllocPlane(count, false);
    return data != nullptr;
  }
  void Free() {
    IPR_FreePlane(data);
    // Without the reset the destructor would give the same plane back again after an explicit
    // Free.
    data = nullptr;
  }
};

// Zeroes planes of width x height, row bands on the engine's threads.
void ZeroPlanes(float* const* planes, int count, int width, int height) {
  zylar::kernels::ParallelRows(height, static_cast<std::int64_t>(PixelCount(width, height)), [&](int y0, int y1) {
    // A band of rows is one contiguous stretch: with a width of 100, rows 10 up to 20 cover the
    // elements 1000 up to 2000. Bands must not overlap, as nothing here locks.
    const std::size_t from = PixelCount(width, y0), to = PixelCount(width, y1);
    for (int p = 0; p < count; ++p) std::fill(planes[p] + from, planes[p] + to, 0.0f);
  });
}

// target[p] += source[p] pixel by pixel for each of the planes.
void AddPlanes(float* const* target, const float* const* source, int count, int width, int height) {
  zylar::kernels::ParallelRows(height, static_cast<std::int64_t>(PixelCount(width, height)) * count,
                               [&](int y0, int y1) {
                                 const std::size_t from = PixelCount(width, y0), to = PixelCount(width, y1);
                                 for (int p = 0; p < count; ++p) {
                                   float* t = target[p];
                                   const float* v = source[p];
                                   for (std::size_t n = from; n < to; ++n) t[n] += v[n];
                                 }
                               });
}

// Copies the overlap of a w x h plane into a W x H one; the rest becomes 0.
void CopyPlaneInto(float* target, int W, int H, const float* source, int w, int h) {
  if (w == W && h == H) {
    std::memcpy(target, source, PixelCount(W, H) * sizeof(float));
    return;
  }
  // For a 3 x 2 source in a 4 x 3 target, two rows get three pixels and one zero each, and the
  // last fill clears the third row. A larger source is cropped at the right and bottom.
  const int rows = std::min(H, h);
  const int cols = std::min(W, w);
  for (int y = 0; y < rows; ++y) {
    float* out = target + static_cast<std::size_t>(y) * W;
    std::memcpy(out, source + static_cast<std::size_t>(y) * w, static_cast<std::size_t>(cols) * sizeof(float));
    std::fill(out + cols, out + W, 0.0f);
  }
  std::fill(target + static_cast<std::size_t>(rows) * W, target + PixelCount(W, H), 0.0f);
}

// The plane that stands for the image wherever one is enough: centroids, the planetary reference
// and the overlay all use it.
float* FirstPlane(ImageSlot* slot) { return slot->colour ? slot->redPlane : slot->monoPlane; }

// A mono image becomes colour: its plane is the red one, green and blue are
// new planes (zeroed when zero is set, else copies). The document follows.
bool MakeColour(ImageHandle image, CZylarDoc* doc, bool zero) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return false;
  if (slot->colour) return true;
  if (!slot->monoPlane) return false;
  const std::size_t count = PixelCount(slot->width, slot->height);
  float* green = IPR_AllocPlane(count, zero);
  float* blue = green ? IPR_AllocPlane(count, zero) : nullptr;
  // Both planes are obtained before the slot is touched, so a failure leaves the mono image as it
  // was. Only green can be left over at this point.
  if (!green || !blue) {
    IPR_FreePlane(green);
    return false;
  }
  if (!zero) {
    std::memcpy(green, slot->monoPlane, count * sizeof(float));
    std::memcpy(blue, slot->monoPlane, count * sizeof(float));
  }
  // The pixels stay where they are and only the pointer changes its role; clearing monoPlane keeps
  // the plane from being listed twice.
  slot->redPlane = slot->monoPlane;
  slot->monoPlane = nullptr;
  slot->greenPlane = green;
  slot->bluePlane = blue;
  slot->colour = 1;
  if (doc) doc->colour = 1;
  IPR_InvalidateSlot(slot);
  return true;
}

// A colour image becomes mono: its red plane stays, green and blue are freed.
void MakeMono(ImageHandle image, CZylarDoc* doc) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot || !slot->colour) return;
  // The pointer goes back before green and blue are freed, so the red pixels are kept without a
  // copy. CombineImages relies on this for a mono set, whose sum lies in the red plane alone.
  slot->monoPlane = slot->redPlane;
  slot->redPlane = nullptr;
  IPR_FreePlane(slot->greenPlane);
  IPR_FreePlane(slot->bluePlane);
  slot->greenPlane = nullptr;
  slot->bluePlane = nullptr;
  slot->colour = 0;
  if (doc) doc->colour = 0;
  IPR_InvalidateSlot(slot);
}

// The information of an image file through a copy of the open-file record:
// false when it cannot be read.
bool ReadFileInfo(const std::string& path, FileOptions* info) {
  *info = TheFileOptions().open;
  info->name = path;
  // Success of the call is not enough; a file whose format was not detected counts as unreadable
  // too.
  return IPR_GetFileInfo(info, nullptr) == IPR_OK && info->detectedFormat != -1;
}

// Masks the floating-point exceptions and shows the wait cursor for a run.
struct RunScope {
  // A local of this type at the top of a run keeps the wait cursor until the run returns,
  // whichever way it leaves.
  RunScope() { zp::MaskFloatingPointExceptions(); }
  zf::WaitCursor wait;
};

}  // namespace

// Callers pass only documents they opened for the run and null for an image that was already open,
// so the user's own documents are not closed. A document known to the application goes through its
// template; another is closed and deleted directly.
void AlignCombineRun::ReleaseDocument(CZylarDoc* doc) {
  if (!doc) return;
  CZylarApp* app = GetApp();
  if (app && app->GetDocTemplate() && IsDocumentOpen(doc)) {
    app->GetDocTemplate()->CloseDocument(doc);
    return;
  }
  doc->OnCloseDocument();
  delete doc;
}

CZylarDoc* AlignCombineRun::OpenFileDocument(const std::string& path) { return CreateDocument(path, true); }

bool AlignCombineRun::OpenRecordImage(int i, ImageHandle* image, CZylarDoc** doc, CZylarDoc** hidden) {
  // An image that is already open is used as it is, and hidden stays null. For a file the new
  // document is returned through hidden as well, and the caller has to release it after use.
  AlignImageRecord& r = Records[i];
  *hidden = nullptr;
  if (r.Image) {
    *image = r.Image;
    *doc = FindDocumentByImage(r.Image);
    return true;
  }
  CZylarDoc* opened = OpenFileDocument(r.Path);
  if (!opened || !opened->image) {
    // A document may exist without an image, so it is released here; on failure the caller gets
    // nothing to clean up. The reason goes to StatusCode, whereas Fail records its code in
    // m_stepStatus.
    ReleaseDocument(opened);
    r.Unavailable = 1;
    StatusCode = IPR_E_OPEN;
    return false;
  }
  *image = opened->image;
  *doc = *hidden = opened;
  return true;
}

// Returns false so that a caller can record the code and give up in one expression.
bool AlignCombineRun::Fail(int code) {
  m_stepStatus = code;
  return false;
}

// ---------------------------------------------------------------------------
// One image

bool AlignCombineRun::AlignOneImage(int mode, int smooth, int i, float* p0, float* p1, float* p2,
                                    const float* referencePlane, int width, int height, CZylarDoc* doc) {
  (void)doc;
  // Describes this call only, so callers have to read it before they align the next image.
  m_lastLeftOut = false;
  if (mode != kAlignOneStar && mode != kAlignTwoStars && mode != kAlignPlanetary && mode != kAlignOverlay) return true;
  // Nothing to move for the planetary reference, or without a plane.
  if (mode == kAlignPlanetary && (!p0 || p0 == referencePlane)) return true;
  if (!IsValidIndex(i) || !p0) return Fail(IPR_E_ARGUMENT);
  const AlignImageRecord& r = Records[i];
  // Green and blue count only as a pair; with one of them missing the image is treated as mono.
  float* planes[3] = {p0, p1 && p2 ? p1 : nullptr, p1 && p2 ? p2 : nullptr};
  // Applies one step to each plane present and stops at the first failure. Planes before the
  // failing one have been moved by then, so the caller must discard or restore the image.
  auto each = [&](auto&& step) {
    for (float* p : planes) {
      if (!p) continue;
      const ImageStatus code = step(p);
      if (code != IPR_OK) return Fail(code);
    }
    return true;
  };
  auto refine = [&](int x, int y, float* sx, float* sy) {
    *sx = static_cast<float>(x);
    *sy = static_cast<float>(y);
    // The star is measured in the first plane only, and the result serves all planes; separate
    // measurements could shift the colours against each other.
    if (UseCentroid) IPR_Centroid(p0, x, y, width, height, 5, sx, sy);
  };
  switch (mode) {
    case kAlignOneStar: {
      if (!r.HasStar1()) return Fail(IPR_E_ARGUMENT);
      float sx, sy;
      refine(r.Star1X, r.Star1Y, &sx, &sy);
      // The reference only leaves its star position and is not moved. It therefore has to come
      // before the others, which is why the runs start their loop at ReferenceIndex.
      if (i == ReferenceIndex) {
        ReferenceStars[0][0] = sx;
        ReferenceStars[0][1] = sy;
        m_referenceStarsValid = true;
        return true;
      }
      // Without the reference's own star of this run there is nothing to
      // shift towards.
      if (!m_referenceStarsValid) return Fail(IPR_E_ARGUMENT);
      // The shift leads from the image's star to the reference's: with the reference at (100, 50)
      // and the image at (103.5, 48) it is (-3.5, 2).
      const float dx = ReferenceStars[0][0] - sx;
      const float dy = ReferenceStars[0][1] - sy;
      return each([&](float* p) { return IPR_ShiftPlane(p, width, height, dx, dy, smooth); });
    }
    case kAlignTwoStars: {
      if (!r.HasStar1() || !r.HasStar2()) return Fail(IPR_E_ARGUMENT);
      float s1x, s1y, s2x, s2y;
      refine(r.Star1X, r.Star1Y, &s1x, &s1y);
      refine(r.Star2X, r.Star2Y, &s2x, &s2y);
      if (i == ReferenceIndex) {
        ReferenceStars[0][0] = s1x;
        ReferenceStars[0][1] = s1y;
        ReferenceStars[1][0] = s2x;
        ReferenceStars[1][1] = s2y;
        m_referenceStarsValid = true;
        return true;
      }
      if (!m_referenceStarsValid) return Fail(IPR_E_ARGUMENT);
      // Two pairs of points fix a rotation along with the shift: the image's stars are given
      // first, then the reference positions they should land on.
      return each([&](float* p) {
        return IPR_TwoStarTransform(p, width, height, s1x, s1y, s2x, s2y, ReferenceStars[0][0], ReferenceStars[0][1],
                                    ReferenceStars[1][0], ReferenceStars[1][1], smooth);
      });
    }
    case kAlignPlanetary: {
      // Created on first use and kept for later images. The nothrow form turns a lack of memory
      // into a null pointer, which the next line reports as a status.
      if (!AutoAligner) AutoAligner.reset(new (std::nothrow) CAutoAlignC);
      if (!AutoAligner) return Fail(IPR_E_MEMORY);
      const int result = AutoAligner->Align(referencePlane, p0, planes[1], planes[2], width, height, smooth);
      if (result == CAutoAlignC::kAligned) return true;
      // A frame without a disc is no error: the call succeeds, and m_lastLeftOut tells the caller
      // to skip the frame and count it.
      if (result == CAutoAlignC::kNoDisc) {
        m_lastLeftOut = true;
        return true;
      }
      return Fail(result == CAutoAlignC::kShiftFailed ? IPR_E_MEMORY : IPR_E_ARGUMENT);
    }
    case kAlignOverlay: {
      // The others are placed relative to the reference, so it stays where it is.
      if (i == ReferenceIndex) return true;
      // With a rotation point the move is expressed as two pairs of points; without one it is a
      // plain shift, and offsets of 0 leave the pixels untouched.
      if (r.HasRotationPoint()) {
        float pt[8];
        OverlayPoints(width, i, pt);
        return each([&](float* p) {
          return IPR_TwoStarTransform(p, width, height, pt[0], pt[1], pt[2], pt[3], pt[4], pt[5], pt[6], pt[7],
                                      smooth);
        });
      }
      if (r.OverlayDX != 0 || r.OverlayDY != 0)
        return each([&](float* p) { return IPR_ShiftPlane(p, width, height, r.OverlayDX, r.OverlayDY, smooth); });
      return true;
    }
    default: return true;
  }
}

// Turns the rotation point, offsets and angle into the two pairs of points for
// IPR_TwoStarTransform: two source points, then their two targets. The second point lies half a
// width away horizontally, and its target keeps that distance, so the image is turned but not
// scaled.
void AlignCombineRun::OverlayPoints(int width, int i, float points[8]) const {
  const AlignImageRecord& r = Records[i];
  const float p1x = static_cast<float>(r.RotationX);
  const float p1y = static_cast<float>(r.RotationY);
  const float t1x = p1x + r.OverlayDX;
  const float t1y = p1y + r.OverlayDY;
  const float c = static_cast<float>(width) * 0.5f;
  float s2x, t2x, t2y;
  // The second point goes to the side with more room, which keeps it within the width. With width
  // 1000, rotation point (700, 300), offsets (10, -5) and angle 0, the sources are (700, 300) and
  // (200, 300) and the targets (710, 295) and (210, 295).
  if (p1x >= c) {
    s2x = p1x - c;
    t2x = t1x - c * std::cos(r.Angle);
    t2y = t1y + c * std::sin(r.Angle);
  } else {
    s2x = p1x + c;
    t2x = t1x + c * std::cos(r.Angle);
    t2y = t1y - c * std::sin(r.Angle);
  }
  const float out[8] = {p1x, p1y, s2x, p1y, t1x, t1y, t2x, t2y};
  std::copy(out, out + 8, points);
}

// ---------------------------------------------------------------------------
// The combine

bool AlignCombineRun::CombineImages(ImageHandle working, int mode, int smooth) {
  RunScope scope;
  m_stepStatus = 1;
  // Star positions of an earlier run must not serve this one; the reference has to supply them
  // anew.
  m_referenceStarsValid = false;
  ImageSlot* out = IPR_FindImageSlot(working);
  if (!out) return Fail(IPR_E_HANDLE);
  CZylarDoc* workingDoc = WorkingDocument() ? WorkingDocument() : FindDocumentByImage(working);
  const int W = out->width;
  const int H = out->height;
  const std::size_t count = PixelCount(W, H);
  const int method = OutputModeIndex;

  // The usable count, and the colour of the set.
  int usable = 0;
  // The number decides further down whether there are enough frames for sigma clipping, so it has
  // to be known before the first one is stacked.
  for (int i = 0; i < ImageCount; ++i) {
    if (!IsUsable(mode, i)) continue;
    FileOptions info;
    if (Records[i].Image || ReadFileInfo(Records[i].Path, &info)) ++usable;
  }
  bool colourSet = false;
  bool filesInvolved = false;
  for (int i = 0; i < ImageCount; ++i) {
    if (!IsUsable(mode, i)) continue;
    AlignImageRecord& r = Records[i];
    if (r.Image) {
      const ImageSlot* s = IPR_FindImageSlot(r.Image);
      // A single colour image makes the whole set colour; mono frames then go into all three
      // channels.
      if (s && s->colour && !colourSet) colourSet = true;
      continue;
    }
    FileOptions info;
    if (!ReadFileInfo(r.Path, &info)) {
      // An unreadable file ends the run here, before the working image has been changed.
      r.Unavailable = 1;
      StatusCode = IPR_E_OPEN;
      return false;
    }
    // Every file counts here, so that a planetary reference read from a file
    // is always copied before its document is released.
    filesInvolved = true;
    if (info.colour == 1) colourSet = true;
  }

  // The buffers: at most six planes beside the working image. An open
  // image is copied into the plane buffers to be aligned there; a file's
  // hidden document, released after its turn, is aligned in its own planes.
  bool openImages = false;
  for (int i = 0; i < ImageCount && !openImages; ++i) openImages = IsUsable(mode, i) && Records[i].Image;
  PlaneBuffer buffers[3];
  PlaneBuffer referenceCopies[3];
  const int planeCount = colourSet ? 3 : 1;
  const bool planetary = mode == kAlignPlanetary;
  // Plane buffers are needed only for open images and reference copies only for a planetary run
  // with files, so a colour run with both takes 3 + 3 planes. The buffers free themselves on each
  // return.
  for (int p = 0; p < planeCount; ++p)
    if ((openImages && !buffers[p].Allocate(count)) ||
        (planetary && filesInvolved && !referenceCopies[p].Allocate(count)))
      return Fail(IPR_E_MEMORY);

  // The working image is colour during the loop even for a mono set, so there is one layout to add
  // into; MakeMono takes the extra planes away afterwards.
  if (!MakeColour(working, workingDoc, true)) return Fail(IPR_E_MEMORY);
  out = IPR_FindImageSlot(working);
  float* target[3] = {out->redPlane, out->greenPlane, out->bluePlane};
  // Needed besides the zeroed planes from MakeColour, because the red plane still holds the old
  // pixels and an image that was colour already is returned unchanged.
  ZeroPlanes(target, 3, W, H);

  CCombineEngine engine;
  State = RunState{};
  EnsureReference();
  CUtilCombineNames names;
  const bool sigma = method == kOutputSigmaClip;
  // Fewer than three usable images do not go to the engine; they are summed and averaged further
  // down instead.
  const bool sigmaEngine = sigma && usable >= 3;
  const bool median = method == kOutputMedian;
  // Counts one ahead of the frames added: it is the number under which the next frame is spooled,
  // and the average divides by stackCount - 1.
  int stackCount = 1;
  int stacked = 0;
  bool ok = true;
  bool referenceTaken = false;
  const float* referencePlanes[3] = {nullptr, nullptr, nullptr};
  const int start = HasReference() ? ReferenceIndex : 0;
  CZylarDoc* fileDoc = nullptr;

  for (int k = 0; k < ImageCount && ok; ++k) {
    // Starts at the reference and wraps around: with five records and reference 3 the order is 3,
    // 4, 0, 1, 2.
    const int i = (k + start) % ImageCount;
    if (!IsUsable(mode, i)) continue;
    AlignImageRecord& r = Records[i];
    names.AddName(GetRecordName(i));
    CZylarDoc* doc = nullptr;
    ImageHandle image = nullptr;
    if (!OpenRecordImage(i, &image, &doc, &fileDoc)) {
      ok = false;
      break;
    }
    if (fileDoc) {
      ImageSlot* s = IPR_FindImageSlot(image);
      // A file larger than the working image, or colour in a set its
      // information called mono, cannot go into the plane buffers.
      if (!s || s->width > W || s->height > H || (s->colour && !colourSet)) {
        r.Unavailable = 1;
        StatusCode = IPR_E_OPEN;
        ok = false;
        break;
      }
      // Larger files were refused above, so the canvas can only grow here. The planes need the
      // full W x H because the stacking loops run over that many pixels.
      if (s->width < W || s->height < H) {
        const ImageStatus code = IPR_ResizeCanvas(image, W, H);
        if (code != IPR_OK) {
          ok = Fail(code);
          break;
        }
      }
    }
    // Looked up again because resizing may have replaced the planes. An open image is not resized,
    // so one of another size ends the run here.
    ImageSlot* s = IPR_FindImageSlot(image);
    if (!s || s->width != W || s->height != H || (s->colour && !colourSet)) {
      ok = Fail(IPR_E_SIZEMISMATCH);
      break;
    }
    const float* source[3] = {FirstPlane(s), s->greenPlane, s->bluePlane};
    const bool colourImage = s->colour != 0;
    const float* stack[3] = {nullptr, nullptr, nullptr};
    // The first usable planetary frame serves as the reference: it is stacked without alignment,
    // and the later ones are aligned to its first plane.
    if (planetary && !referenceTaken) {
      referenceTaken = true;
      for (int p = 0; p < (colourImage ? 3 : 1); ++p) {
        if (filesInvolved) {
          // The document of a file is released at the end of its turn, while the reference is
          // needed until the last frame; hence the copy. With open images alone the planes can be
          // used in place.
          std::memcpy(referenceCopies[p].data, source[p], count * sizeof(float));
          referencePlanes[p] = referenceCopies[p].data;
        } else {
          referencePlanes[p] = source[p];
        }
      }
      std::copy(referencePlanes, referencePlanes + 3, stack);
    } else {
      float* planes[3] = {FirstPlane(s), s->greenPlane, s->bluePlane};
      if (!fileDoc) {
        for (int p = 0; p < (colourImage ? 3 : 1); ++p) {
          // Alignment moves pixels in place, so an open image is aligned in a copy and the user's
          // picture stays unchanged.
          std::memcpy(buffers[p].data, source[p], count * sizeof(float));
          planes[p] = buffers[p].data;
        }
      }
      if (!AlignOneImage(mode, smooth, i, planes[0], colourImage ? planes[1] : nullptr,
                         colourImage ? planes[2] : nullptr, referencePlanes[0], W, H, doc)) {
        ok = false;
        break;
      }
      // A frame left out enters neither the stack nor the counters, so it does not weigh in the
      // mean. Its document is released here because the continue skips the end of the loop.
      if (m_lastLeftOut) {
        ++State.LeftOut;
        ReleaseDocument(fileDoc);
        fileDoc = nullptr;
        continue;
      }
      std::copy(planes, planes + 3, stack);
    }
    // A mono frame points all three entries at one plane, so in a colour set it adds equally to
    // each channel.
    if (!colourImage) stack[1] = stack[2] = stack[0];

    if (median) {
      // The median needs all frames at once, so each is spooled under its number, starting at 1,
      // and evaluated after the loop.
      const ImageStatus code = IPR_SpoolPlanes(stack[0], colourSet ? stack[1] : nullptr,
                                               colourSet ? stack[2] : nullptr, static_cast<std::int64_t>(count),
                                               stackCount);
      if (code != IPR_OK) {
        StatusCode = code;
        ok = false;
        break;
      }
      ++stackCount;
    } else if (sigmaEngine) {
      const ImageStatus code = engine.AddFrame(stack[0], colourSet ? stack[1] : nullptr,
                                               colourSet ? stack[2] : nullptr, static_cast<std::int64_t>(count));
      if (code != IPR_OK) {
        StatusCode = code;
        ok = false;
        break;
      }
    } else {
      // Plain summing goes straight into the working image, which is why its planes had to be
      // zeroed first.
      AddPlanes(target, stack, planeCount, W, H);
      ++stackCount;
    }
    // Counted for all three ways of stacking, unlike stackCount, which the sigma engine's path
    // leaves at 1.
    ++stacked;
    // Has to come before the release, since the document may be the hidden one of a file.
    ReadRecordTime(i, doc);
    AddRecordKeywords(i, method);
    ReleaseDocument(fileDoc);
    fileDoc = nullptr;
  }

  CombinedName = names.BuildNameId(kCombinedSuffix, false);
  for (auto& b : buffers) b.Free();
  for (auto& b : referenceCopies) b.Free();
  // After a break the document of the failed frame is still held; in the normal course the pointer
  // is null by now.
  ReleaseDocument(fileDoc);
  // The mean over the frames that were stacked (left-out frames have no say).
  State.MidTimeSum = State.MidTimeSum != DBL_MAX && stacked > 0 ? State.MidTimeSum / stacked : 0.0;

  // Done before the median and the sigma engine write their result, so the working image has as
  // many planes as the frames that were handed over.
  if (ok && !colourSet) MakeMono(working, workingDoc);

  if (median) {
    if (!ok) {
      // Frames spooled before the failure are discarded, so they do not remain for a later run.
      IPR_CloseSpooled();
    } else {
      if (Normalize) {
        // Works on the spooled frames, so it has to precede the median taken from them.
        const ImageStatus code = IPR_NormalizeSpooled(working);
        if (code != IPR_OK) {
          IPR_CloseSpooled();
          return Fail(code);
        }
      }
      const ImageStatus code = IPR_MedianSpooled(working);
      if (code != IPR_OK) ok = Fail(code);
    }
  } else if (sigmaEngine) {
    if (!ok) {
      engine.CloseAll();
    } else if (!EnsureSigmaConfig()) {
      engine.CloseAll();
      ok = Fail(IPR_E_MEMORY);
    } else {
      const CDlgUtilSigmaClipConfig& c = *SigmaConfig;
      // The setting is a percentage of the area, so each side scales with its square root. For 25
      // the factor is 0.5, and a 4000 x 3000 image gets a centred rectangle of 2000 x 1500 from
      // (1000, 750) to (3000, 2250).
      const double f = std::sqrt(static_cast<double>(c.NormalizationArea)) * 0.1;
      const int rw = static_cast<int>(W * f);
      const int rh = static_cast<int>(H * f);
      ImageRect rect;
      rect.left = (W - rw) / 2;
      rect.top = (H - rh) / 2;
      rect.right = rect.left + rw;
      rect.bottom = rect.top + rh;
      // Without the switch the limit is the largest float, which no finite pixel exceeds.
      const float upper = c.IgnorePixelsOver ? static_cast<float>(c.UpperLimit) : FLT_MAX;
      const ImageStatus code = engine.Combine(c.Normalization, rect, upper, c.IgnoreBlackPixels ? 1 : 0, c.Sigma,
                                              working);
      if (code != IPR_OK) ok = Fail(code);
    }
  } else if (method == kOutputAverage || sigma) {
    // Turns the sum into a mean: four frames leave stackCount at 5, and the factor is 0.25. With
    // no frame stacked the test avoids a division by zero. Sigma clipping arrives here only when
    // there were too few frames for the engine.
    if (ok && stackCount > 1) {
      const ImageStatus code = IPR_MultiplyConstant(working, 1.0f / static_cast<float>(stackCount - 1));
      if (code != IPR_OK) ok = Fail(code);
    }
  }
  if (ok) ShowLeftOutFrames();
  return ok;
}

void AlignCombineRun::ShowLeftOutFrames() const {
  if (State.LeftOut <= 0) return;
  zp::MessageBoxText(zf::FormatPrintf(zylar::strings::Text(kFramesLeftOut), State.LeftOut), zp::MB_ICONINFORMATION,
                     0);
}

// ---------------------------------------------------------------------------
// Aligning in place

bool AlignCombineRun::AlignAllImages(int mode, int smooth) {
  RunScope scope;
  m_stepStatus = 1;
  // As in CombineImages, the reference must supply its stars in this run before another image can
  // be aligned.
  m_referenceStarsValid = false;
  State.LeftOut = 0;
  EnsureReference();
  const int start = HasReference() ? ReferenceIndex : 0;

  // What the run changed, to be given back when a later image fails.
  struct Changed {
    // Null for an image without a document; such an entry still has its pixels restored on
    // failure.
    CZylarDoc* doc;
    ImageHandle image;
    bool tookUndo;
    // One copy per plane, taken before the alignment; only open images have any.
    std::vector<std::vector<float>> pixels;
  };
  std::vector<Changed> changed;
  std::vector<float> referencePlane;
  const float* reference = nullptr;
  bool first = true;
  bool ok = true;
  CZylarDoc* planetaryDoc = nullptr;

  for (int k = 0; k < ImageCount && ok; ++k) {
    const int i = (k + start) % ImageCount;
    if (!IsUsable(mode, i)) continue;
    AlignImageRecord& r = Records[i];
    CZylarDoc* hidden = nullptr;
    CZylarDoc* doc = nullptr;
    ImageHandle image = nullptr;
    if (!OpenRecordImage(i, &image, &doc, &hidden)) {
      ok = false;
      break;
    }
    ImageSlot* s = IPR_FindImageSlot(image);
    if (!s) {
      ReleaseDocument(hidden);
      ok = Fail(IPR_E_HANDLE);
      break;
    }
    const std::size_t count = PixelCount(s->width, s->height);
    const bool isFirst = first;
    first = false;
    if (mode == kAlignPlanetary && isFirst) {
      // A copy, so that the reference stays as measured whatever happens to
      // its document.
      referencePlane.assign(FirstPlane(s), FirstPlane(s) + count);
      reference = referencePlane.data();
      // The reference's document is kept until the loop is over and released there, as the
      // continue skips the release below.
      planetaryDoc = hidden;
      continue;
    }
    Changed entry{r.Image ? doc : nullptr, image, false, {}};
    if (r.Image && doc && !isFirst) {
      // An undo state that exists already is kept. tookUndo remembers whether this run saved one,
      // so that only such a state is withdrawn later.
      if (!doc->HasUndo()) {
        doc->SaveUndo();
        entry.tookUndo = true;
      }
    }
    // The images are aligned in their own planes here, so this copy is what a failed run restores
    // from.
    if (r.Image) {
      float* planes[3] = {FirstPlane(s), s->greenPlane, s->bluePlane};
      for (int p = 0; p < (s->colour ? 3 : 1); ++p) entry.pixels.emplace_back(planes[p], planes[p] + count);
    }
    const bool aligned = AlignOneImage(mode, smooth, i, FirstPlane(s), s->colour ? s->greenPlane : nullptr,
                                       s->colour ? s->bluePlane : nullptr, reference, s->width, s->height, doc);
    if (m_lastLeftOut) {
      // Nothing was moved: the image keeps no undo step of this run.
      ++State.LeftOut;
      if (entry.tookUndo) doc->UpdateUndoState(4, std::string());
    } else if (r.Image) {
      // Recorded before the result is checked, because a failed alignment may have moved some of
      // the planes already.
      changed.push_back(std::move(entry));
    }
    ReleaseDocument(hidden);
    if (!aligned) {
      ok = false;
      break;
    }
  }
  ReleaseDocument(planetaryDoc);

  if (!ok) {
    // Every open image gets its pixels back, so that the next OK starts from
    // the images as they were.
    for (Changed& c : changed) {
      ImageSlot* s = IPR_FindImageSlot(c.image);
      // An image whose slot can no longer be found is passed over; the others are still restored.
      if (!s) continue;
      float* planes[3] = {FirstPlane(s), s->greenPlane, s->bluePlane};
      for (std::size_t p = 0; p < c.pixels.size(); ++p)
        if (planes[p]) std::copy(c.pixels[p].begin(), c.pixels[p].end(), planes[p]);
      IPR_InvalidateSlot(s);
      if (c.doc) c.doc->ImageChanged(4, c.tookUndo ? 4 : 0, 0, false);
    }
    return false;
  }
  for (Changed& c : changed) {
    // Documents are told of the change only after the last image succeeded, so a failed run does
    // not announce an alignment that is then taken back.
    if (!c.doc) continue;
    // Finds the record again through the image handle, since the entry does not keep its index;
    // the sizes are compared with those in the record.
    const int i = [&] {
      for (int n = 0; n < ImageCount; ++n)
        if (Records[n].Image == c.image) return n;
      return -1;
    }();
    ImageSlot* s = IPR_FindImageSlot(c.image);
    if (!s || i < 0) continue;
    IPR_InvalidateSlot(s);
    if (s->width != Records[i].InitialWidth || s->height != Records[i].InitialHeight) {
      c.doc->SetDocumentSize(s->width, s->height);
      c.doc->ImageChanged(10, 2, 61326, true);
    } else {
      const ImageSlot* undo = IPR_FindShadowSlot(c.image, 0);
      // A shadow slot without a key is ignored; otherwise the flag tells whether its image has
      // other dimensions than the present one.
      const bool otherSize = undo && undo->key && (undo->width != s->width || undo->height != s->height);
      c.doc->ImageChanged(10, 2, 61326, otherSize);
    }
  }
  ShowLeftOutFrames();
  return true;
}

// ---------------------------------------------------------------------------
// The overlay composite: the reference magenta, the image green.

bool AlignCombineRun::OverlayPreview(ImageHandle working, int reference, int current, int smooth) {
  RunScope scope;
  m_stepStatus = 1;
  if (!IsValidIndex(reference) || !IsValidIndex(current)) return Fail(IPR_E_ARGUMENT);
  CZylarDoc* workingDoc = WorkingDocument() ? WorkingDocument() : FindDocumentByImage(working);
  // Green and blue start as copies of the mono plane, so if a later step fails a mono working
  // image still looks grey as before.
  if (!MakeColour(working, workingDoc, false)) return Fail(IPR_E_MEMORY);
  ImageSlot* out = IPR_FindImageSlot(working);
  const int W = out->width;
  const int H = out->height;
  CZylarDoc* currentDoc = nullptr;
  CZylarDoc* referenceDoc = nullptr;
  auto release = [&] {
    ReleaseDocument(currentDoc);
    ReleaseDocument(referenceDoc);
  };
  ImageHandle currentImage = nullptr;
  ImageHandle referenceImage = nullptr;
  auto open = [&](int i, CZylarDoc** hidden, ImageHandle* image) {
    CZylarDoc* doc = nullptr;
    if (!OpenRecordImage(i, image, &doc, hidden)) return false;
    // Only a file's hidden document may be resized; an image that was already open is left alone,
    // and CopyPlaneInto deals with its size.
    if (!*hidden) return true;
    ImageSlot* s = IPR_FindImageSlot(*image);
    if (s && (s->width < W || s->height < H)) {
      // Each side is only ever enlarged: a 1200 x 600 file for a 1000 x 800 working image becomes
      // 1200 x 800, and the copy crops the width.
      const ImageStatus code = IPR_ResizeCanvas(*image, std::max(W, s->width), std::max(H, s->height));
      if (code != IPR_OK) return Fail(code);
    }
    return true;
  };
  // The second image is not opened when the first fails; its document pointer is then still null,
  // which ReleaseDocument accepts.
  if (!open(current, &currentDoc, &currentImage) || !open(reference, &referenceDoc, &referenceImage)) {
    release();
    return false;
  }
  ImageSlot* cur = IPR_FindImageSlot(currentImage);
  ImageSlot* ref = IPR_FindImageSlot(referenceImage);
  if (!cur || !ref) {
    release();
    return Fail(IPR_E_HANDLE);
  }
  // The image is copied first and aligned in the working image's green plane, so its own pixels do
  // not move.
  CopyPlaneInto(out->greenPlane, W, H, FirstPlane(cur), cur->width, cur->height);
  if (!AlignOneImage(kAlignOverlay, smooth, current, out->greenPlane, nullptr, nullptr, nullptr, W, H, currentDoc)) {
    release();
    return false;
  }
  // Red and blue take the same plane, which gives magenta. Where both images have equal values the
  // three channels match and the result is a neutral grey, so colour fringes show what is still
  // misaligned.
  CopyPlaneInto(out->redPlane, W, H, FirstPlane(ref), ref->width, ref->height);
  CopyPlaneInto(out->bluePlane, W, H, FirstPlane(ref), ref->width, ref->height);
  IPR_InvalidateSlot(out);
  release();
  return true;
}
