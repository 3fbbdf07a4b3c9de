/*
 * Lets the user rearrange the toolbar by editing the dialog's own copy of the button ids, where 0
 * stands for a separator. The handlers change m_buttons and then call FillButtons, so a row in the
 * button list is also an index into the vector; m_offered mirrors the command list in the same
 * way. The toolbar itself is untouched: the caller takes the result after OK.
 */
#include "app/CustomizeDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppIds.h"
#include "app/Resources.h"
#include "framework/Strings.h"

using namespace zylar::app;
namespace zf = zylar::fw;

namespace {

// The values run on from 39001 to 39013 and serve as string ids, so inserting or reordering a name
// shifts every text after it.
enum TextId {
  kCaption = 39001, kCategoriesLabel, kCommandsLabel, kButtonsLabel, kAddText, kRemoveText, kUpText, kDownText,
  kSeparatorText, kResetText, kOkText, kCancelText, kSeparatorItem,
};

std::string T(int id) { return std::string(zf::LoadText(id)); }

QString Label(int id) {
  if (id == 0) return QString::fromStdString(T(kSeparatorItem));
  QString text = QString::fromStdString(ButtonTextOf(id));
  // The ampersand marks a menu mnemonic and would show up as a plain character in a list box.
  text.remove(QLatin1Char('&'));
  return text;
}

// Flattens a menu into command ids: submenus (-1) are entered in place, separators (0) fail the id
// test, and the zoom and recent-file entries are left out by name.
void CollectCommands(const std::vector<MenuEntry>& items, std::vector<int>* out) {
  for (const MenuEntry& e : items) {
    if (e.id == -1) CollectCommands(e.items, out);
    else if (e.id > 0 && e.id != cmd::kZoom && e.id != cmd::kRecentFirst) out->push_back(e.id);
  }
}

}  // namespace

