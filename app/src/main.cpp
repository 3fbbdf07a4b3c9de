#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CameraBinding.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docshell/DocumentShell.h"
#include "docview/ViewHist.h"
#include "docview/ZylarDoc.h"
#include "filedlg/Install.h"
#include "framework/ProcessSetup.h"
#include "processing/Install.h"
#include "settingsheet/DlgFileSetup.h"

int main(int argc, char** argv) {
  auto qapp = zylar::fw::InitProcess(argc, argv);
  // What Qt left of the command line, without the program's name.
  std::vector<std::string> args;
  for (const QString& a : QCoreApplication::arguments().mid(1)) args.push_back(a.toStdString());
  RegisterDocumentClasses();
  // The camera image arrival and the FITS Header window.
  zylar::docshell::InstallDocumentShell();
  // The camera control library "CCD.so" beside the program, when it is there.
  InstallCameraLibraryBinding();
  CZylarApp app;
  InstallFileDialogs(app);
  InstallSettingsSheet(app);
  CDlgViewHist::InstallInMainFrame();
  InstallProcessingDialogs();
  if (!app.InitInstance(args)) return app.ExitInstance();
  // ZYLAR_EXIT_AFTER_MS lets the start-up test close the program the way a
  // user does, through the main window's close.
  if (const char* ms = std::getenv("ZYLAR_EXIT_AFTER_MS")) {
    QTimer::singleShot(std::atoi(ms), qapp.get(), [&app] {
      if (CMainFrame* frame = app.MainFrame()) frame->close();
      QCoreApplication::quit();
    });
  }
  const int code = qapp->exec();
  const int exitCode = app.ExitInstance();
  return code != 0 ? code : exitCode;
}
