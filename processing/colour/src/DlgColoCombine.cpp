/*
 * Runs the Combine Color dialog from the choice of channels to the finished colour document.
 * LoadSettings prepares a showing and FillChannelLists settles an image for each channel,
 * remembered or guessed from file names and filters. RunProcess then brings the binnings together,
 * checks the sources and goes either to RunRegion, which works on copied pieces for the small
 * preview, or to RunWhole and MakeResult, which fill the scratch document. Both ways meet in
 * CombineInto. The scratch document, the channel handles and the alignment flag are shared by
 * these steps, and OnDestroy and the destructor decide from them what still has to be closed.
 */
#include "processing/DlgColoCombine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "combine/CombineNames.h"
#include "docview/ZylarDoc.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "framework/DialogItems.h"
#include "framework/Services.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "processing/ColourCombinePixels.h"
#include "processing/DialogLayout.h"
#include "shell/ErrorReport.h"
#include "strings/StringTable.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;
namespace cc = zylar::colour;

namespace {

constexpr int kFilterKeyword = 44;
constexpr int kXBinningKeyword = 46;
constexpr int kYBinningKeyword = 47;
// The channel letters of the name rule.
constexpr int kLetterR = 61315, kLetterG = 61316, kLetterB = 61317, kLetterW = 61318;
constexpr int kLetterC = 61319, kLetterM = 61320, kLetterY = 61321, kLetterL = 61323;

// Indexed by channel number in the order of m_hChannel, with luminance at 0. Loops over the
// channels that start at 1 therefore leave the luminance out in RGB mode.
constexpr int kChannelLists[4] = {CDlgColoCombine::kLumList, CDlgColoCombine::kRedList,
                                  CDlgColoCombine::kGreenList, CDlgColoCombine::kBlueList};

std::string Text(int id) { return std::string(zylar::strings::Text(id)); }

// The cast is needed because toupper is undefined for negative values, which a plain char can hold
// for letters outside ASCII.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool SameLetter(char suffix, int letterId) {
  const std::string letter = Text(letterId);
  return !letter.empty() && Upper(letter[0]) == Upper(suffix);
}

CDlgColoCombine::BufferSource& TheBufferSource() {
  static CDlgColoCombine::BufferSource source;
  return source;
}

// A float buffer of the combine, zeroed, released with the object.
class Buffer {
 public:
  // A failed allocation does not throw; get() then returns null and the caller has to test it. A
  // buffer from an injected source is zeroed here and freed with IPR_FreePlane, so the source must
  // supply memory that function can release. RunRegion relies on the zeroes where a channel does
  // not cover the region.
  explicit Buffer(std::size_t count) {
    m_plane = TheBufferSource() ? TheBufferSource()(count) : IPR_AllocPlane(count, true);
    if (m_plane && TheBufferSource()) std::fill(m_plane, m_plane + count, 0.0f);
  }
  ~Buffer() { IPR_FreePlane(m_plane); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  float* get() const { return m_plane; }

 private:
  float* m_plane = nullptr;
};

// The binning keyword of an image's header as a positive count; anything
// else (absent, not a number, zero or negative) counts as absent, 0.
std::int64_t BinningOf(ImageHandle image, int keyword) {
  const ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot || !slot->header) return 0;
  int type = 0;
  KeywordValue value;
  if (!slot->header->GetValueAt(keyword, &type, &value)) return 0;
  double v = 0;
  if (type == kKeywordInteger) v = value.integer;
  else if (type == kKeywordReal) v = value.real;
  else return 0;
  // Written as a negated comparison so that NaN is rejected too. Fractions are cut off, so 2.9
  // counts as 2, and the cap on the next line comes before the cast because an oversized double
  // has no defined integer value.
  if (!(v >= 1.0)) return 0;
  return static_cast<std::int64_t>(std::min(v, static_cast<double>(INT32_MAX)));
}

CZylarDoc* DocumentOf(ImageHandle image) { return image ? FindDocumentByImage(image) : nullptr; }

QMdiSubWindow* FrameOf(const CZylarDoc* document) {
  zf::CView* view = document ? document->GetFirstView() : nullptr;
  return view ? view->GetParentFrame() : nullptr;
}

// The sizes the combine enlarged its channel images from: each image once,
// given back on every way out.
class CanvasRestorer {
 public:
  ~CanvasRestorer() { Restore(); }
  void Remember(ImageHandle image, int width, int height) { m_entries.push_back({image, width, height}); }
  bool Holds(ImageHandle image) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.image == image; });
  }
  // Goes on after a failure so that the remaining images still get their size back. The list is
  // emptied at the end, which leaves the destructor nothing to do after an explicit call. An image
  // that has gone in the meantime is passed over.
  bool Restore() {
    bool ok = true;
    for (const Entry& e : m_entries)
      if (IPR_FindImageSlot(e.image) && IPR_ResizeCanvas(e.image, e.width, e.height) != IPR_OK) ok = false;
    m_entries.clear();
    return ok;
  }

 private:
  struct Entry {
    ImageHandle image;
    int width;
    int height;
  };
  std::vector<Entry> m_entries;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the window

