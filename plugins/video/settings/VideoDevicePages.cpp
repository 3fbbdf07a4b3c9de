/*
 * Builds the two device dialogs from lists the caller has already read. The controls page makes
 * one widget per control, with an id derived from its index, and Apply later compares the shown
 * values with m_controls and sends the differences to the device. It needs the device open for as
 * long as it is shown. The formats page sends nothing: it preselects the stored format and leaves
 * the picked one in m_chosen for the caller.
 */
#include "VideoDevicePages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdio>

namespace zylar::video {

namespace zf = zylar::fw;

namespace {
// With apply set, the Apply button is only created here; the page connects its click itself.
void AddOkCancel(zf::CDialog* dialog, QVBoxLayout* layout, bool apply) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  QPushButton* ok = dialog->AddButton(zf::IDOK, "OK");
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(dialog->AddButton(zf::IDCANCEL, "Cancel"));
  if (apply) row->addWidget(dialog->AddButton(IDC_APPLY, "Apply"));
  layout->addLayout(row);
}
}  // namespace

std::string FormatText(const V4l2Format& format) {
  char text[128];
  // Converts 100 ns units to a rate: 1e7 / 333333 prints as 30.00. A frame time of 0 takes the
  // other branch, which also avoids the division by zero.
  if (format.frameTime > 0) {
    std::snprintf(text, sizeof text, "%d x %d, %.2f frames/s, %s", format.width, format.height,
                  1e7 / static_cast<double>(format.frameTime), FourCc(format.pixelFormat).c_str());
  } else {
    std::snprintf(text, sizeof text, "%d x %d, %s", format.width, format.height, FourCc(format.pixelFormat).c_str());
  }
  return text;
}

CVideoControlsPage::CVideoControlsPage(V4l2Device& device, std::vector<V4l2Control> controls, QWidget* parent)
    : CDialog(IDD_VIDEO_CONTROLS, parent), m_device(device), m_controls(std::move(controls)) {
  setWindowTitle("Video Capture Filter");
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  for (std::size_t i = 0; i < m_controls.size(); ++i) {
    const V4l2Control& c = m_controls[i];
    // The id is the index plus IDC_CONTROL_FIRST, so the fourth control gets 2203. ShownValue
    // computes it the same way, so m_controls must keep its order and size while the page lives.
    const int id = IDC_CONTROL_FIRST + static_cast<int>(i);
    QWidget* w = nullptr;
    switch (c.kind) {
      case V4l2Control::Kind::kInteger: {
        auto* spin = new QSpinBox(this);
        // The range has to be set before the value: a new QSpinBox covers 0 to 99 and would cut a
        // value of 100 down to 99.
        spin->setRange(c.minimum, c.maximum);
        spin->setSingleStep(c.step);
        spin->setValue(c.value);
        AddControl(id, spin, zf::ControlKind::Other);
        w = spin;
        break;
      }
      case V4l2Control::Kind::kBoolean: {
        QCheckBox* box = AddCheckBox(id, "");
        box->setChecked(c.value != 0);
        w = box;
        break;
      }
      case V4l2Control::Kind::kMenu: {
        QComboBox* list = AddComboBox(id);
        for (const auto& [value, name] : c.menu) {
          AddString(id, name);
          // Selects the row just added, by position and not by value, because a menu with gaps has
          // fewer rows than its highest value suggests.
          if (value == c.value) SetCurSel(id, GetCount(id) - 1);
        }
        w = list;
        break;
      }
      case V4l2Control::Kind::kButton: {
        QPushButton* button = AddButton(id, c.name);
        const std::uint32_t controlId = c.id;
        // A press goes to the device at once, without waiting for OK or Apply, and Cancel does not
        // take it back. It counts in m_sent only if the device accepts it.
        OnClicked(id, [this, controlId] {
          if (m_device.SetControl(controlId, 1)) ++m_sent;
        });
        w = button;
        break;
      }
    }
    w->setEnabled(!c.readOnly);
    form->addRow(QString::fromStdString(c.name), w);
  }
  if (m_controls.empty()) form->addRow(new QLabel("The device has no settings of its own.", this));
  outer->addLayout(form);
  AddOkCancel(this, outer, true);
  OnClicked(IDC_APPLY, [this] { Apply(); });
}

std::int32_t CVideoControlsPage::ShownValue(std::size_t index) const {
  const V4l2Control& c = m_controls[index];
  const int id = IDC_CONTROL_FIRST + static_cast<int>(index);
  switch (c.kind) {
    case V4l2Control::Kind::kInteger:
      return Item<QSpinBox>(id)->value();
    case V4l2Control::Kind::kBoolean:
      return IsDlgButtonChecked(id) ? 1 : 0;
    case V4l2Control::Kind::kMenu: {
      const int sel = GetCurSel(id);
      // Maps the selected row back to the item's own value. Without a valid selection the known
      // value is returned, so Apply sees no change and sends nothing.
      return sel >= 0 && sel < static_cast<int>(c.menu.size()) ? c.menu[static_cast<std::size_t>(sel)].first
                                                              : c.value;
    }
    case V4l2Control::Kind::kButton:
      break;
  }
  return c.value;
}

void CVideoControlsPage::Apply() {
  for (std::size_t i = 0; i < m_controls.size(); ++i) {
    V4l2Control& c = m_controls[i];
    if (c.readOnly || c.kind == V4l2Control::Kind::kButton) continue;
    const std::int32_t value = ShownValue(i);
    if (value == c.value) continue;
    // The known value moves on only when the device accepts, so an accepted value is not sent
    // again by a later Apply or OK, while a refused one still differs and is tried again.
    if (m_device.SetControl(c.id, value)) {
      c.value = value;
      ++m_sent;
    }
  }
}

// Closes with IDOK even if the device refused some of the values.
void CVideoControlsPage::OnOK() {
  Apply();
  EndDialog(zf::IDOK);
}

CVideoFormatsPage::CVideoFormatsPage(std::vector<V4l2Format> formats, int width, int height, std::int64_t frameTime,
                                     QWidget* parent)
    : CDialog(IDD_VIDEO_FORMATS, parent), m_formats(std::move(formats)) {
  setWindowTitle("Video Capture Pin");
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(new QLabel("Capture format:", this));
  QListWidget* list = AddListBox(IDC_FORMAT_LIST);
  outer->addWidget(list);
  int selected = -1;
  for (std::size_t i = 0; i < m_formats.size(); ++i) {
    const V4l2Format& f = m_formats[i];
    AddString(IDC_FORMAT_LIST, FormatText(f));
    // A stored frame time of 0 matches any rate; otherwise it must be equal to the unit, so 333333
    // does not match 333334.
    const bool sameTime = frameTime == 0 || f.frameTime == frameTime;
    // The first match wins. Rows are added one per format in order, so the index serves as the row
    // here and the row as the index in OnOK.
    if (selected < 0 && f.width == width && f.height == height && sameTime) selected = static_cast<int>(i);
  }
  if (selected >= 0) SetCurSel(IDC_FORMAT_LIST, selected);
  AddOkCancel(this, outer, false);
}

void CVideoFormatsPage::OnOK() {
  const int sel = GetCurSel(IDC_FORMAT_LIST);
  // Without a selection m_chosen stays empty although the dialog still ends with IDOK, so callers
  // must check both.
  if (sel >= 0 && sel < static_cast<int>(m_formats.size())) m_chosen = m_formats[static_cast<std::size_t>(sel)];
  EndDialog(zf::IDOK);
}

}  // namespace zylar::video
