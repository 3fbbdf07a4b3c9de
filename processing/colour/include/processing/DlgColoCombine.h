#pragma once

// CDlgColoCombine: the Combine Color dialog (template 284). Makes one colour
// image from three monochrome channel images (red, green, blue: mode RGB) or
// four (with a luminance whose lightness replaces the colour result's: mode
// LRGB), with offsets from the channels' backgrounds, three scale factors
// and the live preview. It leaves its sources as they are (apart from the
// alignment it can ask for) and writes the result into a document of its
// own: a hidden 16 x 16 scratch document that is the preview's target, shown
// during a full-screen preview and handed over as a new document at OK.
//
// In LRGB, channels taken at a coarser binning (XBINNING / YBINNING) than
// the finest among them are resampled to it; the copies are cached per
// channel while the channel keeps its image and the finest binning stays.
//
// The document's command (CZylarDoc::OnCombineColor) drives it through
// CombineColorDialog: the remembered channels before each showing, and
// "Align Images..." ends a showing so that the command aligns the channel
// images and shows the dialog again. Settings under "D284_%s".
// User-interface thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/ProcessingRegistry.h"
#include "docview/Documents.h"
#include "processing/DlgTemplate.h"

class CDlgColoCombine : public CDlgTemplate, public CombineColorDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 284;
  static constexpr int kUndoNameId = 61308;       // "Color Combine"
  static constexpr int kMissingChannel = 61322;   // "All files must be selected before processing"
  static constexpr int kResizingStatus = 62308;   // "Please wait: resizing images to uniform binning"
  static constexpr int kIdleStatus = 57345;       // "For Help, press F1"
  static constexpr int kUnknownFilter = 28679;    // "(unknown)"
  static constexpr int kUnknownImage = 28708;     // "Unknown_Image"
  // controls
  static constexpr int kLumLabel = 1680, kRedLabel = 1677, kGreenLabel = 1678, kBlueLabel = 1679;
  static constexpr int kLumList = 1656, kRedList = 1657, kGreenList = 1658, kBlueList = 1659;
  static constexpr int kAlignButton = 1538;
  static constexpr int kModeRgb = 2238, kModeLrgb = 2239;
  static constexpr int kColourSpaceList = 2352;
  static constexpr int kAutoEqualize = 1688;
  static constexpr int kRedScale = 1668, kGreenScale = 1672, kBlueScale = 1676;
  static constexpr int kResetButton = 1523;
  static constexpr float kScaleLimit = 3.4028235e38f;

  explicit CDlgColoCombine(QWidget* parent = nullptr);
  ~CDlgColoCombine() override;

  // ---- CombineColorDialog ----
  std::array<ImageHandle, 4>& Channels() override { return m_hChannel; }
  int ColourSpace() const override { return m_nMode; }
  bool AlignmentRequested() const override { return m_bAlignRequested != 0; }
  void ClearAlignmentRequest() override { m_bAlignRequested = 0; }
  void SetTargetDocument(CZylarDoc* target) override { m_pDocument = target; }
  void SetOperateOnDocument(int operate) override { m_bMakeUndo = operate; }
  void SetToolLockType(int type) override { m_nLockType = type; }
  int DoModal() override { return CDlgTemplate::DoModal(); }

  // ---- CDlgTemplate ----
  // No image: a full-screen preview ended. Region preview: the preview's
  // region copy becomes the combine of the channels' same region. Otherwise
  // the whole combine into the scratch document (handed over unless this is
  // a full-screen preview).
  bool RunProcess(ImageHandle image, bool regionPreview, bool fullScreenPreview) override;
  bool Process(ImageHandle, bool) override { return false; }
  // Unless the dialog reopens after an alignment: the six settings, and the
  // current document becomes the starting document. Then the controls and
  // the channel lists.
  void LoadSettings() override;
  void SaveSettings() override;
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return m_strError; }
  int GetUndoNameId() override { return kUndoNameId; }
  void OnActiveViewChanged(CZylarDoc* document, CZylarView* view) override;
  bool AcceptImage(ImageHandle) override { return true; }

  // ---- the steps (tests call them) ----
  void FillChannelLists();
  // The sibling documents named like the current one with another channel
  // letter; true when found (preferred updated).
  bool PickChannelsByName(std::array<ImageHandle, 4>& preferred) const;
  // By the pick list's FILTER keywords and the names' common start; true
  // when at least two channels got a candidate (preferred replaced).
  bool PickChannelsByFilter(std::array<ImageHandle, 4>& preferred) const;
  // form 1 preview, 2 final, 3 apply the copies to the channels' documents.
  bool EqualizeBinning(int form);
  void DropResampledCopy(int channel);
  void UpdateModeControls();
  // The image a channel is read from: its resampled copy, else its image.
  ImageHandle ChannelSource(int channel) const;
  // The region origin of a preview at zoom (percent; 0 counts as 100) and
  // scroll offset (pixels of the zoomed picture), truncated toward zero.
  static zylar::fw::CPoint PreviewRegionOrigin(float zoom, zylar::fw::CPoint scroll);

  // Where the combine's float buffers come from (tests inject failures);
  // null restores the plane allocator.
  using BufferSource = std::function<float*(std::size_t count)>;
  static void SetBufferSource(BufferSource source);

  // ---- members, in the order the command's description gives ----
  std::vector<ImagePick> m_picks;
  int m_nPicks = 0;
  std::array<ImageHandle, 4> m_hChannel{};    // luminance, red, green, blue
  std::array<ImageHandle, 4> m_hResampled{};  // the channels' resampled copies
  // The finest binning a copy was made for: X in the high half, Y in the low
  // (64 bits, so that binning values from files cannot overflow it); 0 none.
  std::array<std::uint64_t, 4> m_key{};
  std::array<int, 4> m_nSelection{-1, -1, -1, -1};
  int m_bAlignRequested = 0;
  float m_fBlue = 1.0f;
  int m_nMode = 0;  // 0 RGB, 1 LRGB
  float m_fRed = 1.0f;
  float m_fGreen = 1.0f;
  int m_bAutoEqualize = 1;
  int m_nColourSpace = 0;  // 0 CIE L*a*b, 1 RGB
  std::string m_strError;
  CZylarDoc* m_pStartDocument = nullptr;
  CZylarDoc* m_pScratchDocument = nullptr;

 protected:
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
  void OnCancel() override;
  void OnDestroy() override;

 private:
  void OnModeChanged();
  void OnChannelSelected(int channel);
  void OnAlignImages();
  void OnReset();
  void OnScaleChanged(int editId);
  void RefreshPreview();
  void ShowSourceDocument(CZylarDoc* document);
  CZylarDoc* ReferenceDocument() const;
  bool RunRegion(ImageHandle region);
  bool RunWhole(bool fullScreenPreview);
  bool MakeResult(ImageHandle result, bool fullScreenPreview);
  // The combine of planes (width x height) into out's three colour planes.
  bool CombineInto(const float* const planes[4], int width, int height, ImageSlot* out, float* intensity) const;
  bool m_bExchanging = false;
  bool m_bShowing = false;
};

// Registers the dialog for the document's Combine Color command.
void InstallCombineColor();
