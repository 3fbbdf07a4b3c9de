/*
 * Lets the user set an analog gain and offset with two track bars, kept as integers through the
 * settings helpers. The constructor loads both values and lays out the controls, OnInitDialog puts
 * the values on the bars, and scrolling or the Default button changes m_gain and m_offset, which
 * RefreshEdits shows as numbers. Those members hold the pending choice; it is stored only in OnOK,
 * so cancelling keeps the former settings.
 */
#include "DlgKavroSettings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "PlugInHelpers.h"

using namespace zylar::fw;

// Stored numbers beyond the range are clamped, so "70" gives 63, and text that is not a number
// gives 0.
int KavroAnalogGain() { return ::ReadInt("AnalogGain", 0, 63, kKavroDefaultGain); }

int KavroAnalogOffset() { return ::ReadInt("AnalogOffset", 0, 255, kKavroDefaultOffset); }

CDlgKavroSettings::CDlgKavroSettings(QWidget* parent)
    : CDialog(IDD_KAVRO_SETTINGS, parent), m_gain(KavroAnalogGain()), m_offset(KavroAnalogOffset()) {
  setWindowTitle("Vistrel Settings");
  auto* grid = new QGridLayout;
  grid->addWidget(AddStatic(0, "Analog Gain"), 0, 0);
  grid->addWidget(AddTrackBar(IDC_KAVRO_GAIN), 0, 1);
  grid->addWidget(AddEdit(IDC_KAVRO_GAIN_TEXT), 0, 2);
  grid->addWidget(AddStatic(0, "Analog Offset"), 1, 0);
  grid->addWidget(AddTrackBar(IDC_KAVRO_OFFSET), 1, 1);
  grid->addWidget(AddEdit(IDC_KAVRO_OFFSET_TEXT), 1, 2);
  Item<QLineEdit>(IDC_KAVRO_GAIN_TEXT)->setReadOnly(true);
  Item<QLineEdit>(IDC_KAVRO_OFFSET_TEXT)->setReadOnly(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton(IDC_KAVRO_DEFAULT, "Default"));
  buttons->addStretch(1);
  buttons->addWidget(AddButton(IDOK, "OK"));
  buttons->addWidget(AddButton(IDCANCEL, "Cancel"));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  OnScroll(IDC_KAVRO_GAIN, [this](int, int pos) { OnHScroll(IDC_KAVRO_GAIN, pos); });
  OnScroll(IDC_KAVRO_OFFSET, [this](int, int pos) { OnHScroll(IDC_KAVRO_OFFSET, pos); });
  OnClicked(IDC_KAVRO_DEFAULT, [this] { OnDefault(); });
}

bool CDlgKavroSettings::OnInitDialog() {
  CDialog::OnInitDialog();
  // The limits match those KavroAnalogGain and KavroAnalogOffset clamp to, so a clamped value lies
  // on its bar.
  Item<CTrackBar>(IDC_KAVRO_GAIN)->SetRange(0, 63);
  Item<CTrackBar>(IDC_KAVRO_OFFSET)->SetRange(0, 255);
  Item<CTrackBar>(IDC_KAVRO_GAIN)->SetPos(m_gain);
  Item<CTrackBar>(IDC_KAVRO_OFFSET)->SetPos(m_offset);
  RefreshEdits();
  return true;
}

void CDlgKavroSettings::OnHScroll(int id, int pos) {
  if (id == IDC_KAVRO_GAIN) m_gain = pos;
  if (id == IDC_KAVRO_OFFSET) m_offset = pos;
  RefreshEdits();
}

void CDlgKavroSettings::OnDefault() {
  m_gain = kKavroDefaultGain;
  m_offset = kKavroDefaultOffset;
  // Members, bars and edits are all updated directly here, so the result does not depend on SetPos
  // raising a scroll event.
  Item<CTrackBar>(IDC_KAVRO_GAIN)->SetPos(m_gain);
  Item<CTrackBar>(IDC_KAVRO_OFFSET)->SetPos(m_offset);
  RefreshEdits();
}

void CDlgKavroSettings::RefreshEdits() {
  SetDlgItemInt(IDC_KAVRO_GAIN_TEXT, m_gain);
  SetDlgItemInt(IDC_KAVRO_OFFSET_TEXT, m_offset);
}

void CDlgKavroSettings::OnOK() {
  ::WriteInt("AnalogGain", m_gain);
  ::WriteInt("AnalogOffset", m_offset);
  CDialog::OnOK();
}
