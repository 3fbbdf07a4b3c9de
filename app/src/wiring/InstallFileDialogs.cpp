#include "filedlg/Install.h"

#include <memory>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "app/ProcessingRegistry.h"
#include "app/ZylarApp.h"
#include "docview/DocumentSeams.h"
#include "docview/Documents.h"
#include "docview/ZylarDoc.h"
#include "filedlg/FileDialogs.h"
#include "filedlg/FileNewDlg.h"
#include "filedlg/FileOpenAviDlg.h"
#include "filedlg/SaveConfirmationDlg.h"
#include "framework/Sinks.h"

namespace {

// The documents' New Image and save confirmation are these dialogs.
class DialogPrompts final : public DocumentPrompts {
 public:
  int RunNewImage(int& width, int& height, int& colour) override { return RunNewImageDialog(width, height, colour); }
  int RunSaveConfirmation(const std::string& documentName) override { return ::RunSaveConfirmation(documentName); }
};

// A frame the AVI dialog opens: a framed document that adopts the image,
// keeps its manual 0..255 levels, has the frame's base name as its path (off
// the recent-file list) and starts unmodified.
bool OpenFrameDocument(ImageHandle image, int width, int height, const std::string& title, const std::string& path) {
  CZylarDoc* doc = NewDocumentFromImage(image, width, height, 1, title.c_str(), true);
  if (!doc) return false;
  doc->SetPathName(path, false);
  doc->ImageChanged(1, 1, 0, false);
  doc->SetModifiedFlag(false);
  return true;
}

}  // namespace

void InstallFileDialogs(CZylarApp& app) {
  static DialogPrompts prompts;
  app.SetFileChooser(std::make_unique<SharedFileDialogs>());
  SetDocumentPrompts(&prompts);
  CDlgFileOpenAvi::SetDocumentMaker(&OpenFrameDocument);
  TheProcessingRegistry().RegisterDialog(zylar::app::cmd::kOpenAvi, [&app](CZylarDoc*) {
    RunOpenAviCommand(GetMainFrame(), app.ProgramFolder());
    return static_cast<int>(zylar::fw::IDOK);
  });
}
