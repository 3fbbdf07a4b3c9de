// OpenCV's counterparts of the filters benchmark on the same 4096 x 4096
// plane: GaussianBlur with the 13 x 13 kernel of sigma 2, filter2D with a 5 x 5
// kernel, and the bilinear Bayer demosaic. Thread count: ZYLAR_THREADS.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kSize = 4096;

void SetThreads() {
  const char* env = std::getenv("ZYLAR_THREADS");
  cv::setNumThreads(env ? std::atoi(env) : -1);
}

cv::Mat& Plane() {
  static cv::Mat m = [] {
    cv::Mat p(kSize, kSize, CV_32F);
    cv::randu(p, 800.0f, 30000.0f);
    return p;
  }();
  return m;
}

void BM_OpenCvGaussianBlur13(benchmark::State& state) {
  SetThreads();
  cv::Mat out;
  for (auto _ : state) cv::GaussianBlur(Plane(), out, cv::Size(13, 13), 2.0, 2.0);
}
BENCHMARK(BM_OpenCvGaussianBlur13)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvFilter2D5x5(benchmark::State& state) {
  SetThreads();
  cv::Mat kernel(5, 5, CV_32F, cv::Scalar(0.0208333f));
  kernel(cv::Rect(1, 1, 3, 3)) = 0.04166f;
  kernel.at<float>(2, 2) = 0.3333f;
  cv::Mat out;
  for (auto _ : state) cv::filter2D(Plane(), out, CV_32F, kernel);
}
BENCHMARK(BM_OpenCvFilter2D5x5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvBayerBilinear(benchmark::State& state) {
  SetThreads();
  cv::Mat mosaic;
  Plane().convertTo(mosaic, CV_16U);
  cv::Mat out;
  for (auto _ : state) cv::cvtColor(mosaic, out, cv::COLOR_BayerBG2BGR);
}
BENCHMARK(BM_OpenCvBayerBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
