#pragma once

// CZylarDoc: the image document. Every image window shows one, and each owns
// at most one image of the engine (an ImageHandle) with what its windows need
// to show it: the display bitmap the engine rendered, the screen-stretch
// records, the histogram picture of the Screen Stretch window, the
// single-level undo state, the remembered file format and the contrast ratio.
//
// A document is made by the program's one document template under the
// pending new-document request (SetNewDocumentMode): a blank image, a copy of
// a region of another document, an adopted engine image or a blank camera
// frame; or it reads a file. Every change of its image ends in one call,
// ImageChanged, which re-stretches and re-renders the display, measures the
// contrast, refreshes the views and the preview, sets the modified flag,
// writes the HISTORY text and moves the undo state on.
//
// The engine's pixels live in the image's slot; nothing here keeps a pixel
// pointer across calls. A document may hold no image (a failed creation, the
// preview's empty document, an adopted null image): then no update reaches
// the engine. User-interface thread only.

#include <QImage>
#include <array>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Seams.h"
#include "engine/Histogram.h"
#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"
#include "framework/DocView.h"
#include "framework/Gdi.h"

class CZylarDoc;

// The remembered file format of a document: the format and sample type of
// its last open or save, and the per-format option and auto stretch of its
// last save.
struct DocumentFileFormat {
  int formatKnown = 0;   // format and sampleType hold a remembered choice
  int format = 0;        // ImageFileFormat
  int sampleType = 0;
  int optionKnown = 0;   // formatOption and autoStretch hold a remembered choice
  int formatOption = 0;  // the save record's choice for the format (formatChoices[format])
  int autoStretch = 0;
};

// The attributes a document had when its undo copy was taken.
struct UndoSnapshot {
  int valid = 0;
  int width = 0;
  int height = 0;
  int modified = 0;
  int colour = 0;
  int fromFile = 0;
  zylar::fw::CPoint currentPoint{0, 0};
  float zoom = 100.0f;
  int calibrated = 0;
};

// The pending new-document request that CZylarDoc::OnNewDocument reads. The
// mode itself is the application's (GetNewDocumentMode, app/ZylarApp.h):
// 0 ask with the New Image dialog, 1 a blank 256 x 256 mono image (the
// resting value), 3 a copy of a region of the source document (the whole
// image without a region), 4 adopt an engine image of the given size and
// colour, 5 and 6 a blank camera frame, mono or colour, of the main frame's
// camera frame size. 2 is not used; any other value acts as 1.
struct NewDocumentRequest {
  CZylarDoc* source = nullptr;
  std::optional<ImageRect> region;
  ImageHandle image = nullptr;
  int width = INT_MAX;
  int height = INT_MAX;
  int colour = -1;
};
const NewDocumentRequest& PendingNewDocument();
// mode -1 stores 1, any other value is stored; a non-null source stores the
// source and the region (copied; null for none); unless width and height are
// both INT_MAX the adopted image, width, height and colour are stored.
void SetNewDocumentMode(int mode, CZylarDoc* source, const ImageRect* region, ImageHandle image, int width,
                        int height, int colour);
// Back to the resting request (mode 1, no source, no region, no adopted
// image), after every creation.
void ResetNewDocumentMode();

class CZylarDoc : public zylar::fw::CDocument, public ImageDocumentSeam {
 public:
  CZylarDoc();
  ~CZylarDoc() override;
  CZylarDoc(const CZylarDoc&) = delete;
  CZylarDoc& operator=(const CZylarDoc&) = delete;

  // ---- the document's data (other modules read and set these) ----
  ImageHandle image = nullptr;          // null when creation or opening failed and after close
  std::uint8_t* displayBits = nullptr;  // rows of the display bitmap inside the engine's slot, or null
  BitmapInfo* displayInfo = nullptr;    // its header and palette inside the slot, or null
  int displayBytes = 0;                 // stride x rows
  int fullRender = 1;                   // 0 while the Screen Stretch window drags a level
  ThumbnailPreview* preview = nullptr;  // the processing dialogs' preview attached to this document
  int isPreviewScratch = 0;             // the preview's own scratch document
  int width = 0;
  int height = 0;
  int colour = 0;    // 0 mono, 1 colour
  int fromFile = 0;  // read from or written to a file
  zylar::fw::CPoint currentPoint{0, 0};
  float zoom = 100.0f;  // percent
  zylar::fw::CPoint cameraSubframe{0, 0};
  std::uint8_t cameraBinning[2] = {0, 0};  // (0, 0): no camera frame
  int calibrated = 0;
  // FLT_MAX: none measured. A document without a view measures when the
  // value is first asked for (ContrastValue) instead of at each update.
  mutable float contrast = FLT_MAX;
  std::uint8_t automationReleased = 0;
  std::string writtenPath;  // the file the last save wrote; emptied after use
  UndoSnapshot undoSnapshot;
  DocumentFileFormat fileFormat;
  ScreenStretchState stretch{};
  ScreenStretchState savedManualStretch{};
  QImage histogramPicture;  // the Screen Stretch window's 176 x 80 picture; null when not built
  int undoState = 0;        // 0 none, 1 Undo available, 2 Redo available
  int undoPending = 0;      // an undo copy was taken and its step has not ended
  std::string undoText;     // the undo step's name in the Edit menu
  std::uint8_t rawColorFrame = 0;
  int headerFirstLine = 0;  // the FITS Header window's first visible line

