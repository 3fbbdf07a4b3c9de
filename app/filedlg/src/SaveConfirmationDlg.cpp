/*
 * Asks whether to save a named document, with answers that can also stand for the documents still
 * to come. RunSaveConfirmation sets the name and calls DoModal, which returns a stored to-all
 * answer without showing anything. Otherwise OnInitDialog fits the layout to the question, and the
 * Yes and No buttons end in Answer, which updates the shared SaveAllState for later calls. Cancel
 * leaves that state alone.
 */
#include "filedlg/SaveConfirmationDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/ZylarApp.h"
#include "framework/DialogItems.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;

namespace {

struct ButtonPlace {
  int id;
  const char* text;
  int x;
};
// Positions are in dialog units. Steps of 54 with buttons 50 wide leave gaps of 4, and the last
// ends at 273, 7 short of the dialog's 280.
constexpr ButtonPlace kButtons[] = {{CDlgFileSaveConfirmation::kYes, "&Yes", 7},
                                    {CDlgFileSaveConfirmation::kNo, "&No", 61},
                                    {CDlgFileSaveConfirmation::kYesToAll, "Yes to &All", 115},
                                    {CDlgFileSaveConfirmation::kNoToAll, "N&o To All", 169},
                                    {CDlgFileSaveConfirmation::kCancel, "Cancel", 223}};

}  // namespace

CDlgFileSaveConfirmation::CDlgFileSaveConfirmation(QWidget* parent) : zf::CDialog(kTemplate, parent) {
  setWindowTitle("Zylar QX Parvo");
  auto place = [this](QWidget* w, int x, int y, int cx, int cy) {
    zf::CRect r(x, y, x + cx, y + cy);
    zf::MapDialogRect(this, &r);
    w->setGeometry(r.left, r.top, r.Width(), r.Height());
  };
  zf::CRect size(0, 0, 280, 61);
  zf::MapDialogRect(this, &size);
  setFixedSize(size.Width(), size.Height());
  for (const ButtonPlace& b : kButtons) place(AddButton(b.id, b.text), b.x, 40, 50, 14);
  QWidget* icon = AddStatic(kIcon, "");
  place(icon, 7, 7, 20, 20);
  static_cast<QLabel*>(icon)->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(icon->size()));
  m_label = AddStatic(kLabel, "Save changes to %s?");
  place(m_label, 40, 15, 233, 8);
  SetDefID(kYes);
  OnClicked(kYes, [this] { Answer(kYes, 0); });
  OnClicked(kNo, [this] { Answer(kNo, 0); });
  // The caller gets a plain kYes here; just the stored state knows that it was meant for all.
  OnClicked(kYesToAll, [this] { Answer(kYes, kYes); });
  OnClicked(kNoToAll, [this] { Answer(kNo, kNo); });
  OnClicked(kCancel, [this] { EndDialog(kCancel); });
}

int CDlgFileSaveConfirmation::DoModal() {
  const int answer = TheSaveAllState().toAllAnswer;
  if (answer == kYes || answer == kNo) return answer;
  return zf::CDialog::DoModal();
}

bool CDlgFileSaveConfirmation::OnInitDialog() {
  // The label's own text is the format of the question.
  const std::string text = FormatTableText(GetDlgItemText(kLabel), {documentName});
  SetDlgItemText(kLabel, text);
  const int needed = QFontMetrics(m_label->font()).horizontalAdvance(QString::fromStdString(text));
  int d = needed - m_label->width();
  if (d > 0) {
    // Rounded up to an even number so that halving is exact: 33 becomes 34, the dialog and label
    // grow by 34, and the buttons move 17 to stay centred.
    d += d & 1;
    setFixedSize(width() + d, height());
    m_label->resize(m_label->width() + d, m_label->height());
    for (const ButtonPlace& b : kButtons) {
      QWidget* w = GetDlgItem(b.id);
      w->move(w->x() + d / 2, w->y());
    }
  }
  const bool several = TheSaveAllState().remaining > 1;
  EnableDlgItem(kYesToAll, several);
  EnableDlgItem(kNoToAll, several);
  return zf::CDialog::OnInitDialog();
}

void CDlgFileSaveConfirmation::Answer(int result, int toAll) {
  SaveAllState& state = TheSaveAllState();
  // Zero means the answer covers this document alone, so one fewer remains; otherwise DoModal
  // finds the stored answer next time.
  if (toAll) state.toAllAnswer = toAll;
  else --state.remaining;
  EndDialog(result);
}

int RunSaveConfirmation(const std::string& documentName) {
  CDlgFileSaveConfirmation dialog(zf::GetMainWindow());
  dialog.documentName = documentName;
  return dialog.DoModal();
}
