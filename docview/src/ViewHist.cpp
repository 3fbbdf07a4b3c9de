#include "docview/ViewHist.h"

#include "docview/DocViewIds.h"
#include "docview/ZylarDoc.h"
#include "engine/Histogram.h"
#include "framework/WindowUtils.h"
#include "shell/ErrorReport.h"

using namespace zylar::docview;

void CDlgViewHist::ApplyStretch(int operation, CZylarDoc* document) {
  if (!document || !document->image || !IPR_FindImageSlot(document->image)) return;
  ScreenStretchState& st = document->stretch;
  if (operation != kShowOnly) {
    const ImageStatus code = IPR_ScreenStretch(document->image, operation, &st);
    if (code != IPR_OK) {
      ReportDocumentError(code, location::kScreenStretch, document->GetImageName());
      return;
    }
    st.low = zylar::fw::RoundSignificant(st.low, 5);
    st.high = zylar::fw::RoundSignificant(st.high, 5);
  }
  if (!st.valid) {
    WarningBeep();
    return;
  }
  // The shown window follows one document and takes the steps after this
  // for it (its controls, markers and the render of a chosen preset); with
  // no window shown and followed, the step ends here.
}

void CDlgViewHist::RestretchDocument(CZylarDoc* document) {
  if (document && document->stretch.valid) ApplyStretch(kStretchOpRefresh, document);
}

void CDlgViewHist::EnsureStretchState(CZylarDoc* document) {
  if (document && !document->stretch.valid) ApplyStretch(kStretchOpInit, document);
}

void CDlgViewHist::RefreshHistogram(CZylarDoc* document) {
  EnsureStretchState(document);
  // The histogram picture belongs to the shown window, which builds it.
}