  // ---- framework overrides ----
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::string& path) override;
  // path empty: Save As (the dialog is always shown). replace: the document
  // takes the written name as its path.
  bool DoSave(const std::string& path, bool replace = true) override;
  bool OnSaveDocument(const std::string& path) override;
  void OnCloseDocument() override;
  bool SaveModified() override;
  // The last automation reference released: unless the program may exit,
  // the document gives up its automation lock; it stays open.
  void OnFinalRelease();

  // ---- ImageDocumentSeam ----
  int ImageWidth() const override { return width; }
  int ImageHeight() const override { return height; }
  float ContrastValue() const override;
  // The update after every change of the image. kind (ImageChangeKind):
  // 0..7 combine 1 keep the screen stretch, 2 neither measure nor update the
  // views, 4 leave the modified flag; 8 only sets the modified flag, 9
  // nothing, 10 as 0; others nothing. undoMode (UndoMode): 0 undo untouched,
  // 1 a change that cannot be undone, 2 an undoable step whose text also
  // becomes HISTORY, 3 an undoable step, 4 the step failed after its undo
  // copy was taken. historyId: string id of the step's name, 0 for none.
  void ImageChanged(int kind, int undoMode, int historyId, bool sizeChanged) override;
  // Puts the program under user control and gives up the document's
  // automation lock.
  void TakeUserControl() override;

  // ---- creation helpers ----
  // A frameless copy of rect of this document (the whole image for null).
  CZylarDoc* NewDocumentFromRegion(const ImageRect* rect);
  // A new frame and view for this document; a path becomes its path name
  // (kept off the recent-file list). Returns the first view, or null.
  zylar::fw::CView* OpenInNewFrame(const std::string& path);
  void SetDocumentSize(int newWidth, int newHeight);
  // Titles a copy of source: "Copy of X", "Copy 2 of X", ... after the
  // highest copy number of X among the other open documents.
  void NameAsCopy(const CZylarDoc* source);

  // ---- names ----
  // "Thumbnail_Image" for the preview's scratch document, else the file
  // name with extension of the path (of the title without a path);
  // "Unknown_Image" when that is empty.
  std::string GetImageName() const;
  std::string GetFileBaseName() const;
  std::string GetFileExtension() const;
  zylar::fw::CView* GetFirstView() const;

  // ---- attributes ----
  void CopyAttributes(const CZylarDoc* source, bool keepSize);
  void CopyStretchState(const CZylarDoc* source, bool skipCurrent);
  bool CompareStretchState(const CZylarDoc* other, bool currentOnly) const;
  // kind 0 after an open, 3 after a save; other kinds do nothing.
  void TakeFileFormat(int kind, const FileOptions& options);
  // The remembered format and sample type into options, and the remembered
  // choice of that format and the auto stretch.
  void PutFileFormat(FileOptions& options) const;
  void ResetFileFormat();
  bool AttachThumbnail(ThumbnailPreview* window);
  bool DetachThumbnail(ThumbnailPreview* window);
  void SetRawColorFrame(bool flag) { rawColorFrame = flag ? 1 : 0; }
  void FreeHistogramBitmap() { histogramPicture = QImage(); }

  // ---- colour ----
  // Converts between mono (0) and colour (1) in place: mono to colour gives
  // three equal planes, colour to mono the mean of the three. False, with
  // the image as it was and the failure shown, when it could not.
  bool SetColor(int newColour);
  // A mono raw one-shot-colour frame becomes colour through the camera
  // library's colour synthesis (zylar::engine::DoColorSynthesis). False when
  // the image is already colour, no synthesis is bound, or the planes cannot
  // be had (then the image stays mono and "Out of memory" is shown).
  bool SynthesizeColor();
  // Refills the document from the camera (role, frame size, plane kind).
  // libraryWidth and libraryHeight (when given) are the library's own frame
  // size, which may be smaller than the frame size (IPR_ImageFromCamera).
  void ReloadCameraImage(int cameraRole, int frameWidth, int frameHeight, int planeKind, int libraryWidth = 0,
                         int libraryHeight = 0);

  // ---- update, undo, history ----
  void BuildDisplayBitmap();
  void SaveUndo();
  // Flip (flags 1, rows) or Mirror (flags 2, columns) with its undo step
  // named nameId; the current point follows. Engine result.
  ImageStatus FlipImage(int flags, int nameId);
  // Resamples the image so that its pixels become square; a beep for square
  // or unknown pixels. Engine result (1 when nothing was done).
  ImageStatus MakePixelsSquare();
  // The pixel at (x, y): value (the mean of a colour pixel's three) and, for
  // colour, rgb; FLT_MAX in value and rgb[0] outside the image.
  void GetPixelValue(int x, int y, float* value, float rgb[3]) const;
  // Observation time (days since 1970-01-01 0h) and exposure (seconds) from
  // the image's keywords: bit 1 date, bit 2 time, bit 4 exposure found; 0
  // without a keyword store.
  int GetExposureTiming(double* date, float* exposure) const;
  // Calibrates the image with the master frames (building them first when
  // there are none); with undo as an Edit-menu step. Result of the check or
  // of the engine.
  int CalibrateImage(bool withUndo);
  // 1 check only, 2 check and set up when needed, 3 build the masters
  // silently when there are none: 1 when calibration may go ahead.
  int CheckCalibrationSetup(int type);
  // Command 32927: the Combine Color dialog (when one is registered) over
  // this document, run with the remembered channel choices; each alignment
  // it asks for goes to CMainFrame::StartCombine (mode 1) and the dialog
  // comes back. Without an open mono image document only a warning (62295).
  void OnCombineColor();
  // A colour (mono) image, or the error naming this document and false.
  bool RequireColorImage();
  bool RequireMonoImage();
  void SaveUndoFrom(ImageHandle source);
  bool HasUndo() const { return undoPending != 0; }
  void ClearUndoState() { undoPending = 0; }
  void DiscardUndo();
  // 1 Undo, 2 Redo.
  void UndoRedo(int which);
  void SwapUndo(int kind);
  void UpdateUndoState(int undoMode, const std::string& text);
  // Removes the guide lines (tags 1 to 4) from the first view holding
  // shapes; only null is asked of the document.
  void SetOverlayLines(const void* lines);
  void AddHistory(const std::string& text);
  void AddHistoryId(int stringId);
  // The contrast ratio of the disc of radius r around (x, y); FLT_MAX
  // without an image or when none can be measured.
  float CalcContrastRatio(float x, float y, float r) const;

 private:
  void BindCommands();
  void BindImageCommands();
  bool HasImage() const;
  void ReportError(int code, int location) const;
  void FreeLeftImage(ImageHandle left) const;
  bool NewBlankImage(int newWidth, int newHeight, int newColour);
  void RefreshAllViews();
  void MeasureContrast() const;
  void ShowInHeaderWindow();
  void TakeUndoSnapshot();
  void SwapWithSnapshot();
  void UpdateUndoMenu(zylar::fw::CmdUI& ui, int which);
  void TakeUndoCopy(ImageHandle source);
  void ReleaseAutomationLock();
  void CloseFromCommand();

  std::uint64_t m_serial;
  bool m_holdsAutomationLock = false;
  // An update of a document without a view left its contrast to be measured.
  mutable bool m_contrastPending = false;
};

