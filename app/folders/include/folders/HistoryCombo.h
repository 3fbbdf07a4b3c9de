#pragma once

// A drop-down combo box with an edit field that remembers the texts it was
// given, with a small flat toolbar beside it whose buttons the owner adds.
//
// The history lives under HKEY_CURRENT_USER
// "Software\<company>\<application>\HistoryCombo" in one value of type
// REG_MULTI_SZ: the texts, most recent first, each ended by a NUL, the list
// ended by one more. A value of another type or beyond 1 MiB is ignored;
// empty texts, texts of more than 4096 bytes, texts that are no UTF-8 and
// repeats are dropped; at most kMaxHistory are kept.

#include <QComboBox>
#include <QIcon>
#include <cstdint>
#include <string>
#include <vector>

#include "folders/Export.h"

class QToolBar;
class QToolButton;

namespace zylar::folders {

class ZYLAR_FOLDERS_API CHistoryCombo : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int kMaxHistory = 10;
  static constexpr std::uint32_t REG_MULTI_SZ = 7;

  // The toolbar is a sibling: a child of parent, kept at the combo's right.
  explicit CHistoryCombo(QWidget* parent);
  ~CHistoryCombo() override;

  // Sets where the history is kept and loads it into the list; the edit's
  // text stays as it is.
  void SetPersistence(std::string company, std::string application, std::string valueName);
  // Puts the edit's text (when not empty) at the top of the list and stores
  // the list. Does nothing before SetPersistence.
  void SaveHistory();
  // The registry key path of the history.
  std::string HistoryKeyPath() const;

  // The texts of the list, in order.
  std::vector<std::string> History() const;
  // Reads a stored value as described above.
  static std::vector<std::string> DecodeHistory(const std::vector<char>& bytes);
  static std::vector<char> EncodeHistory(const std::vector<std::string>& texts);

  QToolBar* ToolBar() const { return m_toolBar; }
  QToolButton* AddToolButton(const QIcon& icon, const QString& toolTip);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceToolBar();
  // Replaces the list, keeping the edit's text.
  void ShowList(const std::vector<std::string>& list);

  QToolBar* m_toolBar;
  std::string m_company;
  std::string m_application;
  std::string m_valueName;
};

}  // namespace zylar::folders
