// The window of the align dialog: its controls, the handlers of the message
// map, the walk through the images in the working document, the marks made
// by clicking in the working view, the overlay nudges, the crossing-out of a
// rejected image and "Overlay All Images". The records' rules and the run are
// the align-and-combine core.

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "combine/DlgProcAlign.h"
#include "docview/Glyph.h"
#include "docview/ZylarDoc.h"
#include "docview/ZylarView.h"
#include "DialogPlacement.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Sinks.h"
#include "framework/WindowUtils.h"
#include "strings/StringTable.h"

namespace zf = zylar::fw;

namespace {

namespace text {
// Ids into the string table, resolved through Text() when a caption or message is needed.
constexpr int kModeNone = 62218;
constexpr int kModeOneStar = 62221;
constexpr int kModeTwoStars = 62222;
constexpr int kModePlanetary = 62264;
constexpr int kModeOverlay = 62224;
constexpr int kStar1 = 62227;
constexpr int kStar2 = 62228;
constexpr int kCombineImages = 61362;
constexpr int kCombineFromDisk = 28672;
constexpr int kAlignImages = 61326;
constexpr int kNotSet = 28696;
constexpr int kNoReference = 61339;
constexpr int kCouldNotOpen = 61347;
}  // namespace text

std::string Text(int id) { return std::string(zylar::strings::Text(id)); }

// The float value of pi the rotate buttons turn by.
constexpr float kPi = 3.1415927f;
// The same upper limit LoadSettings puts on the stored IncPix, so a saved size passes the check in
// OnNudge.
constexpr float kNudgeMax = 10000.0f;

using combine::placement::DialogUnits;
using combine::placement::Place;

// The nudge pictures: four arrows and two turns, drawn in the button text's
// colour on a clear ground.
enum class Picture { Left, Right, Up, Down, TurnLeft, TurnRight };

QIcon NudgeIcon(Picture picture) {
  constexpr int kSide = 32;
  QPixmap pixmap(kSide, kSide);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(20, 20, 20);
  p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(ink);
  // The arrow is drawn pointing right around the origin, then turned about the pixmap's centre.
  // QPainter turns clockwise for positive angles, so 90 points down and 270 points up.
  auto arrow = [&](double angle) {
    p.save();
    p.translate(kSide / 2.0, kSide / 2.0);
    p.rotate(angle);
    p.drawLine(QPointF(-11, 0), QPointF(6, 0));
    const QPointF head[] = {QPointF(12, 0), QPointF(3, -7), QPointF(3, 7)};
    p.drawPolygon(head, 3);
    p.restore();
  };
  auto turn = [&](bool clockwise) {
    const QRectF ring(6, 6, 20, 20);
    QPainterPath arc;
    arc.arcMoveTo(ring, clockwise ? 150 : 30);
    // Path angles run the other way from QPainter::rotate: positive is counter-clockwise from
    // three o'clock. The clockwise turn therefore sweeps -270 from 150, ending at -120, and the
    // other sweeps +270 from 30, ending at 300.
    arc.arcTo(ring, clockwise ? 150 : 30, clockwise ? -270 : 270);
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    p.setBrush(ink);
    // The arrowhead hangs on the point where the arc stopped, so changing the start or sweep moves
    // it along; sign mirrors its horizontal offsets for the opposite turn.
    const QPointF end = arc.currentPosition();
    const double sign = clockwise ? -1 : 1;
    const QPointF head[] = {end + QPointF(-6 * sign, -1), end + QPointF(3 * sign, -6), end + QPointF(3 * sign, 5)};
    p.drawPolygon(head, 3);
  };
  switch (picture) {
    case Picture::Left: arrow(180); break;
    case Picture::Right: arrow(0); break;
    case Picture::Up: arrow(270); break;
    case Picture::Down: arrow(90); break;
    case Picture::TurnLeft: turn(false); break;
    case Picture::TurnRight: turn(true); break;
  }
  p.end();
  return QIcon(pixmap);
}

// Multi-line texts the dialog shows but never reads back.
void ShowText(CDlgProcAlign* dialog, int id, const std::string& value) {
  // The same call serves both kinds of control: a label gets its line ends reduced to a bare
  // newline, while a line edit takes the text as it is.
  if (auto* label = dialog->Item<QLabel>(id)) {
    QString t = QString::fromStdString(value);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    label->setText(t);
  } else if (auto* edit = dialog->Item<QLineEdit>(id)) {
    edit->setText(QString::fromStdString(value));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Controls

bool CDlgProcAlign::WindowBuilt() const { return GetDlgItem(kAlignModeList) != nullptr; }

// Creates and places the controls first and connects their handlers last. OnInitDialog calls it
// only while WindowBuilt() is false, which it decides by looking for the align mode list, so that
// list must be among the controls made here.
void CDlgProcAlign::BuildWindow() {
  setWindowTitle(QString::fromStdString(Text(text::kAlignImages)));
  const zf::CRect client = DialogUnits(this, 0, 0, 262, 232);
  setFixedSize(client.Width(), client.Height());

  Place(AddStatic(-1, "Align Mode"), DialogUnits(this, 7, 9, 44, 8));
  Place(AddComboBox(kAlignModeList), DialogUnits(this, 52, 7, 108, 14));
  auto framed = [this](int id, int x, int y, int cx, int cy) {
    QLabel* label = AddStatic(id, "");
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Place(label, DialogUnits(this, x, y, cx, cy));
  };
  framed(kInfoText, 7, 25, 153, 40);
  framed(kStatusTextId, 7, 69, 153, 28);

  Place(AddRadio(kOverlayAll, "Overlay All Images", true), DialogUnits(this, 168, 8, 88, 10));
  Place(AddCheckBox(kSetAsReference, "Set As Reference"), DialogUnits(this, 168, 21, 88, 10));
  Place(AddRadio(kRejectImage, "Reject Image", true), DialogUnits(this, 168, 34, 88, 10));
  Place(AddButton(kNextImage, "Next Image"), DialogUnits(this, 168, 50, 86, 14));
  Place(AddButton(kPreviousImage, "Previous Image"), DialogUnits(this, 168, 68, 86, 14));

  Place(AddGroupBox(kManualGroup, "Manual Controls"), DialogUnits(this, 7, 102, 120, 54));
  Place(AddCheckBox(kUseCentroid, "Use Centroid"), DialogUnits(this, 14, 114, 100, 10));
  Place(AddCheckBox(kAutoNext, "Auto Next"), DialogUnits(this, 14, 127, 100, 10));
  Place(AddRadio(kStar1, "Star 1", true), DialogUnits(this, 14, 140, 48, 10));
  Place(AddRadio(kStar2, "Star 2"), DialogUnits(this, 66, 140, 48, 10));

  Place(AddGroupBox(kOutputGroup, "Output"), DialogUnits(this, 7, 160, 120, 44));
  Place(AddComboBox(kOutputList), DialogUnits(this, 14, 172, 60, 14));
  // The Normalize box and the Settings button below occupy nearly the same spot, so at most one of
  // them should be visible; ApplyOutputVisibility makes the switch.
  Place(AddCheckBox(kNormalizeCheck, "Normalize"), DialogUnits(this, 77, 174, 49, 10));
  Place(AddButton(kSigmaSettings, "Settings..."), DialogUnits(this, 77, 172, 46, 14));
  // The order of these entries gives OutputModeIndex its meaning, since the exchange stores the
  // selected position.
  for (const char* method : {"Sum", "Average", "Median", "Sigma-Clip"}) AddString(kOutputList, method);

  Place(AddGroupBox(kOverlayGroup, "Overlay Controls"), DialogUnits(this, 134, 102, 121, 102));
  Place(AddStatic(kNudgeLabel, "Nudge Size (pixels)"), DialogUnits(this, 141, 113, 108, 8));
  Place(AddEdit(kNudgeEdit), DialogUnits(this, 141, 124, 40, 12));
  Place(AddUpDown(kNudgeSpin, kNudgeEdit), DialogUnits(this, 181, 124, 10, 12));
  struct Nudge {
    int id;
    Picture picture;
    int x, y;
  };
  // LoadWindowSettings walks NudgeIcons with its own list of button ids, so both lists must keep
  // this order: up, left, right, down, minus, plus.
  const Nudge nudges[] = {{kShiftUp, Picture::Up, 214, 122},          {kShiftLeft, Picture::Left, 198, 138},
                          {kShiftRight, Picture::Right, 230, 138},     {kShiftDown, Picture::Down, 214, 154},
                          {kRotateMinus, Picture::TurnLeft, 141, 142}, {kRotatePlus, Picture::TurnRight, 161, 142}};
  for (std::size_t i = 0; i < std::size(nudges); ++i) {
    QPushButton* b = AddButton(nudges[i].id, "");
    NudgeIcons[i] = NudgeIcon(nudges[i].picture);
    Place(b, DialogUnits(this, nudges[i].x, nudges[i].y, 16, 16));
    // Push buttons in a Qt dialog are auto-default otherwise, and Enter pressed in the nudge edit
    // could then trigger one of them.
    b->setAutoDefault(false);
  }
  QLabel* hint = AddStatic(kRotationLabel, "Click on the image to set rotation point");
  hint->setWordWrap(true);
  // Below the down arrow (which ends at 170), above the point it names.
  Place(hint, DialogUnits(this, 141, 171, 108, 16));
  Place(AddEdit(kRotationText), DialogUnits(this, 141, 187, 108, 12));
  Item<QLineEdit>(kRotationText)->setReadOnly(true);

  Place(AddButton(kOkButton, "OK"), DialogUnits(this, 148, 212, 50, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), DialogUnits(this, 205, 212, 50, 14));
  for (int id : {kNextImage, kPreviousImage, kSigmaSettings, kOkButton, static_cast<int>(zf::IDCANCEL)})
    Item<QPushButton>(id)->setAutoDefault(false);
  // Hidden in the template until the output asks for them.
  ShowDlgItem(kNormalizeCheck, false);
  ShowDlgItem(kSigmaSettings, false);

  OnClicked(kNextImage, [this] { StepImage(true); });
  OnClicked(kPreviousImage, [this] { StepImage(false); });
  for (int id : {kShiftLeft, kShiftUp, kShiftDown, kShiftRight, kRotateMinus, kRotatePlus})
    OnClicked(id, [this, id] { OnNudge(id); });
  // These controls have no effect of their own at the click; their state is just stored for the
  // next click in the image.
  for (int id : {kUseCentroid, kAutoNext, kStar1, kStar2}) OnClicked(id, [this] { TakeControlValues(); });
  OnControl(kAlignModeList, zf::CBN_SELCHANGE, [this] { OnAlignModeChanged(); });
  OnControl(kOutputList, zf::CBN_SELCHANGE, [this] { OnOutputModeChanged(); });
  OnControl(kNudgeEdit, zf::EN_CHANGE, [this] {
    if (OnEditChangedFloat(IncPix, Item<QLineEdit>(kNudgeEdit))) TakeControlValues();
  });
  OnDeltaPos(kNudgeSpin, [this](zf::NmUpDown& n) { return SpinBuddyStep(Item<zf::CUpDown>(kNudgeSpin), n); });
  OnClicked(kSetAsReference, [this] { OnSetAsReference(); });
  OnClicked(kOverlayAll, [this] { OnOverlayAll(); });
  OnClicked(kRejectImage, [this] { OnRejectImage(); });
  OnClicked(kNormalizeCheck, [this] { OnNormalize(); });
  OnClicked(kSigmaSettings, [this] { OnSigmaSettings(); });
}

// Moves the listed fields to or from the controls, in the direction given by UpdateData. The nudge
// size and the multi-line texts are absent and are handled in TakeControlValues and
// RefreshControls. The output list takes part only when combining, so otherwise the average forced
// by LoadSettings stays.
void CDlgProcAlign::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_CBIndex(dx, kAlignModeList, AlignModeIndex);
  zf::DDX_Check(dx, kAutoNext, AutoNext);
  zf::DDX_Check(dx, kUseCentroid, UseCentroid);
  zf::DDX_Check(dx, kSetAsReference, SetAsReference);
  zf::DDX_Radio(dx, kStar1, StarRadio);
  zf::DDX_Radio(dx, kOverlayAll, OverlayAllRadio);
  zf::DDX_Radio(dx, kRejectImage, RejectRadio);
  zf::DDX_Check(dx, kNormalizeCheck, Normalize);
  if (Combining) zf::DDX_CBIndex(dx, kOutputList, OutputModeIndex);
}

// Reads the controls into the fields. Handlers that need a field's earlier value must copy it
// before calling this. It does nothing while RefreshControls is writing, because a change notice
// sent during that write would otherwise read half-updated controls back over the fields.
void CDlgProcAlign::TakeControlValues() {
  if (!WindowBuilt() || m_refreshing) return;
  UpdateData(true);
  // The nudge size is checked where it is used; only a size in range is kept.
  m_typedNudge = zf::GetDlgItemFloat(this, kNudgeEdit, FLT_MAX);
  // The typed value and the last good one are kept apart. Typing 12000 sets m_typedNudge to 12000
  // but leaves IncPix alone, so OnNudge can refuse the entry while the saved setting stays within
  // range.
  if (m_typedNudge >= 0 && m_typedNudge <= kNudgeMax) IncPix = m_typedNudge;
}

// The counterpart of TakeControlValues: writes the fields and the texts to the controls.
// m_refreshing is held for the whole write and also stops a nested refresh. Fields changed in code
// must be pushed out this way before the next TakeControlValues, or the old control state
// overwrites them.
void CDlgProcAlign::RefreshControls() {
  if (!WindowBuilt() || m_refreshing) return;
  m_refreshing = true;
  UpdateData(false);
  ShowText(this, kInfoText, InfoText);
  ShowText(this, kStatusTextId, StatusText);
  ShowText(this, kRotationText, RotationText);
  m_refreshing = false;
}

// ---------------------------------------------------------------------------
// Opening

bool CDlgProcAlign::OnInitDialog() {
  if (!WindowBuilt()) BuildWindow();
  const bool result = CDlgTemplate::OnInitDialog();
  // Without a completed initialisation the base result is passed on and the views stay unlocked.
  // OnAlignModeChanged tests the same flag, so it has to come after the base call.
  if (!m_bInitialised) return result;
  SetDlgItemTextId(this, kStar1, text::kStar1);
  SetDlgItemTextId(this, kStar2, text::kStar2);
  OnAlignModeChanged();
  LockViews();
  return result;
}

void CDlgProcAlign::LoadWindowSettings() {
  if (!WindowBuilt()) return;
  // The upper bound subtracts the dialog's own width, so on a screen 1920 wide a dialog 500 wide
  // may start no further right than 1420.
  const int left = ReadSettingInt("left", 0, zf::GetSystemMetrics(zf::SM_CXSCREEN) - width(), 30);
  const int top = ReadSettingInt("top", 0, zf::GetSystemMetrics(zf::SM_CYSCREEN) - height(), 30);
  move(left, top);
  if (Combining) {
    // The first record alone decides the title: with an open image the dialog combines open
    // images, otherwise it combines from disk.
    const bool openImages = IsValidIndex(0) && Records[0].Image != nullptr;
    setWindowTitle(QString::fromStdString(Text(openImages ? text::kCombineImages : text::kCombineFromDisk)));
  }
  ResetContent(kAlignModeList);
  for (int id : {text::kModeNone, text::kModeOneStar, text::kModeTwoStars, text::kModePlanetary, text::kModeOverlay})
    AddString(kAlignModeList, Text(id));
  FitComboDropWidth(kAlignModeList);
  // The reject and overlay-all buttons are single radios used as switches: 0 means on and -1 means
  // off.
  RejectRadio = IsValidIndex(CurrentIndex) && !Records[CurrentIndex].Included ? 0 : -1;
  if (AlignModeIndex == kAlignTwoStars) StarRadio = 0;
  // The mode list must be filled by now, because the refresh selects AlignModeIndex in it and an
  // empty list has no such entry.
  RefreshControls();
  AddFloatSpinBuddy(Item<zf::CUpDown>(kNudgeSpin), 0.0f, kNudgeMax, 0.25f, IncPix);
  m_typedNudge = IncPix;
  const int buttons[] = {kShiftUp, kShiftLeft, kShiftRight, kShiftDown, kRotateMinus, kRotatePlus};
  for (std::size_t i = 0; i < std::size(buttons); ++i) {
    QPushButton* b = Item<QPushButton>(buttons[i]);
    b->setIcon(NudgeIcons[i]);
    b->setIconSize(b->size() * 3 / 4);
  }
  ShowDlgItem(kOutputGroup, Combining != 0);
  ShowDlgItem(kOutputList, Combining != 0);
  ShowDlgItem(kNormalizeCheck, Combining && NormVisible);
  // The Normalize box was just shown or hidden from the saved NormVisible. Sigma-clip needs the
  // Settings button in its place, and it was hidden when the window was built.
  if (Combining && OutputModeIndex == kOutputSigmaClip) ApplyOutputVisibility();
}

// Makes the current image the reference from the start, but ticks the box only if the present
// options need one. ReferenceIndex keeps the choice, so a later change of options can show the
// tick without a new click.
bool CDlgProcAlign::AcceptImage(ImageHandle) {
  if (IsValidIndex(CurrentIndex)) {
    ShowCurrentImage();
    RedisplayWorking();
  }
  ReferenceIndex = CurrentIndex;
  SetAsReference = NeedsReference() ? 1 : 0;
  UpdateImageInfo();
  UpdateStatusText();
  EnableControls(false);
  return true;
}

// ---------------------------------------------------------------------------
// The images

bool CDlgProcAlign::StepImage(bool forward) {
  // Control values are taken before anything moves. The temporary document must go while
  // CurrentIndex still names the record it was opened for, since ReleaseTempDocument looks at that
  // record.
  TakeControlValues();
  ReleaseTempDocument();
  bool wrapped = false;
  CurrentIndex += forward ? 1 : -1;
  // Both ends wrap, but only the forward wrap is reported. With five images, stepping on from 4
  // gives 0 and returns true, while stepping back from 0 gives 4 and returns false. The click
  // handler uses the result to tell that a full round is done.
  if (CurrentIndex < 0) CurrentIndex = ImageCount - 1;
  if (CurrentIndex >= ImageCount) {
    CurrentIndex = 0;
    wrapped = true;
  }
  SetAsReference = NeedsReference() && CurrentIndex == ReferenceIndex ? 1 : 0;
  ShowCurrentImage();
  EnableDlgItem(kRejectImage, ChannelKind == 0);
  RejectRadio = IsValidIndex(CurrentIndex) && !Records[CurrentIndex].Included ? 0 : -1;
  // State 2 leaves the record's Included as it is and just brings the cross in line with the newly
  // shown image.
  ShowRejectMark(2);
  RefreshControls();
  if (AlignModeIndex == kAlignOverlay) {
    const bool otherReference = HasReference() && ReferenceIndex != CurrentIndex;
    EnableOverlayControls(otherReference);
    ShowRotationPoint(otherReference);
    // In overlay mode the picture to show is the result of a run, so the plain image copied by
    // ShowCurrentImage is not displayed by itself first.
    RenderOverlay();
  } else {
    RedisplayWorking();
  }
  UpdateImageInfo();
  UpdateStatusText();
  return wrapped;
}

// Copies pixels and display settings without resizing the target. Three planes are copied only
// when both slots are colour; otherwise one plane is filled, taken from the source's mono plane
// or, if it has none, from its red plane. The caller matches the colour types beforehand if colour
// is to survive.
void CDlgProcAlign::CopyImageInto(ImageSlot* target, const ImageSlot* source) {
  if (!target || !source) return;
  const bool colour = source->colour != 0 && target->colour != 0;
  float* const targetPlanes[3] = {colour ? target->redPlane : target->monoPlane, target->greenPlane, target->bluePlane};
  const float* const sourcePlanes[3] = {colour ? source->redPlane : (source->monoPlane ? source->monoPlane : source->redPlane),
                                        source->greenPlane, source->bluePlane};
  const int planes = colour ? 3 : 1;
  const int tw = target->width, th = target->height, sw = source->width, sh = source->height;
  for (int p = 0; p < planes; ++p) {
    float* to = targetPlanes[p];
    const float* from = sourcePlanes[p];
    if (!to) continue;
    // Equal shapes copy whole planes; others the overlap of each row, the
    // rest 0. (An equal pixel count of another shape would shear the picture.)
    if (from && tw == sw && th == sh) {
      std::memcpy(to, from, sizeof(float) * static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
      continue;
    }
    // With a target of 100 by 80 and a source of 120 by 60, rows 0 to 59 take the first 100 pixels
    // and rows 60 to 79 become 0. A missing source plane gives 0 columns, so the whole target
    // plane is cleared.
    const int cols = from ? std::min(tw, sw) : 0;
    for (int y = 0; y < th; ++y) {
      float* row = to + static_cast<std::size_t>(y) * static_cast<std::size_t>(tw);
      int copied = 0;
      if (y < sh && cols > 0) {
        std::memcpy(row, from + static_cast<std::size_t>(y) * static_cast<std::size_t>(sw), sizeof(float) * cols);
        copied = cols;
      }
      std::fill(row + copied, row + tw, 0.0f);
    }
  }
  // The display range and stretch travel with the pixels, so the working view shows the image as
  // its source was set.
  target->displayLow = source->displayLow;
  target->displayHigh = source->displayHigh;
  target->stretchMode = source->stretchMode;
}

// Puts the current record's picture into the working document, from its open image or else from
// its file. It changes the pixels but does not redraw; callers follow with RedisplayWorking or an
// overlay run. A file's document stays in TempDocument until ReleaseTempDocument is called.
void CDlgProcAlign::ShowCurrentImage() {
  if (!IsValidIndex(CurrentIndex) || !m_pDocument) return;
  AlignImageRecord& r = Records[CurrentIndex];
  ImageHandle working = m_pDocument->image;
  ImageSlot* target = IPR_FindImageSlot(working);
  if (!target) return;
  ImageHandle source = r.Image;
  if (!source) {
    CZylarDoc* opened = OpenFileDocument(r.Path);
    // A document without an image counts as a failed open as well. The record is marked
    // unavailable, and the working picture is blanked so that the previous image is not taken for
    // this one.
    if (!opened || !opened->image) {
      ReleaseDocument(opened);
      SetAvailable(CurrentIndex, false);
      zf::MessageBoxId(text::kCouldNotOpen, zf::MB_ICONWARNING, 0);
      // A blank mono picture of the working size in place of the file.
      if (IPR_AllocMono(working, target->width, target->height) == IPR_OK) m_pDocument->colour = 0;
      IPR_InvalidateImage(working);
      ReleaseDocument(TempDocument);
      TempDocument = nullptr;
      return;
    }
    SetAvailable(CurrentIndex, true);
    // The pointers are compared first: if the open returned the document already held, releasing
    // it would give up the one about to be copied from.
    if (TempDocument != opened) ReleaseDocument(TempDocument);
    TempDocument = opened;
    source = opened->image;
  }
  const ImageSlot* from = IPR_FindImageSlot(source);
  if (!from) return;
  const bool sourceColour = from->colour != 0;
  if (sourceColour != (target->colour != 0)) {
    // The working image takes the source's colour type; CopyImageInto then
    // fills every plane.
    const ImageStatus status = sourceColour ? IPR_AllocColor(working, target->width, target->height)
                                            : IPR_AllocMono(working, target->width, target->height);
    // The document's colour flag changes only after a successful allocation, so it keeps matching
    // the planes the image really has.
    if (status == IPR_OK) m_pDocument->colour = sourceColour ? 1 : 0;
    // The allocation may have changed the slot, so it is looked up again before its planes are
    // written.
    target = IPR_FindImageSlot(working);
  }
  CopyImageInto(target, from);
  IPR_InvalidateSlot(target);
}

// Sets and shows the current image's acceptance: 0 rejects it, 1 includes it, and 2 keeps the
// record and only updates the display. The two line glyphs are created at the first rejection and
// afterwards hidden and shown again, so stepping through images does not add more of them.
void CDlgProcAlign::ShowRejectMark(int state) {
  if (!IsValidIndex(CurrentIndex)) return;
  AlignImageRecord& r = Records[CurrentIndex];
  if (state != 2) r.Included = state;
  if (r.Included) {
    RejectRadio = -1;
    for (CGlyph* mark : RejectMarks)
      if (mark && mark->m_visible) {
        mark->Erase(nullptr);
        mark->m_visible = false;
      }
    return;
  }
  // Set before the view is checked, so the button is right even when there is no view to draw the
  // cross in.
  RejectRadio = 0;
  if (!m_pView || !m_pDocument) return;
  const int w = m_pDocument->width, h = m_pDocument->height;
  // The corners are the line ends, not a normalised rectangle: the second runs from top right to
  // bottom left. Swapping its left and right to put them in order would draw the first diagonal
  // twice.
  const zf::CRect lines[2] = {zf::CRect(0, 0, w, h), zf::CRect(w, 0, 0, h)};
  for (int i = 0; i < 2; ++i) {
    CGlyph*& mark = RejectMarks[i];
    if (!mark) {
      mark = m_pView->AddGlyph();
      if (!mark) continue;
      mark->SetType(GLYPH_LINE);
      mark->m_penWidth = 8;
      mark->m_colour = zf::RGB(223, 0, 0);
      mark->m_pickable = false;
      mark->m_rect = lines[i];
    }
    if (!mark->m_visible) {
      mark->m_visible = true;
      mark->Draw(nullptr);
    }
  }
}

// A visible mark is erased while the view still holds it, then removed. The pointers are cleared
// even without a view, so a later ShowRejectMark creates new glyphs instead of using old ones.
void CDlgProcAlign::RemoveRejectMarks() {
  for (CGlyph*& mark : RejectMarks) {
    if (mark && m_pView) {
      if (mark->m_visible) mark->Erase(nullptr);
      m_pView->RemoveGlyph(mark);
    }
    mark = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Clicks and nudges

void CDlgProcAlign::OnImageClick(ImageHandle image, int x, int y, int) {
  if (image != DocumentImage() || !IsValidIndex(CurrentIndex)) return;
  TakeControlValues();
  // While all images are overlaid the view shows no single record, so a click must not set a mark
  // on one.
  if (OverlayAllRadio == 0) return;
  AlignImageRecord& r = Records[CurrentIndex];
  switch (AlignModeIndex) {
    case kAlignOneStar:
      r.Star1X = x;
      r.Star1Y = y;
      zf::DoReleaseCapture();
      // The star is stored before stepping, because StepImage moves CurrentIndex on; r still
      // refers to the record that was clicked. The beep tells that the walk has come back to the
      // first image.
      if (AutoNext && StepImage(true)) zf::MessageBeep(zf::MB_ICONWARNING);
      break;
    case kAlignTwoStars:
      if (StarRadio == 0) {
        r.Star1X = x;
        r.Star1Y = y;
      } else if (StarRadio == 1) {
        r.Star2X = x;
        r.Star2Y = y;
      }
      // After a full round the other star is selected. With three images, three clicks mark star 1
      // on each, and the next three mark star 2. The switch comes after StepImage, which reads the
      // radio back from the controls, and is then written out by the refresh.
      if (AutoNext && StepImage(true)) {
        zf::MessageBeep(zf::MB_ICONWARNING);
        StarRadio = StarRadio == 0 ? 1 : 0;
        RefreshControls();
      }
      zf::DoReleaseCapture();
      break;
    case kAlignOverlay: {
      if (!HasReference()) {
        zf::MessageBoxId(text::kNoReference, zf::MB_ICONWARNING, 0);
        return;
      }
      if (CurrentIndex == ReferenceIndex) return;
      // Placing the first point just sets the centre and enables the rotate buttons. Moving an
      // existing point changes the picture only if an angle is already set, so the overlay is run
      // again just in that case.
      const bool hadPoint = r.HasRotationPoint();
      r.RotationX = x;
      r.RotationY = y;
      EnableOverlayAllByCount();
      ShowRotationPoint(true);
      EnableOverlayControls(true);
      RefreshControls();
      if (hadPoint && r.Angle != 0) RenderOverlay();
      return;
    }
    // The remaining modes take no marks, so the click changes nothing.
    default: return;
  }
  UpdateImageInfo();
  UpdateStatusText();
  EnableOverlayAllByCount();
}

// Shifts or turns the current image's overlay by the typed size and runs the overlay again. It
// checks m_typedNudge and not IncPix, so an entry out of range is refused instead of being
// replaced unnoticed by the last good size.
void CDlgProcAlign::OnNudge(int button) {
  TakeControlValues();
  const float size = m_typedNudge;
  if (!CheckFloatRange(size, Item<QLineEdit>(kNudgeEdit), 0.0f, kNudgeMax)) return;
  if (!IsValidIndex(CurrentIndex)) return;
  AlignImageRecord& r = Records[CurrentIndex];
  switch (button) {
    case kShiftLeft: r.OverlayDX -= size; break;
    case kShiftRight: r.OverlayDX += size; break;
    case kShiftUp: r.OverlayDY -= size; break;
    case kShiftDown: r.OverlayDY += size; break;
    // For the turns the size counts as degrees, stored in radians: 90 adds or subtracts about
    // 1.5708. The steps add up in the record across nudges.
    case kRotateMinus: r.Angle -= size * kPi / 180; break;
    case kRotatePlus: r.Angle += size * kPi / 180; break;
    default: return;
  }
  RenderOverlay();
}

// Builds the overlay picture in the working document. A run that fails is not redisplayed.
void CDlgProcAlign::RenderOverlay() {
  // The run opens every file itself (the shown file's document is the one it
  // would get, and release).
  ReleaseTempDocument();
  // Raised for this run only. OnOverlayAll makes the same Process call without it, so the flag is
  // what tells the two apart and must be cleared again even after a failure.
  OverlayPreviewing = 1;
  if (AlignCombineRun::Process(DocumentImage(), 1)) RedisplayWorking();
  OverlayPreviewing = 0;
}

// ---------------------------------------------------------------------------
// Enabling

void CDlgProcAlign::EnableOverlayAllByCount() { EnableDlgItem(kOverlayAll, CountUsable(AlignModeIndex) > 1); }

// Sets which controls can be used for the current mode, or for the state in which all images are
// shown together. The overlay-all button is judged by the number of usable images alone, since it
// is also the way back out of that state.
void CDlgProcAlign::EnableControls(bool showingAll) {
  if (!WindowBuilt()) return;
  EnableOverlayAllByCount();
  // -1 matches no mode, so the star and overlay tests below all turn false while all images are
  // shown.
  const int m = showingAll ? -1 : AlignModeIndex;
  // The reference stays fixed and the others are moved onto it, so the nudges are offered only
  // when another image is current.
  const bool overlay = m == kAlignOverlay && HasReference() && ReferenceIndex != CurrentIndex;
  EnableOverlayControls(overlay);
  ShowRotationPoint(overlay);
  const bool manual = m == kAlignOneStar || m == kAlignTwoStars;
  for (int id : {kManualGroup, kUseCentroid, kAutoNext}) EnableDlgItem(id, manual);
  EnableDlgItem(kStar1, m == kAlignTwoStars);
  EnableDlgItem(kStar2, m == kAlignTwoStars);
  if (Combining) {
    EnableDlgItem(kOutputGroup, !showingAll);
    EnableDlgItem(kOutputList, !showingAll);
    if (OutputModeIndex == kOutputMedian) ShowDlgItem(kNormalizeCheck, true);
    else if (OutputModeIndex == kOutputSigmaClip) EnableDlgItem(kSigmaSettings, !showingAll);
    else EnableDlgItem(NormVisible ? kNormalizeCheck : kSigmaSettings, false);
  }
  for (int id : {kAlignModeList, kNextImage, kPreviousImage}) EnableDlgItem(id, !showingAll);
  if (AlignModeIndex >= kAlignNone && AlignModeIndex <= kAlignOverlay) {
    EnableDlgItem(kRejectImage, !showingAll && ChannelKind == 0);
    // Without alignment a reference matters only if the output options need one; the other modes
    // offer it whenever single images are shown.
    EnableDlgItem(kSetAsReference, AlignModeIndex == kAlignNone ? NeedsReference() : !showingAll);
  }
}

void CDlgProcAlign::EnableOverlayControls(bool on) {
  if (!WindowBuilt()) return;
  for (int id : {kOverlayGroup, kNudgeLabel, kNudgeEdit, kNudgeSpin, kShiftLeft, kShiftRight, kShiftUp, kShiftDown,
                 kRotationLabel})
    EnableDlgItem(id, on);
  // Turning needs a centre, so the rotate buttons wait for a rotation point even when the shifts
  // are already available.
  const bool point = on && IsValidIndex(CurrentIndex) && Records[CurrentIndex].HasRotationPoint();
  EnableDlgItem(kRotateMinus, point);
  EnableDlgItem(kRotatePlus, point);
}

// Sets the point's text, for example "x= 120 y= 45", or empties it when hidden. The text is also
// kept in RotationText, so a later RefreshControls writes the same thing.
void CDlgProcAlign::ShowRotationPoint(bool show) {
  if (!show || !IsValidIndex(CurrentIndex)) {
    RotationText.clear();
  } else {
    const AlignImageRecord& r = Records[CurrentIndex];
    RotationText = r.HasRotationPoint() ? zf::FormatPrintf("x= %i y= %i", r.RotationX, r.RotationY) : Text(text::kNotSet);
  }
  if (WindowBuilt()) ShowText(this, kRotationText, RotationText);
}

// ---------------------------------------------------------------------------
// Handlers

void CDlgProcAlign::OnAlignModeChanged() {
  if (!m_bInitialised) return;
  // Copied first because TakeControlValues replaces AlignModeIndex with the new selection, and
  // leaving overlay mode needs both values.
  const int previous = AlignModeIndex;
  TakeControlValues();
  EnableControls(false);
  const bool isReference = CurrentIndex == ReferenceIndex;
  if (AlignModeIndex == kAlignNone) {
    const bool needs = NeedsReference();
    EnableDlgItem(kSetAsReference, needs);
    SetAsReference = needs && isReference ? 1 : 0;
  } else {
    EnableDlgItem(kSetAsReference, true);
    SetAsReference = isReference ? 1 : 0;
  }
  // Entering two-star mode starts with star 1; the other modes leave both radios off. The refresh
  // below carries this to the controls.
  StarRadio = AlignModeIndex == kAlignTwoStars ? 0 : -1;
  RefreshControls();
  if (AlignModeIndex == kAlignOverlay) RenderOverlay();
  // On leaving overlay mode the working document still holds the composite, so the current image
  // is copied back. The reference needs no such step, nor does the case without a reference.
  if (previous == kAlignOverlay && AlignModeIndex != kAlignOverlay && HasReference() && !isReference) {
    ShowCurrentImage();
    RedisplayWorking();
  }
  UpdateImageInfo();
  UpdateStatusText();
}

// NormVisible remembers which control last held the shared spot. Median then Sum hides the
// Normalize box; Sigma-Clip then Sum leaves the Settings button in view but disabled. Sum and
// Average do not change NormVisible, so the memory lasts until Median or Sigma-Clip is chosen
// again.
void CDlgProcAlign::ApplyOutputVisibility() {
  if (OutputModeIndex == kOutputMedian || OutputModeIndex == kOutputSigmaClip) {
    const bool median = OutputModeIndex == kOutputMedian;
    NormVisible = median ? 1 : 0;
    ShowDlgItem(kNormalizeCheck, median);
    ShowDlgItem(kSigmaSettings, !median);
    EnableDlgItem(kSigmaSettings, !median);
  } else if (NormVisible) {
    ShowDlgItem(kNormalizeCheck, false);
  } else {
    EnableDlgItem(kSigmaSettings, false);
  }
  EnableDlgItem(kSetAsReference, NeedsReference());
}

void CDlgProcAlign::OnOutputModeChanged() {
  TakeControlValues();
  ApplyOutputVisibility();
}

// Asks again whether a reference is needed once the new box state is in. ReferenceIndex is not
// touched, so if the need goes and returns, the tick reappears on the same image.
void CDlgProcAlign::OnNormalize() {
  TakeControlValues();
  const bool needs = NeedsReference();
  EnableDlgItem(kSetAsReference, needs);
  SetAsReference = needs && CurrentIndex == ReferenceIndex ? 1 : 0;
  RefreshControls();
}

void CDlgProcAlign::OnSigmaSettings() {
  if (!EnsureSigmaConfig()) return;
  SigmaConfig->SetPassesEditable(false);
  SigmaConfig->Title = "Sigma Clip Settings";
  // Only an accepted dialog can have changed the need for a reference, so cancelling leaves the
  // box as it was.
  if (SigmaConfig->DoModal() == zf::IDOK) EnableDlgItem(kSetAsReference, NeedsReference());
}

void CDlgProcAlign::OnSetAsReference() {
  // The old state is read before TakeControlValues overwrites it. The click then does the opposite
  // of that state, and the refresh writes the outcome back to the box.
  const int wasChecked = SetAsReference;
  const bool hadReference = HasReference();
  TakeControlValues();
  if (wasChecked) {
    // INT_MAX stands for no reference: it can never equal CurrentIndex, which stays below the
    // image count.
    ReferenceIndex = INT_MAX;
    SetAsReference = 0;
  } else {
    ReferenceIndex = CurrentIndex;
    SetAsReference = 1;
  }
  RefreshControls();
  if (AlignModeIndex == kAlignOverlay) {
    // An overlay may be on show if there was a reference before, so the plain image is put back.
    // If none was set and this image becomes the reference, the picture already fits.
    if (hadReference || ReferenceIndex != CurrentIndex) {
      ShowCurrentImage();
      RedisplayWorking();
    }
    EnableOverlayControls(HasReference() && ReferenceIndex != CurrentIndex);
  }
  EnableOverlayAllByCount();
  UpdateStatusText();
  EnableControls(false);
}

// A lone radio does not switch itself off, so the previous state is saved first and the new one is
// its opposite. Rejecting changes the number of usable images, hence the new check of the
// overlay-all button.
void CDlgProcAlign::OnRejectImage() {
  const int wasOn = RejectRadio == 0;
  TakeControlValues();
  ShowRejectMark(wasOn ? 1 : 0);
  RefreshControls();
  EnableOverlayAllByCount();
  UpdateStatusText();
}

// Switches between the current image and all images overlaid. The state before the click is saved
// first, as in OnRejectImage, and OverlayAllRadio becomes 0 only after a run that succeeded.
void CDlgProcAlign::OnOverlayAll() {
  const bool wasOn = OverlayAllRadio == 0;
  TakeControlValues();
  if (!wasOn) {
    // The cross belongs to one image and is hidden here directly, because ShowRejectMark(1) would
    // also mark a rejected record as included.
    for (CGlyph* mark : RejectMarks)
      if (mark && mark->m_visible) {
        mark->Erase(nullptr);
        mark->m_visible = false;
      }
    ReleaseTempDocument();
    if (AlignCombineRun::Process(DocumentImage(), 1)) {
      RedisplayWorking();
      OverlayAllRadio = 0;
      RejectRadio = -1;
      RefreshControls();
      EnableControls(true);
    } else {
      // The run gave no picture, so the cross comes back if the current image is rejected, and the
      // button goes off again.
      ShowRejectMark(2);
      OverlayAllRadio = -1;
      RefreshControls();
    }
    return;
  }
  OverlayAllRadio = -1;
  ShowRejectMark(2);
  RefreshControls();
  // The run has written over the working picture and the temporary document was released before
  // it, so the current image is fetched afresh, opening its file again if need be.
  ShowCurrentImage();
  UpdateImageInfo();
  if (AlignModeIndex == kAlignOverlay) RenderOverlay();
  else RedisplayWorking();
  EnableControls(false);
}