CCustomizeDialog::CCustomizeDialog(const std::vector<int>& buttons, QWidget* parent)
    : CDialog(kTemplateId, parent), m_buttons(buttons) {
  setWindowTitle(QString::fromStdString(T(kCaption)));
  auto* grid = new QGridLayout(this);
  // The buddy gets the focus when the label's mnemonic is pressed, which is why the lists are
  // created before their labels.
  auto label = [this](int textId, QWidget* buddy) {
    auto* l = new QLabel(QString::fromStdString(T(textId)), this);
    l->setBuddy(buddy);
    return l;
  };
  QWidget* categories = AddComboBox(kCategories);
  QWidget* commands = AddListBox(kCommands);
  QWidget* buttonList = AddListBox(kButtons);
  grid->addWidget(label(kCategoriesLabel, categories), 0, 0);
  grid->addWidget(categories, 1, 0);
  grid->addWidget(label(kCommandsLabel, commands), 2, 0);
  grid->addWidget(commands, 3, 0);
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  middle->addWidget(AddButton(kAdd, T(kAddText)));
  middle->addWidget(AddButton(kRemove, T(kRemoveText)));
  middle->addWidget(AddButton(kSeparator, T(kSeparatorText)));
  middle->addSpacing(12);
  middle->addWidget(AddButton(kMoveUp, T(kUpText)));
  middle->addWidget(AddButton(kMoveDown, T(kDownText)));
  middle->addSpacing(12);
  middle->addWidget(AddButton(kReset, T(kResetText)));
  middle->addStretch();
  grid->addLayout(middle, 3, 1);
  grid->addWidget(label(kButtonsLabel, buttonList), 2, 2);
  grid->addWidget(buttonList, 3, 2);
  auto* ok = new QHBoxLayout;
  ok->addStretch();
  ok->addWidget(AddButton(zf::IDOK, T(kOkText)));
  ok->addWidget(AddButton(zf::IDCANCEL, T(kCancelText)));
  grid->addLayout(ok, 4, 0, 1, 3);

  OnControl(kCategories, zf::CBN_SELCHANGE, [this] { FillCommands(); });
  OnClicked(kAdd, [this] {
    const int c = GetCurSel(kCommands);
    if (c < 0 || c >= static_cast<int>(m_offered.size())) return;
    // New entries go in after the selected button, or at the end when none is selected: with row 2
    // selected the position is 3. Selecting the new row afterwards makes repeated adds line up in
    // order.
    const int at = GetCurSel(kButtons) < 0 ? static_cast<int>(m_buttons.size()) : GetCurSel(kButtons) + 1;
    m_buttons.insert(m_buttons.begin() + at, m_offered[static_cast<std::size_t>(c)]);
    FillButtons(at);
  });
  OnClicked(kSeparator, [this] {
    const int at = GetCurSel(kButtons) < 0 ? static_cast<int>(m_buttons.size()) : GetCurSel(kButtons) + 1;
    // Unlike commands, separators may be inserted whatever the command list shows, so no selection
    // there is needed.
    m_buttons.insert(m_buttons.begin() + at, 0);
    FillButtons(at);
  });
  OnClicked(kRemove, [this] {
    const int b = GetCurSel(kButtons);
    if (b < 0 || b >= static_cast<int>(m_buttons.size())) return;
    m_buttons.erase(m_buttons.begin() + b);
    // The selection stays on the same row, which now holds the next button. Removing the last of
    // three gives min(2, 1) = 1; removing the only one gives -1, which selects nothing.
    FillButtons(std::min(b, static_cast<int>(m_buttons.size()) - 1));
  });
  // Swaps with the neighbour and ignores a step past either end. The test on b is needed as well:
  // with no selection, -1 + 1 would give the valid row 0.
  auto move = [this](int by) {
    const int b = GetCurSel(kButtons);
    const int to = b + by;
    if (b < 0 || to < 0 || to >= static_cast<int>(m_buttons.size())) return;
    std::swap(m_buttons[static_cast<std::size_t>(b)], m_buttons[static_cast<std::size_t>(to)]);
    FillButtons(to);
  };
  OnClicked(kMoveUp, [move] { move(-1); });
  OnClicked(kMoveDown, [move] { move(1); });
  OnClicked(kReset, [this] {
    // Resets the dialog's copy only, so Cancel still leaves the toolbar as it was.
    m_buttons = DefaultToolbarButtons();
    FillButtons(-1);
  });
}

bool CCustomizeDialog::OnInitDialog() {
  ResetContent(kCategories);
  // One row for each top-level menu in menu order, since FillCommands uses the selected row as an
  // index into MainMenu().
  for (const MenuEntry& top : MainMenu()) {
    QString name = QString::fromUtf8(top.text);
    name.remove(QLatin1Char('&'));
    AddString(kCategories, name.toStdString());
  }
  // The category must be selected before FillCommands reads it.
  SetCurSel(kCategories, 0);
  FillCommands();
  FillButtons(-1);
  return CDialog::OnInitDialog();
}

void CCustomizeDialog::FillCommands() {
  m_offered.clear();
  const int category = GetCurSel(kCategories);
  const auto& menu = MainMenu();
  // With no category selected the offered list stays empty, and Add then finds nothing to insert.
  if (category >= 0 && category < static_cast<int>(menu.size()))
    CollectCommands(menu[static_cast<std::size_t>(category)].items, &m_offered);
  ResetContent(kCommands);
  for (int id : m_offered) AddString(kCommands, Label(id).toStdString());
  if (!m_offered.empty()) SetCurSel(kCommands, 0);
}

// Rebuilds the list from m_buttons. An index outside the vector, such as the -1 passed after a
// reset, leaves the new list without a selection set here.
void CCustomizeDialog::FillButtons(int select) {
  ResetContent(kButtons);
  for (int id : m_buttons) AddString(kButtons, Label(id).toStdString());
  if (select >= 0 && select < static_cast<int>(m_buttons.size())) SetCurSel(kButtons, select);
}