// The Combine Color dialog's channel choices between its runs: Luminance,
// Red, Green, Blue (null: none). Handles only; they may name closed images.
std::array<ImageHandle, 4>& CombineColorChannels();

// The open CZylarDoc whose image is h, or null.
CZylarDoc* FindDocumentByImage(ImageHandle h);
// Its GetImageName, or "Unknown_Image"; the shell's error reports name
// images through it.
std::string GetImageNameOfHandle(ImageHandle h);
// Whether document is one of the template's open documents.
bool DocumentExists(const zylar::fw::CDocument* document);
// CDocument of the program's template, in template order, that are image
// documents.
std::vector<CZylarDoc*> OpenImageDocuments();
// Valid undo step names: not empty, no space or '-' at either end, only
// letters A-Z a-z, digits, spaces, '-' and the degree sign (U+00B0), one to
// four spaces.
bool IsValidUndoText(const std::string& text);

// Adds the program's version line ("Zylar QX Parvo 2.00") to the header's
// SWMODIFY unless its last line already is that text. The document's
// history lines and the batch commands stamp images through it.
void StampSoftwareModified(CFitsHeader* header);

// The automation locks the open documents hold on the program.
int AutomationLockCount();

// Installs the image documents into the program: the template's document
// factory (with the framework's child frame and view until the image view and
// its frame take their places) and the shell's image-name lookup.
void RegisterDocumentClasses();
