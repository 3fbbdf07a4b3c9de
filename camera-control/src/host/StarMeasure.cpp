/*
 * Finds stars in 16-bit frames and measures their position, width and flux. A search gives the
 * brightest pixel, MeasureStar refines it using the local background, and MeasureCentroid builds
 * on that to give the position for guiding. MeasureGuideFrame goes its own way and works from the
 * median and peak of the whole frame. Nothing is kept here between calls: what a later centroid is
 * compared with lies in the caller's CentroidReference, so a measurement with first set has to
 * come before those without it.
 */
#include "host/StarMeasure.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace zylar::camera {

namespace {

// "Integer part of value + 0.5", the rounding every measurement here uses.
int RoundHalfUp(double v) {
  const double r = v + 0.5;
  // Casting NaN or a value outside the int range is undefined. The negated tests send NaN to the
  // lowest int and hold the rest to the limits. Within range 7.5 gives 8 and 7.4 gives 7.
  if (!(r > -2147483648.0)) return -2147483647 - 1;
  if (!(r < 2147483647.0)) return 2147483647;
  return static_cast<int>(r);
}

// A frame made for a second measurement (binned or enlarged).
struct OwnedImage {
  std::vector<std::uint16_t> samples;
  // The view points into samples, so it is valid only as long as that vector; a copied OwnedImage
  // would still look at the original's samples.
  StarImage view;
};

bool BinnedCopy(const StarImage& src, OwnedImage* out) {
  // Up to two columns and rows at the far edges that do not fill a block of three are dropped: a
  // width of 100 gives 33.
  const int w = src.width / 3;
  const int h = src.height / 3;
  if (w <= 0 || h <= 0) return false;
  try {
    out->samples.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned sum = 0;
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) sum += src.At(3 * x + i, 3 * y + j);
      }
      // Storing the mean instead of the sum keeps values within 16 bits and leaves the background
      // level as it was, so the caller can use the same background for the copy.
      out->samples[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          static_cast<std::uint16_t>(sum / 9);
    }
  }
  out->view = {out->samples.data(), w, h};
  return true;
}

// Repeats each source pixel as a 4 x 4 block. The copy has the size of the source, so it shows
// only about a quarter of its width and height, beginning at (left, top).
bool EnlargedCopy(const StarImage& src, int left, int top, OwnedImage* out) {
  const int w = src.width;
  const int h = src.height;
  try {
    out->samples.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int j = 0; j < h; ++j) {
    const int sy = std::min(top + j / 4, h - 1);
    for (int k = 0; k < w; ++k) {
      // With left at 100, columns 0 to 3 of the copy read source column 100 and columns 4 to 7
      // read 101. The limit keeps the read inside the frame.
      const int sx = std::min(left + k / 4, w - 1);
      out->samples[static_cast<std::size_t>(j) * static_cast<std::size_t>(w) + static_cast<std::size_t>(k)] =
          src.At(sx, sy);
    }
  }
  out->view = {out->samples.data(), w, h};
  return true;
}

// Sorts the caller's vector in place and needs at least one element, since n / 2 - 1 would wrap
// for an empty one. An even count gives the mean of the middle two.
double Median(std::vector<std::uint16_t>* v) {
  const std::size_t n = v->size();
  std::sort(v->begin(), v->end());
  if (n % 2 == 1) return (*v)[n / 2];
  return ((*v)[n / 2 - 1] + static_cast<double>((*v)[n / 2])) / 2.0;
}

}  // namespace

BrightestPixel FindBrightestPixel(const StarImage& image, int margin) {
  // The margin is kept only when each side is longer than four margins: 16 on a side of 64 falls
  // back to 0, while on 65 it leaves 33 columns. The product is formed in 64 bits so that a large
  // margin cannot overflow.
  if (4 * static_cast<std::int64_t>(margin) >= image.width || 4 * static_cast<std::int64_t>(margin) >= image.height ||
      margin < 0) {
    margin = 0;
  }
  BrightestPixel best;
  for (int y = margin; y < image.height - margin; ++y) {
    for (int x = margin; x < image.width - margin; ++x) {
      const std::uint16_t s = image.At(x, y);
      // Only a strictly greater value replaces the best, so among equal pixels the first in row
      // order wins, and a frame of zeros keeps the initial values of BrightestPixel.
      if (s > best.peak) best = {s, x, y};
    }
  }
  return best;
}

