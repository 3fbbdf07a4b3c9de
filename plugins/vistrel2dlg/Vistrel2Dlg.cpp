/*
 * Builds the plug-in's dialogs in code and hands them out through one exported object. A
 * constructor creates and places the controls, OnInitDialog sets ranges and fills them, and
 * DoDataExchange moves values between controls and members in both directions. The two settings
 * dialogs check their input on OK, store it and only then close. Fields that a caller sets, such
 * as the model id or the cooler flag, have to be set between construction and DoModal, because
 * OnInitDialog reads them.
 */
#include "Vistrel2Dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <optional>

#include "framework/DialogItems.h"
#include "framework/Services.h"

using namespace zylar::fw;

namespace {

// Dialog units to pixels, through the framework's base units.
QRect Units(const QWidget* dialog, int x, int y, int cx, int cy) {
  CRect r(x, y, x + cx, y + cy);
  MapDialogRect(dialog, &r);
  // Both corners are converted and the size is their difference, so neighbouring items that share
  // an edge in units also share it in pixels.
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void Place(QWidget* dialog, QWidget* item, int x, int y, int cx, int cy) { item->setGeometry(Units(dialog, x, y, cx, cy)); }

void SizeInUnits(QWidget* dialog, int cx, int cy) { dialog->setFixedSize(Units(dialog, 0, 0, cx, cy).size()); }

// An edit with its up-down control at its right edge.
void EditWithSpin(CDialog* d, int edit, int spin, int x, int y, int cx) {
  // The edit is created first because the up-down control is tied to it by its id.
  Place(d, d->AddEdit(edit), x, y, cx, 12);
  Place(d, d->AddUpDown(spin, edit), x + cx, y, 10, 12);
}

void Buttons(CDialog* d, int x, int y, int gap) {
  Place(d, d->AddButton(IDOK, "OK"), x, y, 50, 14);
  // The buttons are 50 units wide: with x = 7 and a gap of 7, Cancel starts at 64 and ends at 114.
  Place(d, d->AddButton(IDCANCEL, "Cancel"), x + 50 + gap, y, 50, 14);
}

}  // namespace

// ---------------------------------------------------------------------------
// 101

CDlgVistrel2Settings::CDlgVistrel2Settings(CPlugInSettings& settings, QWidget* parent)
    : CDialog(IDD_VISTREL2_SETTINGS, parent), m_settings(settings) {
  setWindowTitle("Vistrel II Settings");
  SizeInUnits(this, 169, 47);
  Place(this, AddCheckBox(IDC_HIGH_SPEED, "High Speed Readout Mode"), 7, 7, 104, 10);
  // Static texts all have id 0 and cannot be looked up by it, so the pointer is kept in order to
  // hide this one.
  QLabel* offset = AddStatic(0, "Offset");
  Place(this, offset, 7, 24, 25, 8);
  offset->hide();
  EditWithSpin(this, IDC_OFFSET, IDC_OFFSET_SPIN, 35, 22, 40);
  // Hidden but still part of the data exchange: a stored offset is loaded into the edit and
  // written back unchanged on OK. Removing the controls would break that exchange.
  ShowDlgItem(IDC_OFFSET, false);
  ShowDlgItem(IDC_OFFSET_SPIN, false);
  Place(this, AddButton(IDOK, "OK"), 112, 7, 50, 14);
  Place(this, AddButton(IDCANCEL, "Cancel"), 112, 26, 50, 14);
  LoadSettings();
}

bool CDlgVistrel2Settings::OnInitDialog() {
  CDialog::OnInitDialog();
  // The same limits as in DoDataExchange, so the arrows cannot reach a value that OK refuses.
  Item<CUpDown>(IDC_OFFSET_SPIN)->SetRange32(-512, 511);
  UpdateData(false);
  return true;
}

void CDlgVistrel2Settings::DoDataExchange(DataExchange& dx) {
  DDX_Check(dx, IDC_HIGH_SPEED, m_values.highSpeed);
  DDX_Text(dx, IDC_OFFSET, m_values.offset);
  DDV_MinMaxInt(dx, m_values.offset, -512, 511);
}

void CDlgVistrel2Settings::OnOK() {
  // On a refused value the dialog stays open and nothing is stored.
  if (!UpdateData(true)) return;
  SaveSettings();
  EndDialog(IDOK);
}

// ---------------------------------------------------------------------------
// 104

CDlgFactory::CDlgFactory(QWidget* parent) : CDialog(IDD_FACTORY, parent) {
  setWindowTitle("Factory");
  SizeInUnits(this, 121, 89);
  Place(this, AddStatic(0, "Substrate"), 7, 9, 45, 8);
  EditWithSpin(this, IDC_SUBSTRATE, IDC_SUBSTRATE_SPIN, 55, 7, 40);
  Place(this, AddStatic(0, "A/D Offset"), 7, 27, 45, 8);
  EditWithSpin(this, IDC_AD_OFFSET, IDC_AD_OFFSET_SPIN, 55, 25, 40);
  Place(this, AddStatic(0, "A/D Gain"), 7, 45, 45, 8);
  EditWithSpin(this, IDC_AD_GAIN, IDC_AD_GAIN_SPIN, 55, 43, 40);
  Buttons(this, 7, 68, 7);
}

bool CDlgFactory::OnInitDialog() {
  CDialog::OnInitDialog();
  // Done here and not in the constructor, because the model id is set only after construction. The
  // values start from the model's own set each time the dialog opens.
  m_values = FactoryValues::ForModel(m_modelId);
  struct Spin {
    int id, lower, upper, pos;
  };
  const Spin spins[] = {{IDC_SUBSTRATE_SPIN, 0, 255, m_values.substrate},
                        {IDC_AD_OFFSET_SPIN, -511, 511, m_values.adOffset},
                        {IDC_AD_GAIN_SPIN, 0, 255, m_values.adGain}};
  for (const Spin& s : spins) {
    Item<CUpDown>(s.id)->SetRange32(s.lower, s.upper);
    Item<CUpDown>(s.id)->SetPos32(s.pos);
  }
  UpdateData(false);
  return true;
}

// No settings are involved: on OK the checked values stay in m_values, from where ShowFactory
// copies them.
void CDlgFactory::DoDataExchange(DataExchange& dx) {
  DDX_Text(dx, IDC_SUBSTRATE, m_values.substrate);
  DDV_MinMaxInt(dx, m_values.substrate, 0, 255);
  DDX_Text(dx, IDC_AD_GAIN, m_values.adGain);
  DDV_MinMaxInt(dx, m_values.adGain, 0, 255);
  DDX_Text(dx, IDC_AD_OFFSET, m_values.adOffset);
  DDV_MinMaxInt(dx, m_values.adOffset, 0, 1023);
}

// ---------------------------------------------------------------------------
// 107

CDlgLowPower::CDlgLowPower(QWidget* parent) : CDialog(IDD_LOW_POWER, parent) {
  setWindowTitle("Vistrel Power");
  // A caption without a system menu or close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SizeInUnits(this, 208, 22);
  Place(this, AddStatic(0, "WARNING: Low power supply voltage on Vistrel Camera."), 4, 4, 202, 14);
}

// An ignored close event leaves the window open and makes close() return false. Hiding or
// destroying the window sends no such event, so its owner can still remove it.
void CDlgLowPower::closeEvent(QCloseEvent* event) { event->ignore(); }

// ---------------------------------------------------------------------------
// 108

CDlgVistrelProSettings::CDlgVistrelProSettings(CPlugInSettings& settings, QWidget* parent)
    : CDialog(IDD_VISTREL_PRO_SETTINGS, parent), m_settings(settings) {
  setWindowTitle("Vistrel Pro Settings");
  SizeInUnits(this, 186, 107);
  // Never visible; it only marks the area that remains when the dialog is shortened.
  AddGroupBox(IDC_COMPACT_FRAME, "");
  Place(this, GetDlgItem(IDC_COMPACT_FRAME), 0, 0, 185, 82);
  ShowDlgItem(IDC_COMPACT_FRAME, false);
  Buttons(this, 75, 65, 4);
  EditWithSpin(this, IDC_SPEED, IDC_SPEED_SPIN, 7, 5, 24);
  // Keeps out anything but digits while typing. An empty text or a 9 still gets through and is
  // caught by the range check. The edit owns the validator.
  Item<QLineEdit>(IDC_SPEED)->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Item<QLineEdit>(IDC_SPEED)));
  Place(this, AddStatic(0, "Readout Speed"), 45, 7, 60, 8);
  QLabel* note = AddStatic(0,
                           "Higher numbers increase download speed but increase the risk of readout artifacts if "
                           "your computer CPU cannot keep up. Use the highest number that does not produce readout "
                           "artifacts.");
  note->setWordWrap(true);
  Place(this, note, 7, 21, 172, 43);
  // The last argument starts a new radio group. The exchanged value is the index in the group, so
  // 0 means cooler on and 1 cooler off, and likewise for fan high and low.
  Place(this, AddRadio(IDC_COOLER_ON, "Cooler On", true), 7, 86, 60, 10);
  Place(this, AddRadio(IDC_COOLER_OFF, "Cooler Off"), 7, 96, 60, 10);
  Place(this, AddRadio(IDC_FAN_HIGH, "Fan High", true), 95, 86, 60, 10);
  Place(this, AddRadio(IDC_FAN_LOW, "Fan Low"), 95, 96, 60, 10);
  for (int id : {IDC_COOLER_ON, IDC_COOLER_OFF, IDC_FAN_HIGH, IDC_FAN_LOW}) OnClicked(id, [this] { OnRadio(); });
  LoadSettings();
}

