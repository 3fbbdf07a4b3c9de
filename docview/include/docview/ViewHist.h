#pragma once

// CDlgViewHist: the Screen Stretch window's side of every document update.
// The document's update re-stretches through these operations whether the
// window is shown or not; with the window hidden (or not built) each step
// ends after the engine's screen stretch and the check of the record.
// User-interface thread only.

class CZylarDoc;

class CDlgViewHist {
 public:
  // Screen-stretch operations of the engine (ScreenStretchOp) and 7, this
  // window's own code for showing the record without an engine call.
  static constexpr int kShowOnly = 7;

  // Runs operation on the document's stretch record: the engine's screen
  // stretch (a failure is reported as a document error at location 20), the
  // levels rounded to 5 significant digits; an invalid record after it gives
  // the warning beep. The rest of the step (controls, markers, the render of
  // a chosen preset) is the shown window's, for the document it follows.
  static void ApplyStretch(int operation, CZylarDoc* document);
  // Operation 1 (the image's preset after new pixels) when the record is valid.
  static void RestretchDocument(CZylarDoc* document);
  // Operation 0 (initialise the record) when it is not valid.
  static void EnsureStretchState(CZylarDoc* document);
  // EnsureStretchState; while the window is shown its histogram picture is
  // built again.
  static void RefreshHistogram(CZylarDoc* document);
};
