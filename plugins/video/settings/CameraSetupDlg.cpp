/*
 * Shows the eight data bits as a grid of radio buttons and keeps three masks in step with it,
 * beside four edit fields. The masks in m_values are the source on opening and after Defaults:
 * UpdateBitRadios turns them into a row per bit and pushes the values to the controls. A click
 * goes the other way and changes the masks at once, while the edit fields reach m_values when OnOK
 * exchanges the data. Only after that does the store callback get the values.
 */
#include "CameraSetupDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "framework/DialogItems.h"

namespace zylar::video {

namespace zf = zylar::fw;

namespace {
// In row order: the index is the row number in the control ids and in m_row.
constexpr const char* kRowNames[4] = {"Always High", "Low during Integration", "Amplifier Control", "Always Low"};
}

CCameraSetupDlg::CCameraSetupDlg(const CameraSetupValues& values, std::function<void(const CameraSetupValues&)> store,
                                 QWidget* parent)
    : CDialog(IDD_CAMERA_SETUP, parent), m_values(values), m_store(std::move(store)) {
  setWindowTitle("Camera Setup");
  zf::CRect size(0, 0, 228, 177);
  zf::MapDialogRect(this, &size);
  resize(size.Width(), size.Height());

  auto* outer = new QVBoxLayout(this);
  auto* bits = AddGroupBox(-1, "Extended Exposure Control Bit Assignments");
  auto* grid = new QGridLayout(bits);
  for (int column = 0; column < 8; ++column) {
    // The highest bit stands on the left: column 0 is labelled 7, matching the 8 - bit below,
    // which puts bit 7 in grid column 1 and bit 0 in column 8.
    auto* label = new QLabel(QString::number(7 - column), bits);
    label->setAlignment(Qt::AlignHCenter);
    grid->addWidget(label, 0, column + 1);
  }
  for (int row = 0; row < 4; ++row) grid->addWidget(new QLabel(kRowNames[row], bits), row + 1, 0);
  // Bit by bit, so that the four rows of one bit form one radio group.
  for (int bit = 0; bit < 8; ++bit) {
    for (int row = 0; row < 4; ++row) {
      // Bit 2 in row 1 gets 2100 + 8 + 2 = 2110, which OnBitRadio takes apart again.
      const int id = IDC_BIT_FIRST + 8 * row + bit;
      QRadioButton* radio = AddRadio(id, "", row == 0);
      radio->setAccessibleName(kRowNames[row]);
      radio->setParent(bits);
      grid->addWidget(radio, row + 1, 8 - bit, Qt::AlignHCenter);
      OnClicked(id, [this, id] { OnBitRadio(id); });
    }
  }
  outer->addWidget(bits);

  auto* lower = new QHBoxLayout;
  const auto edit = [&](QGridLayout* layout, int row, int id, const char* label, const char* unit, QWidget* box) {
    layout->addWidget(new QLabel(label, box), row, 0);
    QLineEdit* e = AddEdit(id);
    e->setParent(box);
    layout->addWidget(e, row, 1);
    layout->addWidget(new QLabel(unit, box), row, 2);
  };
  auto* timing = AddGroupBox(-1, "Timing Parameters");
  auto* timingGrid = new QGridLayout(timing);
  edit(timingGrid, 0, IDC_AMP_WARMUP, "Amplifier Warm-up", "msec ", timing);
  edit(timingGrid, 1, IDC_READOUT_DELAY, "Restart Readout", "msec ", timing);
  lower->addWidget(timing);
  auto* pixels = AddGroupBox(-1, "Pixel Dimensions");
  auto* pixelGrid = new QGridLayout(pixels);
  edit(pixelGrid, 0, IDC_PIX_W, "X", "\xC2\xB5m", pixels);
  edit(pixelGrid, 1, IDC_PIX_H, "Y", "\xC2\xB5m", pixels);
  lower->addWidget(pixels);
  outer->addLayout(lower);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton(IDC_DEFAULTS, "Defaults"));
  buttons->addStretch(1);
  QPushButton* ok = AddButton(zf::IDOK, "OK");
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(AddButton(zf::IDCANCEL, "Cancel"));
  outer->addLayout(buttons);
  OnClicked(IDC_DEFAULTS, [this] { OnDefaults(); });
}

// All five pointers are written without a check and must not be null; the pixel sizes are not
// among them.
void CCameraSetupDlg::GetSettings(std::uint8_t* highBits, std::uint8_t* integControl, std::uint8_t* ampControl,
                                  int* ampWarmup, int* readoutDelay) const {
  *highBits = m_values.highBits;
  *integControl = m_values.integControl;
  *ampControl = m_values.ampControl;
  *ampWarmup = m_values.ampWarmup;
  *readoutDelay = m_values.readoutDelay;
}

void CCameraSetupDlg::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_Text(dx, IDC_AMP_WARMUP, m_values.ampWarmup);
  zf::DDX_Text(dx, IDC_READOUT_DELAY, m_values.readoutDelay);
  zf::DDX_Text(dx, IDC_PIX_W, m_values.pixW);
  zf::DDX_Text(dx, IDC_PIX_H, m_values.pixH);
  // Each group is addressed by its row 0 button, and m_row holds the index of the chosen one.
  for (int bit = 0; bit < 8; ++bit) zf::DDX_Radio(dx, IDC_BIT_FIRST + bit, m_row[bit]);
}

bool CCameraSetupDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  UpdateBitRadios();
  return true;
}

// A bit in more than one mask shows the first match in this order. Masks 8, 3 and 4 put bit 3 in
// row 0, bits 0 and 1 in row 1, bit 2 in row 2 and bits 4 to 7 in row 3.
void CCameraSetupDlg::UpdateBitRadios() {
  m_ampBits = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const unsigned mask = 1u << bit;
    if (m_values.highBits & mask) {
      m_row[bit] = 0;
    } else if (m_values.integControl & mask) {
      m_row[bit] = 1;
    } else if (m_values.ampControl & mask) {
      m_row[bit] = 2;
      ++m_ampBits;
    } else {
      m_row[bit] = 3;
    }
  }
  UpdateData(false);
}

// Resets the masks only; the timings and pixel sizes in m_values stay.
void CCameraSetupDlg::OnDefaults() {
  m_values.highBits = 8;
  m_values.integControl = 3;
  m_values.ampControl = 4;
  UpdateBitRadios();
}

void CCameraSetupDlg::OnBitRadio(int id) {
  const int bit = (id - IDC_BIT_FIRST) % 8;
  const int row = (id - IDC_BIT_FIRST) / 8;
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  m_row[bit] = row;
  // Cleared from all three masks first, the bit ends up in one at most; row 3 sets none.
  m_values.highBits = static_cast<std::uint8_t>(m_values.highBits & ~mask);
  m_values.integControl = static_cast<std::uint8_t>(m_values.integControl & ~mask);
  m_values.ampControl = static_cast<std::uint8_t>(m_values.ampControl & ~mask);
  if (row == 0) m_values.highBits |= mask;
  if (row == 1) m_values.integControl |= mask;
  if (row == 2) m_values.ampControl |= mask;
}

void CCameraSetupDlg::OnOK() {
  // Input that fails the exchange keeps the dialog open and stores nothing.
  if (!UpdateData(true)) return;
  if (m_store) m_store(m_values);
  EndDialog(zf::IDOK);
}

}  // namespace zylar::video