bool CDlgVistrelProSettings::OnInitDialog() {
  CDialog::OnInitDialog();
  if (!m_coolerFan) {
    // Shortened to frame 1019's height plus one caption: the caption is the
    // window's own, so the client area ends at the frame's bottom and the
    // radio buttons lie below it, out of view.
    setFixedSize(Units(this, 0, 0, 186, 107).width(), Units(this, 0, 0, 185, 82).height());
  }
  // Read again at showing time, so that values stored since construction appear.
  LoadSettings();
  UpdateData(false);
  // The range comes before the position, so that the position is set within its final limits.
  Item<CUpDown>(IDC_SPEED_SPIN)->SetRange32(1, 8);
  Item<CUpDown>(IDC_SPEED_SPIN)->SetPos32(m_values.speed);
  return true;
}

void CDlgVistrelProSettings::DoDataExchange(DataExchange& dx) {
  DDX_Text(dx, IDC_SPEED, m_values.speed);
  DDV_MinMaxInt(dx, m_values.speed, 1, 8);
  DDX_Radio(dx, IDC_COOLER_ON, m_values.cooler);
  DDX_Radio(dx, IDC_FAN_HIGH, m_values.fan);
}

void CDlgVistrelProSettings::OnOK() {
  if (!UpdateData(true)) return;
  SaveSettings();
  EndDialog(IDOK);
}