CDlgColoCombine::CDlgColoCombine(QWidget* parent) : CDlgTemplate(kDialogId, parent) {
  setWindowTitle(QStringLiteral("Combine Color"));
  const zf::CRect client = Units(this, 0, 0, 290, 184);
  setFixedSize(client.Width(), client.Height());
  const struct {
    int label, list;
    const char* text;
  } rows[4] = {{kLumLabel, kLumList, "Luminance"},
               {kRedLabel, kRedList, "Red"},
               {kGreenLabel, kGreenList, "Green"},
               {kBlueLabel, kBlueList, "Blue"}};
  for (int i = 0; i < 4; ++i) {
    Place(AddStatic(rows[i].label, rows[i].text), Units(this, 6, 8 + 16 * i, 44, 8));
    Place(AddComboBox(rows[i].list), Units(this, 52, 6 + 16 * i, 120, 12));
  }
  Place(AddButton(kAlignButton, "Align Images..."), Units(this, 52, 72, 64, 14));
  Place(AddCheckBox(kAutoEqualize, "Auto Equalize Background"), Units(this, 6, 92, 120, 10));

  Place(AddGroupBox(-1, "Color Space"), Units(this, 4, 106, 80, 56));
  Place(AddRadio(kModeRgb, "RGB", true), Units(this, 10, 118, 60, 10));
  Place(AddRadio(kModeLrgb, "LRGB"), Units(this, 10, 130, 60, 10));
  Place(AddComboBox(kColourSpaceList), Units(this, 10, 144, 68, 12));
  // The order of these two strings fixes the meaning of m_nColourSpace, which is exchanged as the
  // list index: 0 for CIE L*a*b, 1 for RGB. The pixel code and the saved setting use the same
  // numbers.
  AddString(kColourSpaceList, "CIE L*a*b");
  AddString(kColourSpaceList, "RGB");

  Place(AddGroupBox(-1, "Color Balance"), Units(this, 88, 106, 84, 56));
  const struct {
    int edit;
    const char* text;
  } scales[3] = {{kRedScale, "Red"}, {kGreenScale, "Green"}, {kBlueScale, "Blue"}};
  for (int i = 0; i < 3; ++i) {
    Place(AddStatic(-1, scales[i].text), Units(this, 94, 120 + 14 * i, 26, 8));
    Place(AddEdit(scales[i].edit), Units(this, 122, 118 + 14 * i, 44, 12));
  }
  Place(AddButton(kResetButton, "Reset"), Units(this, 4, 166, 40, 14));

  QWidget* place = AddStatic(kPreviewPlace, "");
  Place(place, Units(this, 178, 4, 105, 135));
  place->hide();
  Place(AddButton(kOkButton, "OK"), Units(this, 188, 166, 40, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), Units(this, 236, 166, 40, 14));
  // In a Qt dialog an auto-default button can be pressed by Enter typed in another field, which
  // would end the dialog while a scale is being edited.
  for (int id : {static_cast<int>(kOkButton), static_cast<int>(zf::IDCANCEL), kAlignButton, kResetButton})
    Item<QPushButton>(id)->setAutoDefault(false);

  OnClicked(kModeRgb, [this] { OnModeChanged(); });
  OnClicked(kModeLrgb, [this] { OnModeChanged(); });
  for (int c = 0; c < 4; ++c) OnControl(kChannelLists[c], zf::CBN_SELCHANGE, [this, c] { OnChannelSelected(c); });
  OnControl(kColourSpaceList, zf::CBN_SELCHANGE, [this] {
    UpdateData(true);
    RefreshPreview();
  });
  OnClicked(kAutoEqualize, [this] {
    UpdateData(true);
    RefreshPreview();
  });
  OnClicked(kResetButton, [this] { OnReset(); });
  for (int id : {kRedScale, kGreenScale, kBlueScale}) OnControl(id, zf::EN_CHANGE, [this, id] { OnScaleChanged(id); });
  OnClicked(kAlignButton, [this] { OnAlignImages(); });

  // The result's document: hidden, without an image until the first combine.
  m_pScratchDocument = NewDocumentFromImage(nullptr, 16, 16, 1, nullptr, false);
  if (QMdiSubWindow* frame = FrameOf(m_pScratchDocument)) frame->hide();
}

CDlgColoCombine::~CDlgColoCombine() {
  // Channels that hold the same image may share one copy. DropResampledCopy frees it with its last
  // holder, so this loop releases it once.
  for (int c = 0; c < 4; ++c) DropResampledCopy(c);
  // A scratch document that was neither handed over nor closed by the
  // window's end (the dialog was never shown after an alignment).
  if (m_pScratchDocument && DocumentExists(m_pScratchDocument)) {
    if (m_preview.m_pTargetDocument == m_pScratchDocument) m_preview.CloseTargetDocument();
    else if (zf::CDocTemplate* t = m_pScratchDocument->GetDocTemplate()) t->CloseDocument(m_pScratchDocument);
  }
  m_pScratchDocument = nullptr;
}

void CDlgColoCombine::DoDataExchange(zf::DataExchange& dx) {
  // Writing the edit fields raises their change notifications. OnScaleChanged sees this flag and
  // returns, so values set by the program are not treated as typing.
  m_bExchanging = true;
  zf::DDX_Text(dx, kBlueScale, m_fBlue);
  zf::DDX_Radio(dx, kModeRgb, m_nMode);
  zf::DDX_Text(dx, kRedScale, m_fRed);
  zf::DDX_Text(dx, kGreenScale, m_fGreen);
  zf::DDX_Check(dx, kAutoEqualize, m_bAutoEqualize);
  zf::DDX_CBIndex(dx, kColourSpaceList, m_nColourSpace);
  for (int c = 0; c < 4; ++c) zf::DDX_CBIndex(dx, kChannelLists[c], m_nSelection[static_cast<std::size_t>(c)]);
  m_bExchanging = false;
}

void CDlgColoCombine::OnCancel() {
  // A real cancel withdraws the request. OnAlignImages ends the showing with the same code but
  // calls EndDialog directly, so its request survives and the command can tell the two apart.
  m_bAlignRequested = 0;
  EndDialog(zf::IDCANCEL);
}

void CDlgColoCombine::OnDestroy() {
  // LoadSettings sets the flag, so the clean-up below runs once for each showing, and a second
  // destroy goes straight to the base class.
  if (!m_bShowing) return CDlgTemplate::OnDestroy();
  m_bShowing = false;
  if (m_bAlignRequested) {
    // The dialog will be shown again after the alignment, so the scratch document and the starting
    // document are kept and the preview is merely marked out of date.
    if (m_preview.IsCreated()) m_preview.PreviewInvalidate();
  } else {
    // The dialog's document may be the scratch document (a full-screen
    // preview showed it): the starting document comes back first.
    if (m_pStartDocument && DocumentExists(m_pStartDocument)) m_pDocument = m_pStartDocument;
    else if (m_pDocument == m_pScratchDocument) m_pDocument = nullptr;
    // The scratch document is still the preview's target, so MakeResult has not handed it over and
    // it is closed here. Clearing the pointer keeps the destructor from closing it again.
    if (m_preview.m_pTargetDocument == m_pScratchDocument && m_pScratchDocument) {
      m_preview.CloseTargetDocument();
      m_pScratchDocument = nullptr;
    } else if (m_pScratchDocument && m_preview.m_pTargetDocument != m_pScratchDocument &&
               m_preview.m_pTargetDocument == nullptr && m_bProcessed) {
      // OK kept a full-screen result: the preview let the document go.
      m_pScratchDocument = nullptr;
    }
  }
  m_picks.clear();
  m_nPicks = 0;
  CDlgTemplate::OnDestroy();
}

