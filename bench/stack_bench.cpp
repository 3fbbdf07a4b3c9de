// Stacking benchmarks: the median spool and the combine engine.
//
// Without arguments (or with Google Benchmark's own flags) it runs kernels on
// synthetic frames. With --run it does one job once, as the program does it,
// for timing whole processes side by side (stack_side_by_side.sh):
//
//   stack_bench --run median|combine|sigmaclip --threads N [--k K] [--passes P]
//               --out RESULT.fit FRAME.fit...
//   stack_bench --run calibrate --threads N [--savers S] --out DIR
//               --darks D.fit... --flats F.fit... --lights L.fit...
//   stack_bench --run endtoend --threads N [--savers S] --out RESULT.fit --work DIR
//               --darks D.fit... --flats F.fit... --lights L.fit...
//   stack_bench --run syncs --out DIR --count N --bytes B
//
// Frames are FITS files read with the engine's FITS reader; results are
// saved as 32-bit float FITS with the engine's safe save. calibrate builds
// averaged dark and flat masters (as the calibration set-up does),
// calibrates every light and saves it as DIR/pp_NNNNN.fit; S savers (default
// 1) save the lights on threads of their own while the next light is loaded
// and calibrated, each save complete (written, synced, renamed) before it is
// counted; 0 saves on the caller. endtoend does that and then takes the
// median of the saved lights, as a user runs the three steps. syncs times
// three ways of making N files of B bytes durable: each written, synced and
// renamed in turn; all written, then all synced, then all renamed; written by
// the caller and synced and renamed on a worker.
//
// Every run ends with a line of timings and "peak=... KiB": the largest sum,
// sampled every 2 ms, of the process's resident memory and the bytes of its
// frames held in memory files (which are not resident memory).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Calibration.h"
#include "engine/CombineEngine.h"
#include "engine/FitsFile.h"
#include "engine/ImageStore.h"
#include "engine/Spool.h"
#include "engine/Threads.h"

