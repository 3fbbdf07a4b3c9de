#pragma once

// The align-and-combine core: the records of one align dialog, the rules on
// them (usability, the reference, validation, the status and info texts) and
// the run that aligns every usable image to the reference and stacks it into
// the working image (Sum, Average, Median, Sigma-Clip) or writes the aligned
// pixels back into the open images, with the exposure and time keywords of a
// combined result.
//
// The align dialog is this core with a window; without one, a caller sets
// the records and the bound values, then calls ValidateInput and Process on
// a hidden working document, and SetResultTimeKeys on the result. The pixel
// work is the engine's (shift, two-star transform, centroid, canvas resize,
// the median spool, the combine engine); the planetary disc alignment is
// CAutoAlignC. No temporary file outlives a run.
//
// User-interface thread only. Messages go through the program's message
// sink; every run shows the wait cursor and masks floating-point exceptions.

#include <cfloat>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ImageStore.h"
#include "combine/AlignImageRecord.h"
#include "combine/AutoAlign.h"
#include "combine/SigmaClipConfig.h"

class CZylarDoc;
class CFitsHeader;

// Align modes: the list index of the dialog's "Align Mode".
enum AlignMode : int {
  kAlignNone = 0,
  kAlignOneStar = 1,
  kAlignTwoStars = 2,
  kAlignPlanetary = 3,
  kAlignOverlay = 4,
};

// Output methods: the list index of the dialog's output list.
enum OutputMethod : int {
  kOutputSum = 0,
  kOutputAverage = 1,
  kOutputMedian = 2,
  kOutputSigmaClip = 3,
};

// The output method's name as the status text holds it after a combine.
const char* OutputMethodName(int method);

// The result of the last Process of any align dialog (0 at start).
extern int LastRunOk;

class AlignCombineRun {
 public:
  // The accumulators of one combine run, read by SetResultTimeKeys.
  struct RunState {
    std::int64_t FrameTotal = 0;        // Frames of the stacked images (never overflows)
    float ExposureTotal = 0;            // weighted exposures; FLT_MAX once one is missing
    double MidTimeSum = 0;              // mid-exposure times in days; DBL_MAX once one is missing;
                                        // after the loop their mean, or 0
    double EarliestStart = DBL_MAX;     // earliest StartDate (DBL_MAX: none)
    std::int32_t EarliestDecimals = 0;  // DateDecimals of that image
    std::int32_t MinDecimals = INT_MAX; // smallest DateDecimals of the stacked images
    std::int32_t LeftOut = 0;           // planetary frames without a disc, left out
  };

  explicit AlignCombineRun(int imageCount);
  virtual ~AlignCombineRun();
  AlignCombineRun(const AlignCombineRun&) = delete;
  AlignCombineRun& operator=(const AlignCombineRun&) = delete;

  // ---- records and rules ----
  bool IsValidIndex(int i) const { return i >= 0 && i < ImageCount && i < static_cast<int>(Records.size()); }
  bool IsAvailable(int i) const { return IsValidIndex(i) && !Records[i].Unavailable; }
  void SetAvailable(int i, bool opened);
  // Included and available, with the marks the mode needs (star 1 in mode
  // 1, both stars in mode 2, no angle without a rotation point in mode 4);
  // always true for a mode outside 0-4.
  bool IsUsable(int mode, int i) const;
  // 0 in mode 4 without a reference; else the usable records.
  int CountUsable(int mode) const;
  bool HasReference() const { return IsValidIndex(ReferenceIndex); }
  bool NeedsReference();
  // A run without a reference takes the first included record.
  void EnsureReference();
  std::string GetRecordName(int i) const;
  std::string GetChannelLabel(int i) const;
  void UpdateStatusText();
  void UpdateImageInfo();
  // Makes the sigma-clip settings on first need.
  bool EnsureSigmaConfig();

  // Checks before a run; a failure is shown as a warning box and gives
  // false. preview: the dialog's own call rather than OK's.
  bool ValidateInput(int preview);
  // The run: preview 0 is OK's run, 1 the dialog's own (the overlay and
  // "Overlay All Images"). Returns whether it succeeded; a failure's message
  // is shown (preview) or left in ErrorText (OK).
  bool Process(ImageHandle image, int preview);

