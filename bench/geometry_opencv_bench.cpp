// Side by side: OpenCV's warpAffine (bilinear and bicubic, inverse map, zero
// border) on the same 4096 x 4096 plane and the same alignment as
// geometry_bench, next to our two-star transform and B-spline shift. The
// second argument is the thread count of both sides: 0 every core (OpenCV
// its own pool, ours its row workers), 1 one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "GeometryBenchData.h"
#include "engine/Geometry.h"

namespace {

using geometry_bench::kSize;

// Not const, because the cv::Mat constructor that wraps existing memory takes a non-const pointer.
// The benchmarks only read the plane.
std::vector<float>& Source() {
  static std::vector<float> plane = geometry_bench::LoadPlane();
  return plane;
}

// The inverse map of the two-star transform: output (x, y) -> source.
cv::Mat AlignmentMatrix() {
  const geometry_bench::Alignment a;
  // The angle from the source star pair to the target pair; atan2 keeps the quadrant.
  const double theta = std::atan2(static_cast<double>(a.ty2) - a.ty1, static_cast<double>(a.tx2) - a.tx1) -
                       std::atan2(static_cast<double>(a.y2) - a.y1, static_cast<double>(a.x2) - a.x1);
  const double ds = std::hypot(static_cast<double>(a.x2) - a.x1, static_cast<double>(a.y2) - a.y1);
  const double dt = std::hypot(static_cast<double>(a.tx2) - a.tx1, static_cast<double>(a.ty2) - a.ty1);
  // Source distance over target distance, since the map runs from output to source: stars 100
  // apart that must land 200 apart give 0.5. The two target stars must differ, or dt is zero.
  const double kc = std::cos(theta) * ds / dt;
  const double ks = std::sin(theta) * ds / dt;
  cv::Mat m(2, 3, CV_64F);
  m.at<double>(0, 0) = kc;
  m.at<double>(0, 1) = ks;
  // The offsets pin the first star: putting (tx1, ty1) through the matrix cancels the kc and ks
  // terms and leaves exactly (x1, y1).
  m.at<double>(0, 2) = a.x1 - kc * a.tx1 - ks * a.ty1;
  m.at<double>(1, 0) = -ks;
  m.at<double>(1, 1) = kc;
  m.at<double>(1, 2) = a.y1 + ks * a.tx1 - kc * a.ty1;
  return m;
}

// Both limits are process-wide, so each benchmark sets them before its loop rather than inheriting
// those of the one before.
void Threads(const benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  // OpenCV takes 0 as "run sequentially" and a negative number as its default, so 0 has to become
  // -1 here to mean every core.
  cv::setNumThreads(n == 0 ? -1 : n);
  zylar::engine::SetWorkerThreadLimit(n);
}

void BM_OpenCV_WarpAffine(benchmark::State& state) {
  Threads(state);
  // With WARP_INVERSE_MAP the matrix is used as given; without it warpAffine would invert it
  // first.
  const int flags = (state.range(0) ? cv::INTER_CUBIC : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP;
  // A header over the shared plane, with no copy. The result goes to a separate dst, so unlike our
  // side nothing has to be restored between iterations.
  cv::Mat src(kSize, kSize, CV_32F, Source().data());
  // Already the size and type warpAffine produces, so it is reused and no allocation is timed.
  cv::Mat dst(kSize, kSize, CV_32F);
  const cv::Mat m = AlignmentMatrix();
  for (auto _ : state) {
    cv::warpAffine(src, dst, m, src.size(), flags, cv::BORDER_CONSTANT, cv::Scalar(0));
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_OpenCV_WarpAffine)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"bicubic", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

// A pure shift through warpAffine, for the shift's comparison.
void BM_OpenCV_Shift(benchmark::State& state) {
  Threads(state);
  const int flags = (state.range(0) ? cv::INTER_CUBIC : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP;
  cv::Mat src(kSize, kSize, CV_32F, Source().data());
  cv::Mat dst(kSize, kSize, CV_32F);
  // Signs are opposite to the shift because this maps output to source: output (100, 100) reads
  // source (97.63, 101.61), which moves the picture by +2.37, -1.61.
  cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, -2.37, 0, 1, 1.61);
  for (auto _ : state) {
    cv::warpAffine(src, dst, m, src.size(), flags, cv::BORDER_CONSTANT, cv::Scalar(0));
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_OpenCV_Shift)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"bicubic", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ours_TwoStarTransform(benchmark::State& state) {
  Threads(state);
  const int bicubic = static_cast<int>(state.range(0));
  const geometry_bench::Alignment a;
  std::vector<float> work(Source().size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), Source().data(), work.size() * sizeof(float));
    state.ResumeTiming();
    IPR_TwoStarTransform(work.data(), kSize, kSize, a.x1, a.y1, a.x2, a.y2, a.tx1, a.ty1, a.tx2, a.ty2,
                         bicubic);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
// Four runs, each interpolation with each thread setting. Wall time is what counts, as CPU time
// would by default cover only the calling thread and miss the workers.
BENCHMARK(BM_Ours_TwoStarTransform)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"bspline", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ours_ShiftPlane(benchmark::State& state) {
  Threads(state);
  const int bicubic = static_cast<int>(state.range(0));
  std::vector<float> work(Source().size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), Source().data(), work.size() * sizeof(float));
    state.ResumeTiming();
    // The same offsets as the matrix in BM_OpenCV_Shift; change both together or the comparison no
    // longer holds.
    IPR_ShiftPlane(work.data(), kSize, kSize, 2.37f, -1.61f, bicubic);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_Ours_ShiftPlane)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"bspline", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
