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
#include "processing/DlgColoMX5.h"
#include "processing/DlgEditCrop.h"
#include "processing/DlgProcStretch.h"

namespace {

// The open format sits in the shared file options rather than in an argument, so it has to be set
// before the document is opened.
bool Open(CZylarDoc& doc, const char* in) {
  TheFileOptions().open.format = kImageFormatNone;
  return doc.OnOpenDocument(in);
}

// Saves doc as FITS with sampleType (1 16-bit, 3 float).
int Save(CZylarDoc& doc, const char* out, int sampleType) {
  // A reference, so the assignments below change the shared options themselves; OnSaveDocument is
  // given only the path.
  FileOptions& save = TheFileOptions().save;
  save.format = kImageFormatFits;
  save.sampleType = sampleType;
  return doc.OnSaveDocument(out) ? 0 : 5;
}

// Returns the program's exit code: 3 when IN does not open, 4 when the processing fails, 5 when
// saving fails, 0 otherwise. Stretch and Raw use the same codes.
int Crop(const char* in, const char* out, int left, int top, int width, int height) {
  CZylarDoc doc;
  if (!Open(doc, in)) return 3;
  CDlgEditCrop dialog;
  // The dialog's fields are filled in directly here, and they must hold their values before
  // Process runs.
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
  return Save(doc, out, 1);
}

int Stretch(const char* in, const char* out) {
  CZylarDoc doc;
  if (!Open(doc, in)) return 3;
  CDlgProcStretch dialog;
  dialog.m_pDocument = &doc;
  dialog.m_nStretchType = 0;
  dialog.m_nInputRange = 0;
  dialog.m_nOutputRange = 0;
  if (!dialog.RunProcess(doc.image, false, false)) {
    std::fprintf(stderr, "stretch failed: %s\n", dialog.GetErrorText().c_str());
    return 4;
  }
  doc.ImageChanged(0, 1, 0, false);
  return Save(doc, out, 3);
}

int Raw(const char* in, const char* out, int camera) {
  CZylarDoc doc;
  if (!Open(doc, in)) return 3;
  CDlgColoMX5 dialog;
  dialog.m_nCamera = camera;
  dialog.m_bAutoBackground = 0;
  dialog.m_bAntiAlias = 0;
  dialog.m_fScaleR = dialog.m_fScaleG = dialog.m_fScaleB = 100;
  dialog.m_fOffsetR = dialog.m_fOffsetG = dialog.m_fOffsetB = 0;
  // The order matters: Process runs only on an image that AcceptImage has taken, and a refusal by
  // either ends with code 4 and nothing saved.
  if (!dialog.AcceptImage(doc.image) || !dialog.Process(doc.image, false)) {
    std::fprintf(stderr, "conversion failed: %s\n", dialog.GetErrorText().c_str());
    return 4;
  }
  doc.ImageChanged(0, 1, 0, false);
  return Save(doc, out, 3);
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments mode is empty, matches no branch and leads to the usage text.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "crop" && argc == 8) {
    QApplication app(argc, argv);
    IPR_Startup();
    // Crop's document and dialog are its locals, so they are gone before IPR_Shutdown runs;
    // keeping the result in rc allows that order.
    const int rc = Crop(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
    IPR_Shutdown();
    return rc;
  }
  if (mode == "stretch" && argc == 4) {
    QApplication app(argc, argv);
    IPR_Startup();
    const int rc = Stretch(argv[2], argv[3]);
    IPR_Shutdown();
    return rc;
  }
  // Five counts the program name and the mode as well as IN, OUT and CAMERA.
  if (mode == "raw" && argc == 5) {
    QApplication app(argc, argv);
    IPR_Startup();
    const int rc = Raw(argv[2], argv[3], std::atoi(argv[4]));
    IPR_Shutdown();
    return rc;
  }
  std::fprintf(stderr, "usage: %s crop IN OUT LEFT TOP WIDTH HEIGHT | stretch IN OUT | raw IN OUT CAMERA\n", argv[0]);
  return 2;
}