bool FindBrightestNear(const StarImage& image, int x, int y, int radius, int* foundX, int* foundY) {
  // The box is cut to lie 4 pixels inside the edges, and its far sides are exclusive. The 64-bit
  // sums keep a position near the int limits from overflowing; a box wholly outside the frame
  // comes out empty.
  const std::int64_t x0 = std::max<std::int64_t>(4, static_cast<std::int64_t>(x) - radius);
  const std::int64_t x1 = std::min<std::int64_t>(image.width - 4, static_cast<std::int64_t>(x) + radius);
  const std::int64_t y0 = std::max<std::int64_t>(4, static_cast<std::int64_t>(y) - radius);
  const std::int64_t y1 = std::min<std::int64_t>(image.height - 4, static_cast<std::int64_t>(y) + radius);
  std::uint16_t best = 0;
  *foundX = -1;
  *foundY = -1;
  for (std::int64_t j = y0; j < y1; ++j) {
    for (std::int64_t i = x0; i < x1; ++i) {
      const std::uint16_t s = image.At(static_cast<int>(i), static_cast<int>(j));
      if (s > best) {
        best = s;
        *foundX = static_cast<int>(i);
        *foundY = static_cast<int>(j);
      }
    }
  }
  // A found pixel has coordinates of at least 4, so testing above 0 separates it from the -1 that
  // an empty or all-zero box leaves.
  return *foundX > 0 && *foundY > 0;
}

// Gives the mean and spread of the middle three fifths of the pixel values, so that stars and dark
// pixels hardly count. The area is at most 512 x 512 around (x, y), or the whole frame when either
// coordinate is negative.
void BackgroundLevel(const StarImage& image, int x, int y, double* mean, double* sigma) {
  constexpr int kSpan = 512;
  auto axis = [](int pos, int extent, int* start, int* end) {
    if (pos < 0 || extent <= kSpan) {
      *start = 0;
      *end = extent;
      return;
    }
    int s = std::max(0, pos - kSpan / 2);
    // A window that runs over the far edge is moved back instead of shortened: at 1900 of 2000 it
    // would be 1644 to 2156 and becomes 1488 to 2000.
    if (s + kSpan > extent) s = extent - kSpan;
    *start = s;
    *end = s + kSpan;
  };
  int x0 = 0, x1 = image.width, y0 = 0, y1 = image.height;
  if (x >= 0 && y >= 0) {
    axis(x, image.width, &x0, &x1);
    axis(y, image.height, &y0, &y1);
  }
  // One counter for each 16-bit value lets the ends be trimmed without sorting the pixels.
  std::vector<std::uint32_t> histogram(65536, 0);
  for (int j = y0; j < y1; ++j) {
    for (int i = x0; i < x1; ++i) ++histogram[image.At(i, j)];
  }
  const std::int64_t count = static_cast<std::int64_t>(x1 - x0) * (y1 - y0);
  // A full window has 262144 pixels, so 52428 go from each end and 157288 remain. Fewer than five
  // pixels are not trimmed at all.
  const std::int64_t cut = count / 5;
  // Empty the ends: `cut` pixels from the low values, then from the high ones.
  std::int64_t left = cut;
  for (std::size_t v = 0; v < histogram.size() && left > 0; ++v) {
    const std::int64_t take = std::min<std::int64_t>(left, histogram[v]);
    histogram[v] -= static_cast<std::uint32_t>(take);
    left -= take;
  }
  left = cut;
  // The index is unsigned, so it is tested before being lowered; the loop still visits value 0 and
  // then stops.
  for (std::size_t v = histogram.size(); v-- > 0 && left > 0;) {
    const std::int64_t take = std::min<std::int64_t>(left, histogram[v]);
    histogram[v] -= static_cast<std::uint32_t>(take);
    left -= take;
  }
  double n = 0, s1 = 0, s2 = 0;
  for (std::size_t v = 0; v < histogram.size(); ++v) {
    if (histogram[v] == 0) continue;
    const double c = histogram[v];
    const double value = static_cast<double>(v);
    n += c;
    s1 += value * c;
    s2 += value * value * c;
  }
  if (n <= 0) {
    *mean = 0;
    *sigma = 0;
    return;
  }
  *mean = s1 / n;
  *sigma = std::sqrt(std::fabs(s2 / n - *mean * *mean));
}

