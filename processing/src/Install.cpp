/*
 * Connects command ids to processing dialogs, so that the registry can run a dialog for a document
 * through a plain function pointer.
 */
#include "processing/Install.h"

#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "processing/DlgColoBalance.h"
#include "processing/DlgColoMX5.h"
#include "processing/DlgEditCrop.h"
#include "processing/DlgFilterUnsharp.h"
#include "processing/DlgProcStretch.h"

namespace {

template <typename Dialog>
int RunOn(CZylarDoc* document) {
  Dialog dialog;
  // Set between construction and DoModal, because the dialog's set-up already reads it. The dialog
  // lives on the stack and is gone when its result is returned.
  dialog.m_pDocument = document;
  return dialog.DoModal();
}

}  // namespace

void InstallProcessingDialogs() {
  namespace cmd = zylar::app::cmd;
  TheProcessingRegistry().RegisterDialog(cmd::kCrop, &RunOn<CDlgEditCrop>);
  TheProcessingRegistry().RegisterDialog(cmd::kStretch, &RunOn<CDlgProcStretch>);
  TheProcessingRegistry().RegisterDialog(cmd::kFilter, &RunOn<CDlgFilterUnsharp>);
  TheProcessingRegistry().RegisterDialog(cmd::kColorBalance, &RunOn<CDlgColoBalance>);
  TheProcessingRegistry().RegisterDialog(cmd::kConvertRawToColor, &RunOn<CDlgColoMX5>);
}
