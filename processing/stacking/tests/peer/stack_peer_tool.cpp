// Runs the align-and-combine core on image files for the peer scripts, as
// Combine From Disk does without its window:
//
//   stack_peer_tool --mode M --method K [--centroid 0|1] [--marks FILE]
//                   [--threads N] [--sigma K] [--sigma-normalization N]
//                   [--no-refine] --out RESULT.fit FILE...
//
// MARKS holds one "x y" line per file (star 1, image pixels, row 0 at the
// top). The result is saved as 32-bit float FITS with the run's keywords.
// Printed: "corner V" (pixel (0, 0) of the first file as loaded), one
// "refined I X Y" line per marked file (the centroid of radius 5 about its
// mark, as the run refines it; not with --no-refine) and "seconds T" for
// the run. --threads limits the engine's workers; --sigma and
// --sigma-normalization are the sigma-clip settings the run reads. The
// side-by-side benchmark (bench/stack_side_by_side.sh) times it too.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../StackingTestSupport.h"
#include "combine/AlignCombine.h"
#include "engine/Geometry.h"
#include "engine/ImageFiles.h"
#include "engine/Threads.h"
#include "framework/ProfileValues.h"

using namespace doctest;

int main(int argc, char** argv) {
  int mode = 0, method = 0, centroid = 1, threads = 0, normalization = -1;
  bool refine = true;
  std::string sigma;
  std::string marksPath, out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--mode") mode = std::atoi(next().c_str());
    else if (a == "--method") method = std::atoi(next().c_str());
    else if (a == "--centroid") centroid = std::atoi(next().c_str());
    else if (a == "--marks") marksPath = next();
    else if (a == "--out") out = next();
    else if (a == "--threads") threads = std::atoi(next().c_str());
    else if (a == "--sigma") sigma = next();
    else if (a == "--sigma-normalization") normalization = std::atoi(next().c_str());
    else if (a == "--no-refine") refine = false;
    else files.push_back(a);
  }
  if (files.size() < 2 || out.empty()) {
    std::fprintf(stderr, "usage: stack_peer_tool --mode M --method K [--centroid 0|1] [--marks FILE] --out R FILE...\n");
    return 2;
  }
  // Run by hand or by the benchmark: the scratch files go to the system's
  // temporary folder.
  if (!std::getenv("ZYLAR_TEST_TMP")) ::setenv("ZYLAR_TEST_TMP", std::filesystem::temp_directory_path().c_str(), 1);
  DocFixture f;
  f.Start();
  if (threads > 0) zylar::engine::SetWorkerThreadLimit(threads);
  if (!sigma.empty()) zylar::fw::WriteProfileValue("D378_Sigma", sigma);
  if (normalization >= 0) zylar::fw::WriteProfileValueInt("D378_Normalization", normalization);
  FileOptions first;
  first.name = files[0];
  IPR_GetFileInfo(&first, nullptr);
  AlignCombineRun run(static_cast<int>(files.size()));
  run.ImageCount = static_cast<int>(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) run.Records[i].Path = files[i];
  if (!marksPath.empty()) {
    std::ifstream marks(marksPath);
    for (auto& r : run.Records)
      if (!(marks >> r.Star1X >> r.Star1Y)) {
        std::fprintf(stderr, "marks: one \"x y\" line per file\n");
        return 2;
      }
  }
  run.Combining = 1;
  run.AlignModeIndex = mode;
  run.OutputModeIndex = method;
  run.UseCentroid = centroid;
  run.ReferenceIndex = 0;
  CZylarDoc* working = stacktest::Working(first.width, first.height);
  run.SetWorkingDocument(working);

  // What the run's refinement finds on each file.
  for (std::size_t i = 0; i < files.size() && refine; ++i) {
    CZylarDoc* doc = CreateDocument(files[i], true);
    if (!doc) {
      std::fprintf(stderr, "cannot open %s\n", files[i].c_str());
      return 1;
    }
    const ImageSlot* s = IPR_FindImageSlot(doc->image);
    const float* plane = s->colour ? s->redPlane : s->monoPlane;
    if (i == 0) std::printf("corner %.9g\n", static_cast<double>(plane[0]));
    if (!marksPath.empty()) {
      float x = static_cast<float>(run.Records[i].Star1X), y = static_cast<float>(run.Records[i].Star1Y);
      if (centroid) IPR_Centroid(plane, run.Records[i].Star1X, run.Records[i].Star1Y, s->width, s->height, 5, &x, &y);
      std::printf("refined %zu %.9g %.9g\n", i, static_cast<double>(x), static_cast<double>(y));
    }
    AlignCombineRun::ReleaseDocument(doc);
  }

  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = run.ValidateInput(0) && run.Process(working->image, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!ok) {
    std::fprintf(stderr, "run failed: %s\n", run.ErrorText.c_str());
    return 1;
  }
  std::printf("seconds %.3f\n", seconds);
  run.SetResultTimeKeys(working->image);
  SaveImage(working->image, out, 0, 3);
  return 0;
}
