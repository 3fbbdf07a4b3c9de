/*
 * Connects the shared file dialogs and the AVI command to the application. The command's handler
 * holds app by reference, so app must outlive every call to it.
 */
#include "filedlg/Install.h"

#include <memory>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "app/ProcessingRegistry.h"
#include "app/ZylarApp.h"
#include "filedlg/FileDialogs.h"
#include "filedlg/FileOpenAviDlg.h"
#include "framework/Sinks.h"

void InstallFileDialogs(CZylarApp& app) {
  app.SetFileChooser(std::make_unique<SharedFileDialogs>());
  TheProcessingRegistry().RegisterDialog(zylar::app::cmd::kOpenAvi, [&app](CZylarDoc*) {
    RunOpenAviCommand(GetMainFrame(), app.ProgramFolder());
    return static_cast<int>(zylar::fw::IDOK);
  });
}