void WeightedCentroid(const StarImage& image, int x, int y, int radius, double background, double* cx,
                      double* cy) {
  double sw = 0, sx = 0, sy = 0;
  const std::int64_t r2 = static_cast<std::int64_t>(radius) * radius;
  // The loop limits are only a rough box cut to the frame; the distance test inside decides which
  // pixels belong to the disc.
  for (int row = std::max(0, y - radius - 2); row <= std::min(image.height - 1, y + radius + 1); ++row) {
    for (int col = std::max(0, x - radius - 2); col <= std::min(image.width - 1, x + radius + 1); ++col) {
      const std::int64_t dy = row - y;
      const std::int64_t dx = col - x;
      if (dx * dx + dy * dy > r2) continue;
      const double w = image.At(col, row) - background;
      // Pixels at or below the background are left out, since negative weights could push the
      // result outside the disc. Weights of 100 at column 10 and 300 at column 11 give 10.75.
      if (w <= 0) continue;
      sw += w;
      sx += w * col;
      sy += w * row;
    }
  }
  // With no pixel above the background the starting position is returned, so callers always get a
  // usable position but no sign that no star was found.
  if (sw > 0) {
    *cx = sx / sw;
    *cy = sy / sw;
  } else {
    *cx = x;
    *cy = y;
  }
}

double MeasureHalfFluxDiameter(const StarImage& image, int x, int y, double background) {
  std::vector<std::pair<double, double>> entries;  // distance, flux
  entries.reserve(48 * 48);
  double total = 0;
  for (int row = y - 24; row <= y + 23; ++row) {
    for (int col = x - 24; col <= x + 23; ++col) {
      if (!image.Inside(col, row)) continue;
      const double dx = col - x;
      const double dy = row - y;
      // The flux may be negative and is kept so, which lets noise around the background cancel out
      // in the total instead of adding to it.
      const double flux = image.At(col, row) - background;
      entries.emplace_back(std::sqrt(dx * dx + dy * dy), flux);
      total += flux;
    }
  }
  if (entries.empty()) return 0;
  // Equal distances keep their row order, so the spreading below gives the same result for the
  // same frame every time.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Runs of equal distances are spread evenly up to the next distance, so
  // that the walk below does not jump a whole ring at once.
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].first == entries[i].first) ++j;
    if (j < entries.size()) {
      const double d = entries[i].first;
      const double e = entries[j].first;
      const double n = static_cast<double>(j - i);
      // Four pixels at distance 1 with the next at 1.414 become about 1, 1.104, 1.207 and 1.311.
      // Runs are handled from the front, so the next distance is still its original one; the last
      // run has none and stays as it is.
      for (std::size_t k = i; k < j; ++k) entries[k].first = d + static_cast<double>(k - i) * (e - d) / n;
    }
    i = j;
  }
  const double half = total / 2;
  double sum = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double before = sum;
    sum += entries[i].second;
    if (sum >= half || i + 1 == entries.size()) {
      if (i > 0 && entries[i].second > 0) {
        // The radius is interpolated between this entry and the one before. With half at 500, 400
        // collected before and 200 in this entry, t is 0.5; between 3.0 and 3.2 that is 3.1, a
        // diameter of 6.2.
        const double t = (half - before) / entries[i].second;
        return 2 * (entries[i - 1].first + t * (entries[i].first - entries[i - 1].first));
      }
      return 2 * entries[i].first;
    }
  }
  return 0;
}