// ---------------------------------------------------------------------------
// Settings and controls

void CDlgColoCombine::LoadSettings() {
  // On the way back from an alignment the members still hold the user's values. Reading the
  // settings again is skipped, and so is the starting document, because m_pDocument may have
  // changed since the first showing.
  if (!m_bAlignRequested) {
    m_nMode = ReadSettingInt("Mode", 0, 1, 0);
    m_bAutoEqualize = ReadSettingInt("AutoEqu", 0, 1, 1);
    m_nColourSpace = ReadSettingInt("ColorSpace", 0, 1, 0);
    m_fRed = ReadSettingFloat("RR", 0.0f, kScaleLimit, 1.0f);
    m_fGreen = ReadSettingFloat("GG", 0.0f, kScaleLimit, 1.0f);
    m_fBlue = ReadSettingFloat("BB", 0.0f, kScaleLimit, 1.0f);
    m_pStartDocument = m_pDocument;
  }
  m_bShowing = true;
  if (m_pScratchDocument && DocumentExists(m_pScratchDocument)) {
    m_preview.m_pTargetDocument = m_pScratchDocument;
    m_preview.m_bHasTarget = 1;
  }
  // The order counts: the members go into the controls first, because UpdateModeControls reads the
  // controls back. The channel lists come last, since the document shown in the preview depends on
  // the mode.
  UpdateData(false);
  UpdateModeControls();
  FillChannelLists();
}

void CDlgColoCombine::SaveSettings() {
  WriteSettingInt("Mode", m_nMode);
  WriteSettingInt("AutoEqu", m_bAutoEqualize);
  WriteSettingInt("ColorSpace", m_nColourSpace);
  WriteSettingFloat("RR", m_fRed);
  WriteSettingFloat("GG", m_fGreen);
  WriteSettingFloat("BB", m_fBlue);
}

bool CDlgColoCombine::ValidateInput(bool quiet) {
  // The former state is put back at the end, so a quiet check inside an already quiet stretch does
  // not switch messages on again.
  const bool wasQuiet = m_bQuietErrors != 0;
  if (quiet) m_bQuietErrors = 1;
  // The chain stops at the first scale out of range, so one message appears and the
  // missing-channel test is not reached. Below, an index of 0 is a valid choice and -1 means none.
  bool ok = CheckFloatRange(m_fRed, Item<QLineEdit>(kRedScale), 0.0f, kScaleLimit) &&
            CheckFloatRange(m_fGreen, Item<QLineEdit>(kGreenScale), 0.0f, kScaleLimit) &&
            CheckFloatRange(m_fBlue, Item<QLineEdit>(kBlueScale), 0.0f, kScaleLimit);
  if (ok) {
    bool chosen = m_nSelection[cc::kRed] >= 0 && m_nSelection[cc::kGreen] >= 0 && m_nSelection[cc::kBlue] >= 0;
    if (m_nMode == 1) chosen = chosen && m_nSelection[cc::kLuminance] >= 0;
    if (!chosen) {
      ShowError(Text(kMissingChannel));
      ok = false;
    }
  }
  if (quiet) m_bQuietErrors = wasQuiet ? 1 : 0;
  return ok;
}

void CDlgColoCombine::UpdateModeControls() {
  UpdateData(true);
  const bool lrgb = m_nMode == 1;
  EnableDlgItem(kLumList, lrgb);
  EnableDlgItem(kLumLabel, lrgb);
  EnableDlgItem(kColourSpaceList, lrgb);
}

void CDlgColoCombine::OnActiveViewChanged(CZylarDoc*, CZylarView*) {
  if (CMainFrame* frame = GetMainFrame()) frame->UpdateToolbarButtons();
}

// The image whose header, attributes and view stand for the result: luminance in LRGB, red in RGB.
// The result is null when that channel is empty or its image has no document, which
// ShowSourceDocument accepts.
CZylarDoc* CDlgColoCombine::ReferenceDocument() const {
  return DocumentOf(m_hChannel[m_nMode == 1 ? cc::kLuminance : cc::kRed]);
}

void CDlgColoCombine::ShowSourceDocument(CZylarDoc* document) {
  if (!document || !HasPreview()) return;
  // Before the dialog is up the preview's first showing takes it.
  if (!m_bInitialised || !m_preview.IsCreated()) m_preview.m_pDocument = document;
  else m_preview.ShowDocument(document);
}

void CDlgColoCombine::RefreshPreview() {
  if (m_bInitialised && m_preview.IsCreated()) m_preview.PreviewRefresh();
}

void CDlgColoCombine::OnModeChanged() {
  UpdateData(true);
  UpdateModeControls();
  if (m_nMode == 1 && !m_hChannel[cc::kLuminance]) {
    // No luminance chosen: nothing to show the preview on.
  } else {
    ShowSourceDocument(ReferenceDocument());
  }
  RefreshPreview();
}

void CDlgColoCombine::OnChannelSelected(int channel) {
  const std::size_t c = static_cast<std::size_t>(channel);
  const int before = m_nSelection[c];
  UpdateData(true);
  // The list itself, even when another control holds a text that does not read.
  m_nSelection[c] = GetCurSel(kChannelLists[channel]);
  // The copy was resampled from the image chosen before. Left in place, ChannelSource would go on
  // returning it instead of the new choice.
  DropResampledCopy(channel);
  const int index = m_nSelection[c];
  if (index < 0 || index >= static_cast<int>(m_picks.size())) {
    m_hChannel[c] = nullptr;
    return;
  }
  const ImagePick& pick = m_picks[static_cast<std::size_t>(index)];
  // Asks the document for its present image rather than using the handle noted when the list was
  // built. The pick's own handle serves for entries without a document.
  m_hChannel[c] = pick.document ? pick.document->image : pick.image;
  RefreshPreview();
  const int reference = m_nMode == 1 ? cc::kLuminance : cc::kRed;
  if (channel == reference && index != before) ShowSourceDocument(DocumentOf(m_hChannel[c]));
}

void CDlgColoCombine::OnReset() {
  // The controls are read first, because the UpdateData(false) below writes the members to the
  // controls and would undo choices that had not been exchanged yet.
  UpdateData(true);
  m_fRed = m_fGreen = m_fBlue = 1.0f;
  UpdateData(false);
  RefreshPreview();
}