namespace {

ImageHandle NewImage(int w, int h, bool colour) {
  const int size[2] = {w, h};
  ImageHandle img = nullptr;
  return IPR_NewImage(size, colour ? 1 : 0, &img) == IPR_OK ? img : nullptr;
}

std::vector<float*> PlanesOf(ImageHandle img) {
  ImageSlot* s = IPR_FindImageSlot(img);
  if (s->colour != 0) return {s->redPlane, s->greenPlane, s->bluePlane};
  return {s->monoPlane};
}

ImageStatus LoadFits(FileOptions*, ImageHandle* out, const char* path) {
  ImageStatus st = IPR_NewHandle(out);
  if (st != IPR_OK) return st;
  st = IPR_FitsLoad(out, path, 1, nullptr);
  if (st != IPR_OK && *out != nullptr) IPR_FreeImage(out);
  return st;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The peak of resident memory plus the frames' memory files, sampled.
class PeakSampler {
 public:
  PeakSampler() : m_thread([this] { Run(); }) {}
  ~PeakSampler() { Stop(); }
  std::int64_t StopAndGetKiB() {
    Stop();
    return m_peak.load() / 1024;
  }

 private:
  void Stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  void Run() {
    const long page = sysconf(_SC_PAGESIZE);
    while (!m_stop.load()) {
      Sample(page);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Sample(page);
  }
  void Sample(long page) {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (f == nullptr) return;
    long long size = 0, resident = 0;
    if (std::fscanf(f, "%lld %lld", &size, &resident) == 2) {
      const std::int64_t now = resident * page + zylar::engine::FrameMemoryBytes();
      if (now > m_peak.load()) m_peak.store(now);
    }
    std::fclose(f);
  }
  std::atomic<bool> m_stop{false};
  std::atomic<std::int64_t> m_peak{0};
  std::thread m_thread;
};

// Saves calibrated lights: on the caller, or on up to `savers` threads of
// their own, each light freed and counted only once its save has returned.
class LightSaver {
 public:
  explicit LightSaver(int savers) : m_savers(savers) {}
  ~LightSaver() { Drain(); }
  // Hands over the image (freed here); false when an earlier save failed.
  bool Save(ImageHandle image, std::string path) {
    if (m_savers <= 0) {
      const ImageStatus st = IPR_FitsSave(path.c_str(), IPR_FindImageSlot(image), -32);
      IPR_DeleteImage(&image);
      return Count(st, path);
    }
    bool ok = true;
    while (static_cast<int>(m_jobs.size()) >= m_savers) ok = Finish() && ok;
    auto& job = m_jobs.emplace_back();
    job.image = image;
    job.path = std::move(path);
    Job* j = &job;
    job.thread = std::thread([j] { j->status = IPR_FitsSave(j->path.c_str(), IPR_FindImageSlot(j->image), -32); });
    return ok;
  }
  bool Drain() {
    bool ok = true;
    while (!m_jobs.empty()) ok = Finish() && ok;
    return ok;
  }
  int Saved() const { return m_saved; }

 private:
  struct Job {
    ImageHandle image = nullptr;
    std::string path;
    ImageStatus status = IPR_OK;
    std::thread thread;
  };
  bool Finish() {
    Job& j = m_jobs.front();
    j.thread.join();
    IPR_DeleteImage(&j.image);
    const bool ok = Count(j.status, j.path);
    m_jobs.pop_front();
    return ok;
  }
  bool Count(ImageStatus st, const std::string& path) {
    if (st != IPR_OK) {
      std::fprintf(stderr, "%s: status %d\n", path.c_str(), st);
      return false;
    }
    ++m_saved;
    return true;
  }
  int m_savers;
  int m_saved = 0;
  std::deque<Job> m_jobs;
};

struct Args {
  std::string method, out, work;
  int threads = 0, passes = 3, savers = 1, count = 32;
  long long bytes = 64ll << 20;
  float k = 3.0f;
  std::vector<const char*> frames, darks, flats;
};

// Builds averaged masters and calibrates and saves every light into dir;
// the saved paths go to *saved. 0 on success.
int Calibrate(const Args& a, const std::string& dir, std::vector<std::string>* saved, double* mastersSeconds) {
  const auto t0 = std::chrono::steady_clock::now();
  int size[2], set = 0, counter = 0;
  std::vector<const char*> darks = a.darks, flats = a.flats;
  ImageStatus st = IPR_BuildCalMasters(nullptr, nullptr, 0, nullptr, darks.data(), static_cast<int>(darks.size()),
                                       nullptr, flats.data(), static_cast<int>(flats.size()), 0, 0, 0, size, &set,
                                       &counter);
  if (st != IPR_OK) {
    std::fprintf(stderr, "masters: status %d (set %d, file %d)\n", st, set, counter);
    return 5;
  }
  *mastersSeconds = Seconds(t0, std::chrono::steady_clock::now());
  LightSaver saver(a.savers);
  int index = 1;
  for (const char* path : a.frames) {
    ImageHandle light = nullptr;
    st = LoadFits(nullptr, &light, path);
    if (st == IPR_OK) st = IPR_CalibrateImage(light);
    if (st != IPR_OK) {
      std::fprintf(stderr, "%s: status %d\n", path, st);
      if (light != nullptr) IPR_DeleteImage(&light);
      return 6;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/pp_%05d.fit", index++);
    saved->push_back(dir + name);
    if (!saver.Save(light, saved->back())) return 6;
  }
  if (!saver.Drain()) return 6;
  return 0;
}

// Spools or adds every frame and combines them into *result (made with the
// first frame's shape once all are stored). 0 on success.
int Stack(const Args& a, const std::vector<const char*>& frames, const std::string& method, ImageHandle* result,
          double* loading, double* combining) {
  CCombineEngine engine;
  int index = 1, width = 0, height = 0;
  bool colour = false;
  for (const char* path : frames) {
    ImageHandle frame = nullptr;
    const auto l0 = std::chrono::steady_clock::now();
    ImageStatus st = LoadFits(nullptr, &frame, path);
    *loading += Seconds(l0, std::chrono::steady_clock::now());
    if (st != IPR_OK) {
      std::fprintf(stderr, "cannot read %s: status %d\n", path, st);
      return 4;
    }
    ImageSlot* s = IPR_FindImageSlot(frame);
    width = s->width;
    height = s->height;
    colour = s->colour != 0;
    if (method == "median") {
      st = IPR_SpoolImage(frame, index++);
    } else {
      const auto p = PlanesOf(frame);
      st = engine.AddFrame(p[0], p.size() == 3 ? p[1] : nullptr, p.size() == 3 ? p[2] : nullptr,
                           static_cast<std::int64_t>(s->width) * s->height);
    }
    IPR_DeleteImage(&frame);
    if (st != IPR_OK) {
      std::fprintf(stderr, "adding %s: status %d\n", path, st);
      return 5;
    }
  }
  *result = NewImage(width, height, colour);
  const auto t1 = std::chrono::steady_clock::now();
  const ImageRect none = {0, 0, 0, 0};
  ImageStatus st = IPR_E_ARGUMENT;
  if (method == "median") st = IPR_MedianSpooled(*result);
  else if (method == "combine") st = engine.Combine(0, none, FLT_MAX, 0, a.k, *result);
  else if (method == "sigmaclip") st = engine.SigmaClipCombine(0, none, FLT_MAX, a.passes, 0, a.k, *result);
  *combining = Seconds(t1, std::chrono::steady_clock::now());
  if (st != IPR_OK) {
    std::fprintf(stderr, "%s: status %d\n", method.c_str(), st);
    return 6;
  }
  return 0;
}

// Writes count files of `bytes` into dir and makes them durable in three
// ways; prints the seconds of each.
int Syncs(const Args& a) {
  std::vector<char> data(static_cast<std::size_t>(a.bytes), 7);
  auto path = [&](int i, bool temp) {
    std::string p = a.out;
    p.append(temp ? "/.s_" : "/s_").append(std::to_string(i)).append(".fit");
    return p;
  };
  auto write = [&](int i) {
    const int fd = ::open(path(i, true).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::exit(8);
    return fd;
  };
  auto commit = [&](int i, int fd) {
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(path(i, true).c_str(), path(i, false).c_str()) != 0) {
      std::exit(8);
    }
  };
  auto syncFolder = [&] {
    const int dir = ::open(a.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  };
  auto clean = [&] {
    for (int i = 0; i < a.count; ++i) std::remove(path(i, false).c_str());
    ::sync();
  };
  clean();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < a.count; ++i) {
    commit(i, write(i));
    syncFolder();
  }
  const double each = Seconds(t0, std::chrono::steady_clock::now());
  clean();
  t0 = std::chrono::steady_clock::now();
  std::vector<int> fds;
  for (int i = 0; i < a.count; ++i) fds.push_back(write(i));
  for (int i = 0; i < a.count; ++i) {
    if (::fsync(fds[static_cast<std::size_t>(i)]) != 0) std::exit(8);
  }
  for (int i = 0; i < a.count; ++i) {
    if (::close(fds[static_cast<std::size_t>(i)]) != 0 ||
        std::rename(path(i, true).c_str(), path(i, false).c_str()) != 0) {
      std::exit(8);
    }
  }
  syncFolder();
  const double together = Seconds(t0, std::chrono::steady_clock::now());
  clean();
  t0 = std::chrono::steady_clock::now();
  std::thread worker;
  for (int i = 0; i < a.count; ++i) {
    const int fd = write(i);
    if (worker.joinable()) worker.join();
    worker = std::thread([&, i, fd] {
      commit(i, fd);
      syncFolder();
    });
  }
  worker.join();
  const double onWorker = Seconds(t0, std::chrono::steady_clock::now());
  clean();
  std::printf("syncs files=%d bytes=%lld each=%.3f s together=%.3f s worker=%.3f s\n", a.count, a.bytes, each,
              together, onWorker);
  return 0;
}

int RunOnce(int argc, char** argv) {
  Args a;
  std::vector<const char*>* list = &a.frames;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--run") a.method = next();
    else if (arg == "--threads") a.threads = std::atoi(next());
    else if (arg == "--k") a.k = std::strtof(next(), nullptr);
    else if (arg == "--passes") a.passes = std::atoi(next());
    else if (arg == "--savers") a.savers = std::atoi(next());
    else if (arg == "--count") a.count = std::atoi(next());
    else if (arg == "--bytes") a.bytes = std::atoll(next());
    else if (arg == "--out") a.out = next();
    else if (arg == "--work") a.work = next();
    else if (arg == "--darks") list = &a.darks;
    else if (arg == "--flats") list = &a.flats;
    else if (arg == "--lights") list = &a.frames;
    else list->push_back(argv[i]);
  }
  if (a.method == "syncs") return Syncs(a);
  if (a.frames.empty()) {
    std::fprintf(stderr, "stack_bench --run: frames are needed\n");
    return 2;
  }
  PeakSampler sampler;
  IPR_Startup();
  zylar::engine::SetWorkerThreadLimit(a.threads);
  SetCalFrameLoader(LoadFits);
  const auto t0 = std::chrono::steady_clock::now();
  const int threads = zylar::engine::WorkerThreadLimit();
  if (a.method == "calibrate") {
    std::vector<std::string> saved;
    double masters = 0.0;
    const int rc = Calibrate(a, a.out, &saved, &masters);
    if (rc != 0) return rc;
    const double total = Seconds(t0, std::chrono::steady_clock::now());
    std::printf("calibrate darks=%zu flats=%zu lights=%zu threads=%d savers=%d masters=%.3f s lights=%.3f s peak=%lld KiB\n",
                a.darks.size(), a.flats.size(), a.frames.size(), threads, a.savers, masters, total - masters,
                static_cast<long long>(sampler.StopAndGetKiB()));
    return 0;
  }
  std::vector<std::string> calibrated;
  std::vector<const char*> frames = a.frames;
  double masters = 0.0;
  if (a.method == "endtoend") {
    const int rc = Calibrate(a, a.work, &calibrated, &masters);
    if (rc != 0) return rc;
    frames.clear();
    for (const std::string& p : calibrated) frames.push_back(p.c_str());
  }
  const auto t1 = std::chrono::steady_clock::now();
  ImageHandle result = nullptr;
  double loading = 0.0, combining = 0.0;
  const int rc = Stack(a, frames, a.method == "endtoend" ? "median" : a.method, &result, &loading, &combining);
  if (rc != 0) return rc;
  const auto t2 = std::chrono::steady_clock::now();
  if (!a.out.empty() && IPR_FitsSave(a.out.c_str(), IPR_FindImageSlot(result), -32) != IPR_OK) return 7;
  const auto t3 = std::chrono::steady_clock::now();
  std::printf("%s frames=%zu threads=%d calibrate=%.3f s load=%.3f s spool=%.3f s combine=%.3f s save=%.3f s peak=%lld KiB\n",
              a.method.c_str(), frames.size(), threads, Seconds(t0, t1), loading,
              Seconds(t1, t2) - loading - combining, combining, Seconds(t2, t3),
              static_cast<long long>(sampler.StopAndGetKiB()));
  return 0;
}

// --- kernels on synthetic frames -------------------------------------------

struct Synthetic {
  int w, h, n;
  std::vector<std::vector<float>> frames;
  Synthetic(int w_, int h_, int n_) : w(w_), h(h_), n(n_) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(1000.0f, 25.0f);
    frames.resize(static_cast<std::size_t>(n));
    for (auto& f : frames) {
      f.resize(static_cast<std::size_t>(w) * h);
      for (auto& v : f) v = noise(rng);
    }
  }
};

void BM_SpoolMedian(benchmark::State& state) {
  IPR_Startup();
  const int n = static_cast<int>(state.range(0));
  zylar::engine::SetWorkerThreadLimit(static_cast<int>(state.range(1)));
  Synthetic data(1024, 1024, n);
  ImageHandle result = NewImage(1024, 1024, false);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      IPR_SpoolPlanes(data.frames[static_cast<std::size_t>(i)].data(), nullptr, nullptr, 1024 * 1024, i + 1);
    }
    IPR_MedianSpooled(result);
  }
  IPR_DeleteImage(&result);
}
BENCHMARK(BM_SpoolMedian)->Args({32, 1})->Args({32, 8})->Unit(benchmark::kMillisecond);

void BM_CombineEngine(benchmark::State& state) {
  IPR_Startup();
  const int n = static_cast<int>(state.range(0));
  const bool multiPass = state.range(2) != 0;
  zylar::engine::SetWorkerThreadLimit(static_cast<int>(state.range(1)));
  Synthetic data(1024, 1024, n);
  ImageHandle result = NewImage(1024, 1024, false);
  CCombineEngine engine;
  for (auto& f : data.frames) engine.AddFrame(f.data(), nullptr, nullptr, 1024 * 1024);
  const ImageRect rect = {256, 256, 768, 768};
  for (auto _ : state) {
    if (multiPass) {
      engine.SigmaClipCombine(1, rect, FLT_MAX, 3, 0, 3.0f, result);
    } else {
      engine.Combine(1, rect, FLT_MAX, 0, 3.0f, result);
    }
  }
  IPR_DeleteImage(&result);
}
BENCHMARK(BM_CombineEngine)->Args({32, 1, 0})->Args({32, 8, 0})->Args({32, 8, 1})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--run") == 0) return RunOnce(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