// The background comes first because every later step subtracts it. The position then settles on
// the pixel nearest the centroid, and the width is fitted around that.
StarMeasurement MeasureStar(const StarImage& image, int x, int y, bool halfFluxDiameter) {
  StarMeasurement m;
  BackgroundLevel(image, x, y, &m.background, &m.sigma);
  double cx = 0, cy = 0;
  WeightedCentroid(image, x, y, 8, m.background, &cx, &cy);
  const int rx = RoundHalfUp(cx);
  const int ry = RoundHalfUp(cy);
  // The first disc was centred on the starting pixel and may have cut off one side of the star, so
  // the centroid is taken once more around the corrected pixel.
  if (rx != x || ry != y) {
    x = rx;
    y = ry;
    WeightedCentroid(image, x, y, 8, m.background, &cx, &cy);
  }
  m.cx = cx;
  m.cy = cy;
  m.x = x;
  m.y = y;

  const double threshold = m.background + 4 * m.sigma;
  // Sums for a weighted straight-line fit of the logarithm of the signal against the squared
  // distance n. For a Gaussian star that line falls with slope b, which gives the width directly.
  double so = 0, sno = 0, snno = 0, slo = 0, snlo = 0;
  for (int j = -7; j <= 6; ++j) {
    for (int i = -7; i <= 6; ++i) {
      if (i * i + j * j >= 49) continue;
      const int px = x + i;
      const int py = y + j;
      if (!image.Inside(px, py)) continue;
      const double s = image.At(px, py);
      // Pixels up to four sigma above the background are skipped, which also keeps the argument of
      // the logarithm positive.
      if (!(s > threshold)) continue;
      const double n = (px - cx) * (px - cx) + (py - cy) * (py - cy);
      // Bright pixels near the centre weigh most. The floor of 0.1 avoids a division by zero when
      // the centroid falls exactly on a pixel.
      const double o = (s - threshold) / std::max(n, 0.1);
      const double l = std::log(s - threshold);
      so += o;
      sno += n * o;
      snno += n * n * o;
      slo += l * o;
      snlo += n * l * o;
    }
  }
  const double d = so * snno - sno * sno;
  // d is the determinant of the fit and is not positive when there are no pixels or all lie at one
  // distance, so no line can be drawn.
  if (d > 0) {
    const double b = (so * snlo - slo * sno) / d;
    // Only a falling line is a star. The profile halves where b * n is -ln 2: a slope of -0.1733
    // gives n = 4, a radius of 2 and a width of 4.
    if (b < 0) m.fwhm = 2 * std::sqrt(-std::log(2.0) / b);
  }
  // Written negated so that NaN is cleared as well. MeasureCentroid takes a width below 0.5 as no
  // star.
  if (!(m.fwhm <= 100)) m.fwhm = 0;

  if (halfFluxDiameter) {
    double hfd = MeasureHalfFluxDiameter(image, x, y, m.background);
    OwnedImage copy;
    // The window is 48 pixels wide, so a large star is measured again on the binned copy and the
    // result scaled by 3. A small one covers too few pixels and is enlarged fourfold. If the copy
    // cannot be made, the first value stands.
    if (hfd > 25) {
      if (BinnedCopy(image, &copy)) hfd = 3 * MeasureHalfFluxDiameter(copy.view, x / 3, y / 3, m.background);
    } else if (hfd < 4) {
      // For a width of 800 and x at 400 the cut begins at 300 and the star lies at (400 - 300) * 4
      // = 400, the middle of the copy. The limits keep the cut inside the frame near the edges.
      const int left = std::clamp(x - image.width / 8, 0, 3 * image.width / 4);
      const int top = std::clamp(y - image.height / 8, 0, 3 * image.height / 4);
      if (EnlargedCopy(image, left, top, &copy)) {
        hfd = 0.25 * MeasureHalfFluxDiameter(copy.view, (x - left) * 4, (y - top) * 4, m.background);
      }
    }
    m.halfFluxDiameter = hfd;
  }
  return m;
}

bool AcceptsFlux(float referenceFlux, float meanFlux) {
  // Without a stored reference nothing is accepted, and the division below cannot be by zero.
  if (!(referenceFlux > 0)) return false;
  const float ratio = meanFlux / referenceFlux;
  // The range is wide enough for changing seeing and thin cloud: with a reference of 200, mean
  // fluxes from 50 to 1000 pass.
  return ratio >= 0.25f && ratio <= 5.0f;
}

bool MeasureCentroid(const StarImage& image, int x, int y, bool first, CentroidReference* reference, double* cx,
                     double* cy) {
  *cx = 0;
  *cy = 0;
  const StarMeasurement star = MeasureStar(image, x, y, false);
  if (star.fwhm < 0.5) return false;
  // The box reaches one full width to each side of the starting pixel and is cut to the frame; the
  // test below catches a position that leaves nothing of it.
  const int d = RoundHalfUp(star.fwhm);
  const int x0 = std::max(0, x - d);
  const int x1 = std::min(image.width, x + d);
  const int y0 = std::max(0, y - d);
  const int y1 = std::min(image.height, y + d);
  if (x0 >= x1 || y0 >= y1) return false;
  if (first) {
    std::uint16_t peak = 0;
    const int bx = std::max(0, x - 16);
    const int by = std::max(0, y - 16);
    for (int j = by; j < std::min(image.height, by + 32); ++j) {
      for (int i = bx; i < std::min(image.width, bx + 32); ++i) peak = std::max(peak, image.At(i, j));
    }
    // A tenth of the star's height is stored as an offset, so later frames follow a changing
    // background. A peak of 5000 over 1000 gives 400 and a level of 1400; at a background of 1200
    // the level becomes 1600.
    reference->thresholdOffset = static_cast<float>((peak - star.background) * 0.1);
  }
  const double level = star.background + reference->thresholdOffset;
  double sw = 0, sx = 0, sy = 0;
  for (int j = y0; j < y1; ++j) {
    for (int i = x0; i < x1; ++i) {
      const double w = image.At(i, j) - level;
      if (w <= 0) continue;
      sw += w;
      sx += w * i;
      sy += w * j;
    }
  }
  // Nothing above the level: there is no centroid to give (it would be 0 / 0).
  if (!(sw > 0)) return false;
  *cx = sx / sw;
  *cy = sy / sw;
  // The mean runs over the whole box, including pixels below the level, which makes it comparable
  // between boxes of different size.
  const float meanFlux = static_cast<float>(sw / (static_cast<double>(x1 - x0) * (y1 - y0)));
  if (first) {
    reference->referenceFlux = meanFlux;
    return true;
  }
  // The centroid has already been written even when the flux is refused, so the caller must go by
  // the return value.
  return AcceptsFlux(reference->referenceFlux, meanFlux);
}

