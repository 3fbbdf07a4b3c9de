/*
 * An editable combo box that loads its remembered texts from a registry value and writes them
 * back, with a small tool bar kept at its right edge. SetPersistence must come first: it names the
 * value and shows the stored list, and SaveHistory does nothing until a value name is set. On
 * saving, the current text moves to the front and the older items follow. The item list itself is
 * the history; no second copy is kept.
 */
#include "folders/HistoryCombo.h"

#include <QLineEdit>
#include <QStringDecoder>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "platform/Registry.h"

namespace zylar::folders {

namespace reg = zylar::platform;

namespace {

constexpr std::uint32_t kMaxValueBytes = 1024u * 1024u;
constexpr std::size_t kMaxTextBytes = 4096;

bool IsUtf8(const std::string& text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion to QString is what runs the decoder, so hasError means something only after it,
  // even though the decoded text is not used. Stateless makes a sequence cut off at the end count
  // as an error instead of waiting for more bytes.
  const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !decoder.hasError();
}

// The first occurrence keeps its place; once the list holds kMaxHistory texts, later ones are
// dropped.
void AddUnique(std::vector<std::string>* list, std::string text) {
  if (text.empty() || std::find(list->begin(), list->end(), text) != list->end()) return;
  if (list->size() < static_cast<std::size_t>(CHistoryCombo::kMaxHistory)) list->push_back(std::move(text));
}

}  // namespace

// The tool bar is a child of the combo's parent, not of the combo, so PlaceToolBar can use the
// combo's own x() and y() for it. Moves and resizes of the combo must place it again.
CHistoryCombo::CHistoryCombo(QWidget* parent) : QComboBox(parent), m_toolBar(new QToolBar(parent)) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  m_toolBar->setIconSize(QSize(16, 16));
  m_toolBar->setMovable(false);
  m_toolBar->setFloatable(false);
  m_toolBar->setContentsMargins(0, 0, 0, 0);
}

CHistoryCombo::~CHistoryCombo() = default;

QToolButton* CHistoryCombo::AddToolButton(const QIcon& icon, const QString& toolTip) {
  auto* button = new QToolButton(m_toolBar);
  button->setIcon(icon);
  button->setToolTip(toolTip);
  button->setAutoRaise(true);
  m_toolBar->addWidget(button);
  PlaceToolBar();
  return button;
}

void CHistoryCombo::PlaceToolBar() {
  const QSize hint = m_toolBar->sizeHint();
  m_toolBar->setGeometry(x() + width() + 2, y(), hint.width(), std::max(hint.height(), height()));
}

void CHistoryCombo::moveEvent(QMoveEvent* event) {
  QComboBox::moveEvent(event);
  PlaceToolBar();
}

void CHistoryCombo::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  PlaceToolBar();
}

std::string CHistoryCombo::HistoryKeyPath() const {
  return "Software\\" + m_company + "\\" + m_application + "\\HistoryCombo";
}

// Splits the bytes at each NUL. "a", NUL, "b", NUL, NUL gives "a", "b" and an empty text, which
// AddUnique skips. A last text without its NUL is still taken; overlong or invalid texts are left
// out.
std::vector<std::string> CHistoryCombo::DecodeHistory(const std::vector<char>& bytes) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(), '\0');
    const std::size_t stop = static_cast<std::size_t>(end - bytes.begin());
    std::string text(bytes.data() + start, stop - start);
    if (text.size() <= kMaxTextBytes && IsUtf8(text)) AddUnique(&list, std::move(text));
    start = stop + 1;
  }
  return list;
}

std::vector<char> CHistoryCombo::EncodeHistory(const std::vector<std::string>& texts) {
  std::vector<char> bytes;
  for (const std::string& t : texts) {
    bytes.insert(bytes.end(), t.begin(), t.end());
    bytes.push_back('\0');
  }
  // The extra NUL ends the list, so an empty list is stored as one NUL byte.
  bytes.push_back('\0');
  return bytes;
}

void CHistoryCombo::ShowList(const std::vector<std::string>& list) {
  const QString text = currentText();
  // Emptying and refilling the items can change the edit text, so it is saved before and put back
  // after.
  clear();
  for (const std::string& t : list) addItem(QString::fromStdString(t));
  setEditText(text);
}

std::vector<std::string> CHistoryCombo::History() const {
  std::vector<std::string> list;
  for (int i = 0; i < count(); ++i) list.push_back(itemText(i).toStdString());
  return list;
}

void CHistoryCombo::SetPersistence(std::string company, std::string application, std::string valueName) {
  m_company = std::move(company);
  m_application = std::move(application);
  m_valueName = std::move(valueName);
  std::vector<std::string> list;
  reg::RegKey key = reg::kNoKey;
  if (reg::RegOpenKey(reg::HKEY_CURRENT_USER, HistoryKeyPath(), &key) == reg::ERROR_SUCCESS) {
    std::uint32_t type = 0, size = 0;
    // The first query asks for type and size only, so a value of another type or an oversized one
    // is refused before memory is set aside for it.
    if (reg::RegQueryValue(key, m_valueName, &type, nullptr, &size) == reg::ERROR_SUCCESS && type == REG_MULTI_SZ &&
        size <= kMaxValueBytes) {
      std::vector<char> bytes(size);
      if (reg::RegQueryValue(key, m_valueName, &type, bytes.data(), &size) == reg::ERROR_SUCCESS) {
        bytes.resize(size);
        list = DecodeHistory(bytes);
      }
    }
    reg::RegCloseKey(key);
  }
  ShowList(list);
}

void CHistoryCombo::SaveHistory() {
  if (m_valueName.empty()) return;
  std::vector<std::string> list;
  // Added first, the current text leads the list; its older copy among the items is then skipped
  // as a duplicate.
  AddUnique(&list, currentText().toStdString());
  for (const std::string& t : History()) AddUnique(&list, t);
  const std::vector<char> bytes = EncodeHistory(list);
  reg::RegKey key = reg::kNoKey;
  if (reg::RegCreateKey(reg::HKEY_CURRENT_USER, HistoryKeyPath(), &key) != reg::ERROR_SUCCESS) return;
  reg::RegSetValue(key, m_valueName, REG_MULTI_SZ, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  reg::RegCloseKey(key);
  ShowList(list);
}

}  // namespace zylar::folders