void CDlgColoCombine::OnScaleChanged(int editId) {
  if (m_bExchanging) return;
  const float current = editId == kRedScale ? m_fRed : editId == kGreenScale ? m_fGreen : m_fBlue;
  OnEditChangedFloat(current, Item<QLineEdit>(editId));
}

void CDlgColoCombine::OnAlignImages() {
  UpdateData(true);
  bool chosen = m_hChannel[cc::kRed] && m_hChannel[cc::kGreen] && m_hChannel[cc::kBlue];
  if (m_nMode == 1) chosen = chosen && m_hChannel[cc::kLuminance];
  if (!chosen) {
    zf::MessageBoxId(kMissingChannel, zf::MB_ICONWARNING, 0);
    return;
  }
  // Written before the binning step, so the settings are kept even when that step fails and the
  // dialog stays open.
  SaveSettings();
  // Form 3 puts the resampled pixels into the channels' own documents, so in LRGB the alignment
  // works on images of one binning. In RGB mode the call changes nothing and succeeds.
  if (!EqualizeBinning(3)) {
    zf::MessageBoxText(m_strError, zf::MB_ICONWARNING, 0);
    return;
  }
  // Set after the last step that can fail. An error above leaves the dialog open with no request
  // pending.
  m_bAlignRequested = 1;
  EndDialog(zf::IDCANCEL);
}

// ---------------------------------------------------------------------------
// Channel choice

void CDlgColoCombine::FillChannelLists() {
  CZylarDoc* current = m_pDocument;
  const ImageHandle currentImage = current ? current->image : nullptr;
  m_picks = BuildImagePickList(nullptr, INT_MAX, INT_MAX, 0);
  for (int id : kChannelLists) ResetContent(id);
  if (m_picks.empty()) {
    m_nPicks = 0;
    m_nSelection = {-1, -1, -1, -1};
    return;
  }
  std::array<ImageHandle, 4> preferred = m_hChannel;
  // While the current image is one of the remembered channels, the earlier choice stands. With
  // another image active the channels are guessed afresh from it.
  const bool isChannel = currentImage && std::find(m_hChannel.begin(), m_hChannel.end(), currentImage) != m_hChannel.end();
  if (!isChannel) {
    // The current image starts out as red. That guess remains when neither picker succeeds, since
    // both leave the array alone on failure.
    preferred = {nullptr, currentImage, nullptr, nullptr};
    if (!PickChannelsByName(preferred)) PickChannelsByFilter(preferred);
  }
  // After an alignment the lists offer just the images that were channels. The entries are removed
  // before the combo boxes are filled, so list indices and m_picks stay in step.
  if (m_bAlignRequested) {
    std::vector<ImagePick> kept;
    for (const ImagePick& p : m_picks)
      if (p.image && std::find(preferred.begin(), preferred.end(), p.image) != preferred.end()) kept.push_back(p);
    m_picks = std::move(kept);
  }
  EnableDlgItem(kAlignButton, !m_bAlignRequested);
  m_nPicks = static_cast<int>(m_picks.size());
  for (int c : {cc::kRed, cc::kGreen, cc::kBlue, cc::kLuminance}) {
    const std::size_t i = static_cast<std::size_t>(c);
    int index = -1;
    CZylarDoc* chosen = FillImagePickCombo(this, kChannelLists[c], m_picks, DocumentOf(preferred[i]), nullptr, &index);
    const ImageHandle image = chosen ? chosen->image : nullptr;
    // A channel whose image changes loses the copy made of the old one.
    if (image != m_hChannel[i]) DropResampledCopy(c);
    m_nSelection[i] = index;
    m_hChannel[i] = image;
  }
  for (int id : kChannelLists) FitComboDropWidth(id);
  ShowSourceDocument(ReferenceDocument());
}

// Treats the last character of the base name as the channel letter. With G as the green letter,
// m42R.fit leads to m42G.fit: stem m42, other letter, same extension. The documents have to be
// open, as the search goes over documents and not over the disk.
bool CDlgColoCombine::PickChannelsByName(std::array<ImageHandle, 4>& preferred) const {
  CZylarDoc* current = m_pDocument;
  if (!current) return false;
  const std::string base = current->GetFileBaseName();
  if (base.empty()) return false;
  const std::string extension = current->GetFileExtension();
  const char suffix = base.back();
  const std::string stem = base.substr(0, base.size() - 1);
  // The current document answers for its own letter without a search, and regardless of case, so
  // m42r.fit is still taken as red.
  const auto sibling = [&](int letterId) -> ImageHandle {
    if (SameLetter(suffix, letterId)) return current->image;
    CZylarDoc* doc = FindDocumentByName(stem + Text(letterId) + extension);
    return doc ? doc->image : nullptr;
  };
  const auto lookup = [&](int letterId) -> ImageHandle {
    CZylarDoc* doc = FindDocumentByName(stem + Text(letterId) + extension);
    return doc ? doc->image : nullptr;
  };
  const auto colourSet = [&](int r, int g, int b) {
    std::array<ImageHandle, 4> found{};
    found[cc::kRed] = sibling(r);
    found[cc::kGreen] = sibling(g);
    found[cc::kBlue] = sibling(b);
    found[cc::kLuminance] = lookup(kLetterW);
    if (!found[cc::kLuminance]) found[cc::kLuminance] = lookup(kLetterL);
    const int count = static_cast<int>(std::count_if(found.begin(), found.end(), [](ImageHandle h) { return h; }));
    // The current image normally counts as one, so at least one relative must be found. Channels
    // without a match keep what preferred held before the call.
    if (count < 2) return false;
    for (std::size_t c = 0; c < 4; ++c)
      if (found[c]) preferred[c] = found[c];
    return true;
  };
  if (SameLetter(suffix, kLetterR) || SameLetter(suffix, kLetterG) || SameLetter(suffix, kLetterB))
    return colourSet(kLetterR, kLetterG, kLetterB);
  if (SameLetter(suffix, kLetterC) || SameLetter(suffix, kLetterM) || SameLetter(suffix, kLetterY))
    return colourSet(kLetterC, kLetterM, kLetterY);
  if (SameLetter(suffix, kLetterW) || SameLetter(suffix, kLetterL)) {
    const std::array<ImageHandle, 3> rgb{lookup(kLetterR), lookup(kLetterG), lookup(kLetterB)};
    const std::array<ImageHandle, 3> cmy{lookup(kLetterC), lookup(kLetterM), lookup(kLetterY)};
    const auto present = [](const std::array<ImageHandle, 3>& s) {
      return static_cast<int>(std::count_if(s.begin(), s.end(), [](ImageHandle h) { return h; }));
    };
    const int nRgb = present(rgb), nCmy = present(cmy);
    if (nRgb == 0 && nCmy == 0) return false;
    // With a luminance image as the start, the more complete colour set wins and a tie goes to
    // red, green and blue. One image of a set is enough here, as the luminance itself is the
    // second channel.
    const std::array<ImageHandle, 3>& set = nRgb >= nCmy ? rgb : cmy;
    for (int i = 0; i < 3; ++i)
      if (set[static_cast<std::size_t>(i)]) preferred[static_cast<std::size_t>(cc::kRed + i)] = set[static_cast<std::size_t>(i)];
    if (current->image) preferred[cc::kLuminance] = current->image;
    return true;
  }
  return false;
}

