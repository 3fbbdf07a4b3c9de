// The Combine Color side of the outside peers.
//
//   colour_peer_tool formulas DIR
//     Writes seeded 64 x 64 channel planes (in_l.f32, in_r.f32, in_g.f32,
//     in_b.f32, little-endian float32), the offsets, scales and pedestal
//     (setup.txt) and our three combines of them (rgb_*.f32, lrgb_rgb_*.f32,
//     lrgb_lab_*.f32 for r, g, b).
//   colour_peer_tool combine OUT RED GREEN BLUE [LUMINANCE]
//     Opens the FITS channels as documents, combines them as the dialog's OK
//     does (RGB, or LRGB in CIE L*a*b with a luminance) and saves the result
//     as a float FITS file OUT.

#include <QApplication>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/FileChooser.h"
#include "docview/ZylarDoc.h"
#include "engine/ImageStore.h"
#include "engine/Utilities.h"
#include "processing/ColourCombinePixels.h"
#include "processing/DlgColoCombine.h"

namespace {

namespace cc = zylar::colour;

bool WritePlane(const std::string& path, const std::vector<float>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  return static_cast<bool>(out);
}

int Formulas(const std::string& dir) {
  const std::size_t n = 64 * 64;
  std::mt19937 gen(2026);
  std::uniform_real_distribution<float> sky(50.0f, 400.0f);
  std::uniform_real_distribution<float> star(0.0f, 1.0f);
  std::vector<float> in[4];
  const char* names[4] = {"l", "r", "g", "b"};
  for (int c = 0; c < 4; ++c) {
    in[c].resize(n);
    for (float& v : in[c]) v = sky(gen) + (star(gen) > 0.98f ? 20000.0f * star(gen) : 0.0f);
    // A few pixels at or below zero for the black rule.
    in[c][static_cast<std::size_t>(c) * 7 + 3] = c % 2 ? 0.0f : -12.0f;
    if (!WritePlane(dir + "/in_" + names[c] + ".f32", in[c])) return 3;
  }
  cc::ColourCombineSetup setup;
  setup.offset[cc::kLuminance] = -61.5f;
  setup.offset[cc::kRed] = -48.25f;
  setup.offset[cc::kGreen] = -55.0f;
  setup.offset[cc::kBlue] = -40.75f;
  setup.scale[0] = 1.25f;
  setup.scale[1] = 0.8f;
  setup.scale[2] = 1.1f;
  setup.pedestal = 17.5f;
  std::ofstream text(dir + "/setup.txt");
  text.precision(9);
  for (float v : setup.offset) text << v << ' ';
  for (float v : setup.scale) text << v << ' ';
  text << setup.pedestal << '\n';
  struct Mode {
    const char* name;
    int mode, space;
  };
  for (const Mode& m : {Mode{"rgb", 0, 0}, Mode{"lrgb_rgb", 1, 1}, Mode{"lrgb_lab", 1, 0}}) {
    setup.mode = m.mode;
    setup.colourSpace = m.space;
    std::vector<float> out[3], intensity(n);
    cc::ColourCombinePlanes planes;
    for (int c = 0; c < 4; ++c) planes.channel[c] = in[c].data();
    for (int c = 0; c < 3; ++c) {
      out[c].assign(n, 0.0f);
      planes.out[c] = out[c].data();
    }
    planes.count = n;
    if (!cc::CombineColourPixels(setup, planes, intensity.data())) return 4;
    for (int c = 0; c < 3; ++c)
      if (!WritePlane(dir + "/" + m.name + "_" + names[c + 1] + ".f32", out[c])) return 3;
  }
  return 0;
}

int Combine(const std::string& out, const std::vector<std::string>& channels) {
  std::vector<std::unique_ptr<CZylarDoc>> docs;
  TheFileOptions().open.format = kImageFormatNone;
  for (const std::string& path : channels) {
    docs.push_back(std::make_unique<CZylarDoc>());
    if (!docs.back()->OnOpenDocument(path)) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 3;
    }
  }
  auto result = std::make_unique<CZylarDoc>();
  CDlgColoCombine dialog;
  dialog.m_pScratchDocument = result.get();
  const bool lrgb = docs.size() == 4;
  dialog.m_nMode = lrgb ? 1 : 0;
  dialog.m_nColourSpace = 0;
  dialog.m_hChannel = {lrgb ? docs[3]->image : nullptr, docs[0]->image, docs[1]->image, docs[2]->image};
  dialog.m_pDocument = dialog.m_pStartDocument = lrgb ? docs[3].get() : docs[0].get();
  if (!dialog.RunProcess(dialog.m_pDocument->image, false, false)) {
    std::fprintf(stderr, "combine failed: %s\n", dialog.GetErrorText().c_str());
    return 4;
  }
  // As OK does for a dialog that makes a new document.
  result->AddHistoryId(dialog.GetUndoNameId());
  FileOptions& save = TheFileOptions().save;
  save.format = kImageFormatFits;
  save.sampleType = 3;
  return result->OnSaveDocument(out) ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "formulas" && argc == 3) {
    IPR_Startup();
    const int rc = Formulas(argv[2]);
    IPR_Shutdown();
    return rc;
  }
  if (mode == "combine" && (argc == 6 || argc == 7)) {
    QApplication app(argc, argv);
    IPR_Startup();
    std::vector<std::string> channels(argv + 3, argv + argc);
    const int rc = Combine(argv[2], channels);
    IPR_Shutdown();
    return rc;
  }
  std::fprintf(stderr, "usage: %s formulas DIR | combine OUT RED GREEN BLUE [LUMINANCE]\n", argv[0]);
  return 2;
}
