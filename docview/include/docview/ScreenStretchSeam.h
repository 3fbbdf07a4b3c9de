#pragma once

// The Screen Stretch window as the image views reach it (CDlgViewHist, the
// main frame's Screen Stretch window, implements it beside its QWidget).
// User-interface thread only.

class CZylarDoc;

class ScreenStretchSeam {
 public:
  virtual ~ScreenStretchSeam() = default;
  // Follows document (null: none); keepPicture keeps the histogram picture.
  virtual void SetDocument(CZylarDoc* document, bool keepPicture) = 0;
  // The view has drawn: the next quick-stretch step may be applied.
  virtual void ClearPaintPending() = 0;
  // A quick-stretch drag in an image view at client point (x, y): begin at
  // its button-down, end at its button-up, moves in between.
  virtual void QuickStretch(int x, int y, bool begin, bool end) = 0;
};