bool CDlgColoCombine::PickChannelsByFilter(std::array<ImageHandle, 4>& preferred) const {
  const std::string currentName = m_pDocument ? m_pDocument->GetImageName() : std::string();
  std::array<ImageHandle, 4> candidate{};
  std::array<int, 4> best{0, 0, 0, 0};
  for (const ImagePick& pick : m_picks) {
    const ImageSlot* slot = IPR_FindImageSlot(pick.image);
    const char* filter = slot && slot->header ? slot->header->GetString(kFilterKeyword) : nullptr;
    // An image without a filter text counts as luminance, and so does one whose text begins with
    // something other than R, G or B. The length test also keeps text[0] valid.
    std::string text = filter && *filter ? filter : "LUM";
    const char first = Upper(text[0]);
    const int channel = first == 'R' ? cc::kRed : first == 'G' ? cc::kGreen : first == 'B' ? cc::kBlue : cc::kLuminance;
    const std::string name = pick.document ? pick.document->GetImageName() : pick.name;
    // The score is the length of the common start of the names. Against m42_R, the name m42_G
    // scores 4 and m51_G scores 1, so the first is taken for green.
    std::size_t score = 0;
    while (score < name.size() && score < currentName.size() && name[score] == currentName[score]) ++score;
    const std::size_t c = static_cast<std::size_t>(channel);
    // Strictly greater than a start of 0: a name sharing no first character is not chosen, and
    // among equal scores the first in the list stays.
    if (static_cast<int>(std::min<std::size_t>(score, INT_MAX)) > best[c]) {
      best[c] = static_cast<int>(std::min<std::size_t>(score, INT_MAX));
      candidate[c] = pick.image;
    }
  }
  if (std::count_if(candidate.begin(), candidate.end(), [](ImageHandle h) { return h; }) < 2) return false;
  preferred = candidate;
  return true;
}

// ---------------------------------------------------------------------------
// Binning

ImageHandle CDlgColoCombine::ChannelSource(int channel) const {
  const std::size_t c = static_cast<std::size_t>(channel);
  return m_hResampled[c] ? m_hResampled[c] : m_hChannel[c];
}

void CDlgColoCombine::DropResampledCopy(int channel) {
  const std::size_t c = static_cast<std::size_t>(channel);
  ImageHandle copy = m_hResampled[c];
  // This channel's entry is cleared before the search for other holders. Otherwise the search
  // would find the channel itself and the copy would not be freed.
  m_hResampled[c] = nullptr;
  m_key[c] = 0;
  if (!copy) return;
  if (std::find(m_hResampled.begin(), m_hResampled.end(), copy) != m_hResampled.end()) return;
  IPR_FreeImage(&copy);
}