  // ---- the run ----
  bool CombineImages(ImageHandle working, int mode, int smooth);
  bool AlignAllImages(int mode, int smooth);
  bool OverlayPreview(ImageHandle working, int reference, int current, int smooth);
  bool AlignOneImage(int mode, int smooth, int i, float* p0, float* p1, float* p2, const float* referencePlane,
                     int width, int height, CZylarDoc* doc);
  // The rotation point, a second source point, and their two targets.
  void OverlayPoints(int width, int i, float points[8]) const;
  // SNAPSHOT, EXPTIME, EXPOSURE, MIDPOINT, DATE-OBS and TIME-OBS of a
  // combined result from the last run.
  void SetResultTimeKeys(ImageHandle result) const;
  // "%04d-%02d-%02dT%02d:%02d:%06.3f" of day number d (days since 1970),
  // with decimals (0-3) digits of the seconds kept; the seconds are cut, not
  // rounded, and never print as 60.
  static std::string FormatFitsDateTime(int decimals, double d);
  // Closes a document (hidden or framed) and frees its image; null: nothing.
  static void ReleaseDocument(CZylarDoc* doc);

  // ---- records and state ----
  std::int32_t ImageCount = 0;
  std::vector<AlignImageRecord> Records;
  std::int32_t CurrentIndex = 0;
  std::int32_t ReferenceIndex = INT_MAX;
  std::int32_t Combining = 0;
  std::int32_t ChannelKind = 0;        // 0 plain, 1 red green blue, 2 luminance red green blue
  std::uint8_t* HadUndo = nullptr;     // one byte per record (channel lists), owned by the caller
  std::string CombinedName;
  std::int32_t ResultStretchMode = 1;
  std::int32_t StatusCode = 1;         // status of the step that made the last run fail; 1 none
  std::string ErrorText;
  std::int32_t OverlayPreviewing = 0;
  float ReferenceStars[2][2] = {{0, 0}, {0, 0}};
  std::unique_ptr<CDlgUtilSigmaClipConfig> SigmaConfig;
  std::unique_ptr<CAutoAlignC> AutoAligner;
  CZylarDoc* TempDocument = nullptr;
  RunState State;

  // ---- bound control values ----
  std::int32_t AutoNext = 1;
  std::int32_t UseCentroid = 1;
  std::int32_t AlignModeIndex = -1;
  std::string InfoText;
  std::string RotationText;
  std::string StatusText;
  float IncPix = 1.0f;
  std::int32_t SetAsReference = 0;
  std::int32_t StarRadio = -1;         // 0 Star 1, 1 Star 2, -1 none
  std::int32_t OverlayAllRadio = -1;   // 0 on, -1 off
  std::int32_t RejectRadio = -1;       // 0 on, -1 off
  std::int32_t Normalize = 0;
  std::int32_t OutputModeIndex = -1;
  std::int32_t NormVisible = 1;

  // The document the working image belongs to (the window's base keeps it).
  virtual CZylarDoc* WorkingDocument() const { return m_workingDocument; }
  void SetWorkingDocument(CZylarDoc* doc) { m_workingDocument = doc; }

 protected:
  // The window takes its controls' values into the members, and shows them.
  virtual void TakeControlValues() {}
  virtual void RefreshControls() {}
  // The working document shows the working image again.
  virtual void RedisplayWorking();
  // A file entry opened as a hidden document (silent); null when it cannot be.
  virtual CZylarDoc* OpenFileDocument(const std::string& path);

 private:
  // The image of record i with its document: an open image's own, or the
  // file's hidden document, also given in *hidden for the caller to release.
  // False, with the record unavailable and StatusCode -698, when the file
  // cannot be opened.
  bool OpenRecordImage(int i, ImageHandle* image, CZylarDoc** doc, CZylarDoc** hidden);
  void ReadRecordTime(int i, CZylarDoc* doc);
  void AddRecordKeywords(int i, int method);
  bool Fail(int code);
  void ShowLeftOutFrames() const;
  std::string FailureMessage() const;

  CZylarDoc* m_workingDocument = nullptr;
  int m_stepStatus = 1;             // status of the failing step when StatusCode stays 1
  bool m_referenceStarsValid = false;  // ReferenceStars were measured by this run
  bool m_lastLeftOut = false;          // AlignOneImage found no disc: the frame is left out
};
