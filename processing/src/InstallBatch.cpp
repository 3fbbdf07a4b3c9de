/*
 * Registers the calibration set-up dialog and the batch dialog, which opens without using the
 * document it is given.
 */
#include "app/AppIds.h"
#include "app/CalibrationSetup.h"
#include "app/ProcessingRegistry.h"
#include "framework/DialogItems.h"
#include "processing/DlgFileBatchConv.h"
#include "processing/DlgProcCalSetupPv.h"
#include "processing/Install.h"

void InstallBatchDialogs() {
  TheProcessingRegistry().RegisterCalibrationSetup([](CalibrationSetup& setup) {
    CDlgProcCalSetupPv dialog(setup, zylar::fw::GetMainWindow());
    // Any result but IDOK leaves the caller's setup untouched; it is replaced only after OK.
    if (dialog.DoModal() != zylar::fw::IDOK) return false;
    setup = dialog.Setup();
    return true;
  });
  TheProcessingRegistry().RegisterDialog(zylar::app::cmd::kBatchProcess, [](CZylarDoc*) {
    CDlgFileBatchConv dialog;
    return dialog.DoModal();
  });
}