bool CDlgColoCombine::EqualizeBinning(int form) {
  // Resampling belongs to LRGB. In RGB mode channels of different size are handled later, by
  // cutting to the common area in RunRegion or enlarging the canvas in RunWhole.
  if (m_nMode != 1) return true;
  if (!m_hChannel[cc::kLuminance]) {
    m_strError = Text(kMissingChannel);
    return false;
  }
  std::array<std::int64_t, 4> bx{}, by{};
  std::int64_t minX = 0, minY = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    bx[c] = BinningOf(m_hChannel[c], kXBinningKeyword);
    by[c] = BinningOf(m_hChannel[c], kYBinningKeyword);
    if (bx[c] > 0 && (minX == 0 || bx[c] < minX)) minX = bx[c];
    if (by[c] > 0 && (minY == 0 || by[c] < minY)) minY = by[c];
  }
  if (minX == 0 && minY == 0) return true;
  if (minX == 0) minX = 1;
  if (minY == 0) minY = 1;
  const std::uint64_t key = static_cast<std::uint64_t>(minX) * 65536u + static_cast<std::uint64_t>(minY);

  std::optional<zf::WaitCursor> wait;
  CMainFrame* frame = GetMainFrame();
  const auto endWait = [&] {
    if (!wait) return;
    wait.reset();
    if (frame) frame->SetStatusTextId(kIdleStatus);
  };
  for (int channel : {cc::kLuminance, cc::kRed, cc::kGreen, cc::kBlue}) {
    const std::size_t c = static_cast<std::size_t>(channel);
    const ImageHandle image = m_hChannel[c];
    if (!image) continue;
    // A channel that lacks either keyword is left alone, because there is no factor to resample it
    // by.
    if (bx[c] == 0 || by[c] == 0 || (bx[c] == minX && by[c] == minY)) {
      // Read as it is: a copy made for another binning is no longer wanted.
      DropResampledCopy(channel);
      continue;
    }
    // Looks for the same image under a lower channel number. The outer loop runs in that numeric
    // order, so the earlier channel has already been dealt with and its copy can be shared instead
    // of resampling twice.
    int earlier = -1;
    for (int e = 0; e < channel && earlier < 0; ++e)
      if (m_hChannel[static_cast<std::size_t>(e)] == image) earlier = e;
    if (earlier >= 0) {
      const std::size_t e = static_cast<std::size_t>(earlier);
      // The earlier channel's turn has already put the new pixels into the shared document; doing
      // it again would add a second undo step and enlarge the image twice.
      if (form == 3) {
        DropResampledCopy(channel);
      } else if (m_hResampled[c] != m_hResampled[e]) {
        DropResampledCopy(channel);
        m_hResampled[c] = m_hResampled[e];
        m_key[c] = m_key[e];
      }
      continue;
    }
    // A copy made for the same finest binning is used again, so repeated previews do not resample.
    if (!(m_hResampled[c] && m_key[c] == key)) {
      ImageHandle copy = nullptr;
      if (IPR_NewHandle(&copy) != IPR_OK) {
        // No slot for a copy: the channel keeps its own image and binning.
        DropResampledCopy(channel);
        continue;
      }
      if (!wait) {
        wait.emplace();
        if (frame) frame->SetStatusTextId(kResizingStatus);
      }
      const ImageSlot* source = IPR_FindImageSlot(image);
      ImageStatus status = IPR_CopyHeader(source ? source->header : nullptr, &IPR_FindImageSlot(copy)->header, 0);
      // The new size in 64 bits: binning values come from files.
      const std::int64_t width = source ? (source->width * bx[c] + minX / 2) / minX : 0;
      const std::int64_t height = source ? (source->height * by[c] + minY / 2) / minY : 0;
      if (status == IPR_OK) {
        // Besides sizes too large for an int, this catches a missing source, whose width and
        // height were set to 0 above.
        if (width > INT32_MAX || height > INT32_MAX || width < 1 || height < 1) {
          status = IPR_E_ARGUMENT;
        } else {
          const int size[2] = {static_cast<int>(width), static_cast<int>(height)};
          status = IPR_ResizeImage(image, size, copy);
        }
      }
      if (status != IPR_OK) {
        // Just the new, incomplete copy is freed. The channel keeps its former copy under the old
        // key, so the next run sees the mismatch and tries again.
        IPR_FreeImage(&copy);
        m_strError = Text(ErrorMessageId(status));
        endWait();
        return false;
      }
      ImageHandle old = m_hResampled[c];
      // Other channels may still share the old copy. They are moved to the new one before the old
      // one is freed, or they would be left with a dead handle.
      for (std::size_t d = 0; d < 4; ++d)
        if (d != c && old && m_hResampled[d] == old) {
          m_hResampled[d] = copy;
          m_key[d] = key;
        }
      m_hResampled[c] = copy;
      m_key[c] = key;
      if (old) IPR_FreeImage(&old);
      // The copy now states the binning it was resampled to. Once form 3 has moved this header
      // into the document, a later call finds the channel equal to the finest and leaves it alone.
      if (CFitsHeader* header = IPR_FindImageSlot(copy)->header) {
        header->SetIntAt(kXBinningKeyword, static_cast<std::int32_t>(minX));
        header->SetIntAt(kYBinningKeyword, static_cast<std::int32_t>(minY));
      }
    }
    if (form == 3) {
      if (CZylarDoc* doc = DocumentOf(image)) {
        // The undo copy has to be taken while the document still has its former pixels, before the
        // planes are exchanged below.
        doc->ClearUndoState();
        doc->SaveUndoFrom(nullptr);
        ImageSlot* to = IPR_FindImageSlot(doc->image);
        ImageSlot* from = IPR_FindImageSlot(m_hResampled[c]);
        if (to && from) {
          float *mono = nullptr, *red = nullptr, *green = nullptr, *blue = nullptr;
          // The planes change owner instead of being copied: both slots are emptied, the
          // document's slot receives the resampled planes and its former ones are freed. Detaching
          // first keeps a plane from belonging to two slots.
          IPR_DetachPlanes(from, &mono, &red, &green, &blue);
          float *oldMono = nullptr, *oldRed = nullptr, *oldGreen = nullptr, *oldBlue = nullptr;
          IPR_DetachPlanes(to, &oldMono, &oldRed, &oldGreen, &oldBlue);
          IPR_AttachPlanes(to, mono, red, green, blue);
          for (float* p : {oldMono, oldRed, oldGreen, oldBlue}) IPR_FreePlane(p);
          // Swapped rather than overwritten, so the document's former header stays owned by the
          // copy's slot, which is dropped below.
          std::swap(to->header, from->header);
          to->width = from->width;
          to->height = from->height;
          to->pixelWidth = from->pixelWidth;
          to->pixelHeight = from->pixelHeight;
          // The bins and the histogram flag belong to the former pixels and size, so they are
          // reset together with the planes.
          std::free(to->bins);
          to->bins = nullptr;
          to->binCount = 0;
          to->histogramValid = 0;
          IPR_InvalidateSlot(to);
          doc->SetDocumentSize(to->width, to->height);
          // An undoable step of the document (the undo copy taken above).
          doc->ImageChanged(0, 3, 0, true);
        }
      }
      // The copy has given up its planes and must not stay in the cache. Without it, ChannelSource
      // returns the channel's own image, which now has the finest binning.
      DropResampledCopy(channel);
    }
  }
  endWait();
  return true;
}

// ---------------------------------------------------------------------------
// The combine

zf::CPoint CDlgColoCombine::PreviewRegionOrigin(float zoom, zf::CPoint scroll) {
  const double factor = (zoom == 0.0f ? 100.0 : static_cast<double>(zoom)) / 100.0;
  const auto part = [factor](int offset) {
    // At zoom 200 a scroll offset of 301 gives 150, at zoom 50 an offset of 100 gives 200, and
    // -301 at 200 gives -150. The clamp comes before the cast because converting a double beyond
    // the int range is undefined.
    const double v = std::trunc(offset / factor);
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
  };
  return {part(scroll.x), part(scroll.y)};
}

void CDlgColoCombine::SetBufferSource(BufferSource source) { TheBufferSource() = std::move(source); }

bool CDlgColoCombine::RunProcess(ImageHandle image, bool regionPreview, bool fullScreenPreview) {
  if (!image && fullScreenPreview) {
    if (QMdiSubWindow* frame = FrameOf(m_pScratchDocument)) frame->hide();
    if (m_pStartDocument && DocumentExists(m_pStartDocument)) m_pDocument = m_pStartDocument;
    return true;
  }
  // The region preview writes into the preview's own copy and can do without the scratch document.
  // A whole combine needs it, and after a hand-over there is none.
  if (!m_pScratchDocument && !regionPreview) return false;
  // Once a combine runs, a pending alignment is over, so OnDestroy takes its closing branch and
  // not the one that keeps the scratch document for another showing.
  m_bAlignRequested = 0;
  m_strError.clear();
  if (!m_hChannel[cc::kRed] || !m_hChannel[cc::kGreen] || !m_hChannel[cc::kBlue]) {
    m_strError = Text(kMissingChannel);
    return false;
  }
  // Comes before the check of the sources, because it can create or drop the copies that
  // ChannelSource returns.
  if (!EqualizeBinning(regionPreview ? 1 : 2)) return false;
  const bool lrgb = m_nMode == 1;
  // RunRegion and RunWhole use these slots without testing them again, so this check has to stay
  // ahead of both.
  for (int c = lrgb ? 0 : 1; c < 4; ++c)
    if (const ImageSlot* s = IPR_FindImageSlot(ChannelSource(c)); !s || !s->monoPlane) {
      m_strError = Text(ErrorMessageId(IPR_E_HANDLE));
      return false;
    }
  return regionPreview ? RunRegion(image) : RunWhole(fullScreenPreview);
}

