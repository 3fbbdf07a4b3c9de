// The processing dialogs' side of the outside peers.
//
//   processing_peer_tool crop IN OUT LEFT TOP WIDTH HEIGHT
//     Opens the FITS file IN as a document, crops it with the Crop dialog's
//     processing to the rectangle, and saves it as a 16-bit FITS file OUT.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ZylarApp.h"
#include "docview/ZylarDoc.h"
#include "engine/ImageStore.h"
#include "engine/Utilities.h"
#include "processing/DlgEditCrop.h"

namespace {

int Crop(const char* in, const char* out, int left, int top, int width, int height) {
  CZylarDoc doc;
  TheFileOptions().open.format = kImageFormatNone;
  if (!doc.OnOpenDocument(in)) return 3;
  CDlgEditCrop dialog;
  dialog.m_pDocument = &doc;
  dialog.m_nUndoNameId = dialog.GetUndoNameId();
  dialog.m_nLeft = left;
  dialog.m_nTop = top;
  dialog.m_nWidth = width;
  dialog.m_nHeight = height;
  if (!dialog.Process(doc.image, false)) {
    std::fprintf(stderr, "crop failed: %s\n", dialog.GetErrorText().c_str());
    return 4;
  }
  FileOptions& save = TheFileOptions().save;
  save.format = kImageFormatFits;
  save.sampleType = 1;
  return doc.OnSaveDocument(out) ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "crop" && argc == 8) {
    QApplication app(argc, argv);
    IPR_Startup();
    const int rc = Crop(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
    IPR_Shutdown();
    return rc;
  }
  std::fprintf(stderr, "usage: %s crop IN OUT LEFT TOP WIDTH HEIGHT\n", argv[0]);
  return 2;
}
