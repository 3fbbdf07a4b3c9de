// The Batch Process dialog's side of its outside peers.
//
//   batch_peer_tool OUT SIZEFORMAT COMMANDS FILE...
//     Runs the Batch Process dialog on the FITS files: COMMANDS is a comma
//     list of command indices (at most six), SIZEFORMAT 0 (16-bit integer)
//     or 1 (IEEE float); the outputs go to the folder OUT. Exit code 0 when
//     every file was processed and written.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/FileChooser.h"
#include "engine/ImageStore.h"
#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "processing/DlgFileBatchConv.h"
#include "shell/Settings.h"

namespace {

void Store(const std::string& name, const std::string& text) {
  zylar::fw::WriteProfileValue(zylar::fw::DialogValueName(CDlgFileBatchConv::kDialogId, name), text);
}

int Run(const std::string& out, const std::string& sizeFormat, const std::string& commands,
        const std::vector<std::string>& files) {
  Store("BatchDestinationPath", out);
  Store("PixelFormat", sizeFormat);
  Store("BatchDisposeExisting", "1");
  std::stringstream list(commands);
  std::string item;
  for (int i = 0; i < 6; ++i)
    Store(zylar::fw::FormatPrintf("ProcessingCommand%d", i), std::getline(list, item, ',') ? item : "0");
  TheFileOptions().open.format = 0;
  CDlgFileBatchConv dialog;
  if (!dialog.Create()) return 3;
  dialog.AddFiles(files);
  dialog.Click(zylar::fw::IDOK);
  const int left = dialog.List()->count();
  for (int i = 0; i < left; ++i) std::fprintf(stderr, "not processed: %s (%d)\n", dialog.List()->ItemAt(i)->key.c_str(),
                                              dialog.FailureIdAt(i));
  return left == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s OUT SIZEFORMAT COMMANDS FILE...\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  // The settings table with its defaults, as the program starts it.
  InitSettingDefaults(ScreenMetrics{});
  IPR_Startup();
  const int rc = Run(argv[1], argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  IPR_Shutdown();
  return rc;
}