bool CDlgColoCombine::RunRegion(ImageHandle region) {
  const bool lrgb = m_nMode == 1;
  ImageSlot* target = IPR_FindImageSlot(region);
  // The region must still be a monochrome copy, as it is converted to colour below.
  if (!target || target->colour) return false;
  const int w = target->width, h = target->height;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // The channel buffers are obtained before the region is converted, so a shortage of memory shows
  // up while it is still monochrome.
  std::array<std::unique_ptr<Buffer>, 4> buffers;
  for (int c = lrgb ? 0 : 1; c < 4; ++c) {
    buffers[static_cast<std::size_t>(c)] = std::make_unique<Buffer>(n);
    if (!buffers[static_cast<std::size_t>(c)]->get()) {
      IPR_FreeMonoPlane(region);
      m_strError = Text(ErrorMessageId(IPR_E_MEMORY));
      return false;
    }
  }
  if (IPR_MonoToColor(region, 0) != IPR_OK) {
    IPR_FreeMonoPlane(region);
    m_strError = Text(ErrorMessageId(IPR_E_MEMORY));
    return false;
  }
  if (CZylarDoc* doc = m_preview.m_pRegionDocument) doc->colour = 1;
  target = IPR_FindImageSlot(region);

  const zf::CPoint origin = PreviewRegionOrigin(m_preview.m_fZoom, m_preview.m_savedScrollOffset);
  int smallestW = INT_MAX, smallestH = INT_MAX;
  for (int c = lrgb ? 0 : 1; c < 4; ++c) {
    const ImageSlot* s = IPR_FindImageSlot(ChannelSource(c));
    smallestW = std::min(smallestW, s->width);
    smallestH = std::min(smallestH, s->height);
  }
  // The window is moved back inside the smallest channel. With a width of 1000, origin 900 and a
  // region 200 wide, columns 800 to 999 are read. A channel just 150 wide gives 0 to 149, and the
  // rest of the buffer stays zero.
  const int xEnd = std::min(smallestW, origin.x + w), x0 = std::max(xEnd - w, 0);
  const int yEnd = std::min(smallestH, origin.y + h), y0 = std::max(yEnd - h, 0);
  const float* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int c = lrgb ? 0 : 1; c < 4; ++c) {
    const ImageSlot* s = IPR_FindImageSlot(ChannelSource(c));
    float* to = buffers[static_cast<std::size_t>(c)]->get();
    // Source rows are as long as the channel's own width, buffer rows as long as the region. The
    // same columns and rows are taken from each channel, so the pieces lie on top of each other.
    if (xEnd > x0)
      for (int y = y0; y < yEnd; ++y)
        std::memcpy(to + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(w),
                    s->monoPlane + static_cast<std::size_t>(y) * static_cast<std::size_t>(s->width) + x0,
                    static_cast<std::size_t>(xEnd - x0) * sizeof(float));
    planes[c] = to;
  }
  std::unique_ptr<Buffer> intensity;
  if (lrgb && m_nColourSpace == 1) intensity = std::make_unique<Buffer>(n);
  if ((intensity && !intensity->get()) || !CombineInto(planes, w, h, target, intensity ? intensity->get() : nullptr)) {
    m_strError = Text(ErrorMessageId(IPR_E_MEMORY));
    return false;
  }
  IPR_InvalidateSlot(target);
  return true;
}

bool CDlgColoCombine::CombineInto(const float* const planes[4], int width, int height, ImageSlot* out,
                                  float* intensity) const {
  cc::ColourCombineSetup setup;
  setup.mode = m_nMode;
  setup.colourSpace = m_nColourSpace;
  setup.scale[0] = m_fRed;
  setup.scale[1] = m_fGreen;
  setup.scale[2] = m_fBlue;
  // Offsets are measured on the planes passed in. For the small preview that is the visible
  // region, so its background and colours can differ somewhat from those of the whole image.
  cc::MeasureChannelOffsets(setup, planes, width, height, m_bAutoEqualize != 0);
  cc::ColourCombinePlanes io;
  for (int c = 0; c < 4; ++c) io.channel[c] = planes[c];
  io.out[0] = out->redPlane;
  io.out[1] = out->greenPlane;
  io.out[2] = out->bluePlane;
  io.count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return cc::CombineColourPixels(setup, io, intensity);
}