double RingFlux(const StarImage& image, int x, int y, double background, int* rings) {
  *rings = 0;
  if (!image.Inside(x, y)) return 0;
  // Indexed by rounded distance from 1 to 16; entry 0 stays unused because the centre pixel is
  // counted separately.
  std::vector<std::uint16_t> ring[17];
  for (int dy = -16; dy <= 16; ++dy) {
    for (int dx = -16; dx <= 16; ++dx) {
      const int r = RoundHalfUp(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
      if (r < 1 || r > 16 || !image.Inside(x + dx, y + dy)) continue;
      ring[r].push_back(image.At(x + dx, y + dy));
    }
  }
  double sum = image.At(x, y);
  double count = 1;
  for (int r = 1; r <= 16; ++r) {
    // A ring that lies wholly outside the frame ends the star, as there is nothing left to judge
    // it by.
    if (ring[r].empty()) break;
    std::vector<std::uint16_t> sorted = ring[r];
    // The star ends at the first ring whose median is not above the background. With the median, a
    // few bright pixels of a neighbour do not carry the star outwards.
    if (!(Median(&sorted) > background)) break;
    for (std::uint16_t s : ring[r]) {
      if (s > background) sum += s - background;
    }
    // Every pixel of the ring is counted, also those that added nothing, so the result is a mean
    // over the star's area.
    count += static_cast<double>(ring[r].size());
    *rings = r;
  }
  return sum / count;
}

GuideFrameMeasurement MeasureGuideFrame(const StarImage& image) {
  GuideFrameMeasurement g;
  const std::int64_t n = static_cast<std::int64_t>(image.width) * image.height;
  if (n <= 0 || image.samples == nullptr) return g;
  std::vector<std::uint16_t> copy;
  try {
    // nth_element reorders what it works on, and the frame must keep its pixel positions for the
    // centroid, so a copy is used.
    copy.assign(image.samples, image.samples + n);
  } catch (const std::bad_alloc&) {
    return g;
  }
  // The median and the peak of the frame: the element a full sort would put
  // in the middle, and the largest.
  const auto middle = copy.begin() + n / 2;
  std::nth_element(copy.begin(), middle, copy.end());
  const double median = *middle;
  const std::uint16_t peak = *std::max_element(copy.begin(), copy.end());
  // The level lies a tenth of the way from median to peak: 1000 and 11000 give 2000.
  const double level = median + (peak - median) * 0.1;
  double sw = 0, sx = 0, sy = 0;
  for (int j = 0; j < image.height; ++j) {
    for (int i = 0; i < image.width; ++i) {
      const double w = image.At(i, j) - level;
      if (w <= 0) continue;
      sw += w;
      sx += w * i;
      sy += w * j;
    }
  }
  g.peak = peak;
  // This happens when the peak equals the median, as in a flat frame; the peak is still reported
  // while position and flux are 0.
  if (!(sw > 0)) return GuideFrameMeasurement{0, 0, 0, peak};
  double cx = 0, cy = 0;
  // The first centroid covers the whole frame and is drawn towards other bright spots; the second
  // looks only within 8 pixels of it.
  WeightedCentroid(image, RoundHalfUp(sx / sw), RoundHalfUp(sy / sw), 8, level, &cx, &cy);
  g.x = static_cast<float>(cx);
  g.y = static_cast<float>(cy);
  int rings = 0;
  const double flux = RingFlux(image, RoundHalfUp(cx), RoundHalfUp(cy), median, &rings);
  // With no ring above the median there is only a single pixel, such as a hot one, and it is given
  // no flux.
  g.flux = rings > 0 ? static_cast<float>(flux) : 0.0f;
  return g;
}

}  // namespace zylar::camera