void CDlgVistrelProSettings::OnRadio() {
  // The cooler and fan follow the buttons while the dialog is open; Cancel
  // afterwards keeps what was stored.
  if (!UpdateData(true)) return;
  // Stored before the callback runs, so that a callback which reads the settings finds the new
  // choice. The speed is checked and stored along with it; if it is out of range, a click neither
  // stores nor sends anything.
  SaveSettings();
  // The callback may be empty, and calling an empty std::function throws.
  if (m_applyCoolerFan) m_applyCoolerFan();
}

// ---------------------------------------------------------------------------
// The export

namespace {

class LowPowerWindow final : public CLowPowerWindow {
 public:
  // The window is created once and hidden, so Show and Hide only change its visibility; it goes
  // away with this object.
  LowPowerWindow() { m_dialog.Create(); m_dialog.hide(); }
  void Show() override { m_dialog.show(); }
  void Hide() override { m_dialog.hide(); }

 private:
  CDlgLowPower m_dialog;
};

class Dialogs final : public CVistrel2Dialogs {
 public:
  int ShowSettings(CPlugInSettings& settings) override {
    CDlgVistrel2Settings d(settings);
    return d.DoModal();
  }
  int ShowFactory(int modelId, FactoryValues* values) override {
    CDlgFactory d;
    d.m_modelId = modelId;
    const int result = d.DoModal();
    // The caller's values change only on OK, and a null pointer is allowed when only the result
    // matters.
    if (result == IDOK && values) *values = d.m_values;
    return result;
  }
  int ShowProSettings(CPlugInSettings& settings, bool coolerFan, std::function<void()> apply) override {
    CDlgVistrelProSettings d(settings);
    // Both fields are needed before DoModal: the flag decides the height in OnInitDialog, and the
    // callback serves clicks during the modal loop.
    d.m_coolerFan = coolerFan;
    d.m_applyCoolerFan = std::move(apply);
    return d.DoModal();
  }
  std::unique_ptr<CLowPowerWindow> CreateLowPower() override { return std::make_unique<LowPowerWindow>(); }
  void WarningBeep() override { MessageBeep(static_cast<int>(zylar::platform::MB_ICONWARNING)); }
  // Holds at most one wait cursor: a second Begin replaces the first, and a single End removes it
  // whatever the number of Begins.
  void BeginWaitCursor() override { m_wait.emplace(); }
  void EndWaitCursor() override { m_wait.reset(); }

 private:
  std::optional<WaitCursor> m_wait;
};

}  // namespace

CVistrel2Dialogs* Vistrel2Dialogs() {
  // Widgets need a QApplication; with none, or with only a QCoreApplication, the caller gets null
  // and has to do without dialogs.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  // Created at the first call and kept until the process ends; callers must not delete it.
  static Dialogs dialogs;
  return &dialogs;
}