bool CDlgColoCombine::RunWhole(bool fullScreenPreview) {
  const bool lrgb = m_nMode == 1;
  int w = 0, h = 0;
  for (int c = lrgb ? 0 : 1; c < 4; ++c) {
    const ImageSlot* s = IPR_FindImageSlot(ChannelSource(c));
    // The result takes the largest width and the largest height separately: channels of 1000 x 800
    // and 900 x 900 give 1000 x 900, and then both are enlarged.
    w = std::max(w, s->width);
    h = std::max(h, s->height);
  }
  ImageHandle result = nullptr;
  ImageStatus status = IPR_NewHandle(&result);
  if (status == IPR_OK) status = IPR_AllocColor(result, w, h);
  if (status != IPR_OK) {
    if (result) IPR_FreeImage(&result);
    m_strError = Text(ErrorMessageId(status));
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  {
    // Smaller channels are enlarged (new area zero) for the run and get
    // their size back on every way out of it.
    CanvasRestorer restorer;
    for (int c = lrgb ? 0 : 1; c < 4; ++c) {
      const ImageHandle source = ChannelSource(c);
      const ImageSlot* s = IPR_FindImageSlot(source);
      // Two channels can use one image. After its first enlargement the size test fails, and Holds
      // makes sure that no second entry is made with the enlarged size as the one to go back to.
      if ((s->width < w || s->height < h) && !restorer.Holds(source)) {
        const int ow = s->width, oh = s->height;
        status = IPR_ResizeCanvas(source, w, h);
        if (status != IPR_OK) break;
        restorer.Remember(source, ow, oh);
      }
    }
    bool ok = status == IPR_OK;
    std::unique_ptr<Buffer> intensity;
    if (ok && lrgb && m_nColourSpace == 1) {
      intensity = std::make_unique<Buffer>(n);
      if (!intensity->get()) {
        status = IPR_E_MEMORY;
        ok = false;
      }
    }
    if (ok) {
      const float* planes[4] = {nullptr, nullptr, nullptr, nullptr};
      // The plane pointers are fetched after the last resize, because enlarging a canvas can give
      // an image a new plane.
      for (int c = lrgb ? 0 : 1; c < 4; ++c) planes[c] = IPR_FindImageSlot(ChannelSource(c))->monoPlane;
      if (!CombineInto(planes, w, h, IPR_FindImageSlot(result), intensity ? intensity->get() : nullptr)) {
        status = IPR_E_MEMORY;
        ok = false;
      }
    }
    // Called explicitly, since the destructor cannot report a failure. It also runs after an
    // earlier error, but then the first status is the one shown.
    if (!restorer.Restore() && ok) {
      status = IPR_E_MEMORY;
      ok = false;
    }
    if (!ok) {
      IPR_FreeImage(&result);
      m_strError = Text(ErrorMessageId(status));
      return false;
    }
  }
  return MakeResult(result, fullScreenPreview);
}

// Takes over the result: it is freed on the error path below and otherwise belongs to the
// document. The scratch document must exist, which RunProcess has checked.
bool CDlgColoCombine::MakeResult(ImageHandle result, bool fullScreenPreview) {
  const bool lrgb = m_nMode == 1;
  const ImageHandle reference = m_hChannel[lrgb ? cc::kLuminance : cc::kRed];
  ImageSlot* out = IPR_FindImageSlot(result);
  const ImageSlot* ref = IPR_FindImageSlot(reference);
  if (ref && ref->header) {
    const ImageStatus status = IPR_CopyHeader(ref->header, &out->header, 0);
    if (status != IPR_OK) {
      IPR_FreeImage(&result);
      m_strError = Text(ErrorMessageId(status));
      return false;
    }
  }
  // The copied header came from a channel that may be smaller than the result, so it is set up
  // again with the result's own size.
  IPR_InitHeader(out->width, out->height, 1, &out->header);
  if (out->header) {
    const std::string unknown = Text(kUnknownFilter);
    std::string joined;
    int count = 0;
    // Builds a text such as Red+Green+Blue. With two known filters the third appears as the
    // unknown text; with fewer than two the keyword is removed. A filter that already contains a
    // plus sign comes from an earlier combination, so the count is reset and the keyword goes too.
    for (int c : {cc::kRed, cc::kGreen, cc::kBlue}) {
      const ImageSlot* s = IPR_FindImageSlot(m_hChannel[static_cast<std::size_t>(c)]);
      const char* f = s && s->header ? s->header->GetString(kFilterKeyword) : nullptr;
      const std::string text = f && *f ? f : unknown;
      if (text.find('+') != std::string::npos) {
        count = 0;
        break;
      }
      if (text != unknown) ++count;
      if (!joined.empty()) joined += '+';
      joined += text;
    }
    if (count >= 2) out->header->SetStringAt(kFilterKeyword, joined.c_str());
    else out->header->RemoveAt(kFilterKeyword);
  }

  CZylarDoc* doc = m_pScratchDocument;
  // The dialog works on the scratch document from here on. The end of a full-screen preview, or
  // OnDestroy, puts the starting document back.
  m_pDocument = doc;
  bool sizeChanged = false;
  const bool heldImage = doc->image != nullptr;
  if (heldImage) {
    if (const ImageSlot* old = IPR_FindImageSlot(doc->image))
      sizeChanged = old->width != out->width || old->height != out->height;
    // Later runs reuse the scratch document, so the image of the previous run is freed here. The
    // document's pointer is cleared first and does not refer to a freed image in between.
    ImageHandle old = doc->image;
    doc->image = nullptr;
    IPR_FreeImage(&old);
  }
  doc->image = result;
  doc->width = out->width;
  doc->height = out->height;
  doc->colour = 1;
  if (CZylarDoc* refDoc = DocumentOf(reference)) doc->CopyAttributes(refDoc, true);
  std::string title;
  {
    CUtilCombineNames names;
    bool unknown = false;
    std::vector<int> order;
    if (lrgb) order.push_back(cc::kLuminance);
    for (int c : {cc::kRed, cc::kGreen, cc::kBlue}) order.push_back(c);
    // The title is built from the channel images' names in the order luminance, red, green, blue.
    // One channel without a document is enough to fall back to the general name.
    for (int c : order) {
      CZylarDoc* d = DocumentOf(m_hChannel[static_cast<std::size_t>(c)]);
      if (!d) {
        unknown = true;
        break;
      }
      names.AddName(d->GetImageName());
    }
    title = unknown ? Text(kUnknownImage) : names.BuildName(lrgb ? "LRGB" : "RGB", true);
  }
  doc->SetTitle(title);
  // A document made without its window gets one now (the first result).
  if (!FrameOf(doc) && doc->GetDocTemplate()) doc->OpenInNewFrame(std::string());
  doc->ImageChanged(0, 1, 0, sizeChanged);
  if (QMdiSubWindow* frame = FrameOf(doc)) {
    frame->show();
    if (QMdiArea* area = frame->mdiArea()) area->setActiveSubWindow(frame);
  }
  // A full-screen preview keeps the scratch document for the next run. At OK both the preview's
  // and the dialog's pointers are cleared, as OnDestroy and the destructor would otherwise close
  // the user's new document.
  if (!fullScreenPreview) {
    // Handed over: an ordinary document from now on.
    if (m_preview.m_pTargetDocument == doc) m_preview.m_pTargetDocument = nullptr;
    doc->isPreviewScratch = 0;
    m_pScratchDocument = nullptr;
  }
  IPR_InvalidateSlot(IPR_FindImageSlot(result));
  return true;
}

// ---------------------------------------------------------------------------
// Registration

void InstallCombineColor() {
  // Each call makes a new dialog with empty channels and a scratch document of its own, so
  // remembered channels have to be put in through Channels() before it is shown.
  TheProcessingRegistry().RegisterCombineColor(
      [](CZylarDoc*) -> std::unique_ptr<CombineColorDialog> { return std::make_unique<CDlgColoCombine>(); });
}
