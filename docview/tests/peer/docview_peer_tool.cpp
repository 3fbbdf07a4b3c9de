// The document library's side of the outside peers.
//
//   docview_peer_tool contrast FILE WIDTH HEIGHT
//     FILE holds WIDTH x HEIGHT little-endian float32 values, row 0 first.
//     Prints "found x y radius ratio" of the bright-disc search and of the
//     contrast ratio measured on it ("none" for FLT_MAX).
//   docview_peer_tool history IN OUT
//     Opens the FITS file IN as a document, takes two undoable steps (a
//     vertical flip, then a horizontal one, both named "Edit Flip"), saves
//     the document as a 16-bit FITS file OUT and prints the version text
//     SWMODIFY should carry.
//   docview_peer_tool timing FILE...
//     Opens each FITS file as a document and prints one line per file:
//     "flags days exposure" of its observation time (days since 1970-01-01
//     0h, "-" without date and time) and exposure ("-" without one), or
//     "unreadable" when the file does not open.

#include <QApplication>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/FileChooser.h"
#include "app/ZylarApp.h"
#include "docview/Contrast.h"
#include "docview/DocViewIds.h"
#include "docview/ZylarDoc.h"
#include "engine/ImageStore.h"
#include "engine/Utilities.h"

namespace {

int Contrast(const char* path, int width, int height) {
  std::vector<float> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(plane.data()), static_cast<std::streamsize>(plane.size() * sizeof(float)));
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  const zylar::docview::BrightDisc disc = zylar::docview::FindBrightDisc(plane.data(), width, height);
  const float ratio = zylar::docview::MeasureContrastRatio(plane.data(), width, height);
  std::printf("%d %.9g %.9g %.9g ", disc.found ? 1 : 0, static_cast<double>(disc.x), static_cast<double>(disc.y),
              static_cast<double>(disc.radius));
  if (ratio == FLT_MAX) std::printf("none\n");
  else std::printf("%.9g\n", static_cast<double>(ratio));
  return 0;
}

int History(const char* in, const char* out) {
  CZylarDoc doc;
  TheFileOptions().open.format = kImageFormatNone;
  if (!doc.OnOpenDocument(in)) return 3;
  for (int flags : {1, 2}) {
    doc.SaveUndo();
    if (IPR_FlipImage(doc.image, flags) != IPR_OK) return 4;
    doc.ImageChanged(10, 2, zylar::docview::text::kEditFlip, false);
  }
  FileOptions& save = TheFileOptions().save;
  save.format = kImageFormatFits;
  save.sampleType = 1;
  if (!doc.OnSaveDocument(out)) return 5;
  std::string version = GetProgramVersionText();
  const std::string edition = "Edition Version ";
  version.erase(version.find(edition), edition.size());
  std::printf("%s\n", version.c_str());
  return 0;
}

int Timing(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    CZylarDoc doc;
    TheFileOptions().open.format = kImageFormatNone;
    if (!doc.OnOpenDocument(paths[i])) {
      std::printf("unreadable\n");
      continue;
    }
    double days = 0.0;
    float exposure = 0.0f;
    const int flags = doc.GetExposureTiming(&days, &exposure);
    std::printf("%d ", flags);
    if ((flags & 3) == 3) std::printf("%.17g ", days);
    else std::printf("- ");
    if (flags & 4) std::printf("%.9g\n", static_cast<double>(exposure));
    else std::printf("-\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "contrast" && argc == 5) return Contrast(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "history" && argc == 4) {
    QApplication app(argc, argv);
    IPR_Startup();
    const int rc = History(argv[2], argv[3]);
    IPR_Shutdown();
    return rc;
  }
  if (mode == "timing" && argc >= 3) {
    QApplication app(argc, argv);
    IPR_Startup();
    const int rc = Timing(argc - 2, argv + 2);
    IPR_Shutdown();
    return rc;
  }
  std::fprintf(stderr, "usage: %s contrast FILE WIDTH HEIGHT | history IN OUT | timing FILE...\n", argv[0]);
  return 2;
}
