#include "processing/Install.h"

#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "processing/DlgEditCrop.h"

namespace {

template <typename Dialog>
int RunOn(CZylarDoc* document) {
  Dialog dialog;
  dialog.m_pDocument = document;
  return dialog.DoModal();
}

}  // namespace

void InstallProcessingDialogs() {
  namespace cmd = zylar::app::cmd;
  TheProcessingRegistry().RegisterDialog(cmd::kCrop, &RunOn<CDlgEditCrop>);
}
