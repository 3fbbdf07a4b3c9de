/*
 * Only calls the install function of each module, in a fixed order, so that all callers get the
 * same set. The file dialogs and the Settings sheet are handed the application object; the other
 * installers take no argument.
 */
#include "ProgramWiring.h"

#include "app/CameraBinding.h"
#include "app/ZylarApp.h"
#include "combine/BatchImagePicker.h"
#include "combine/CombineDriver.h"
#include "docshell/DocumentShell.h"
#include "docview/ViewHist.h"
#include "docview/ZylarDoc.h"
#include "filedlg/Install.h"
#include "processing/DlgColoCombine.h"
#include "processing/Install.h"
#include "settingsheet/DlgFileSetup.h"

void InstallProgramServices() {
  RegisterDocumentClasses();
  zylar::docshell::InstallDocumentShell();
  InstallCameraLibraryBinding();
}

void InstallProgramDialogs(CZylarApp& app) {
  InstallFileDialogs(app);
  InstallSettingsSheet(app);
  CDlgViewHist::InstallInMainFrame();
  InstallProcessingDialogs();
  InstallCombineColor();
  combine::InstallCombineDriver();
  combine::InstallBatchImagePicker();
}
