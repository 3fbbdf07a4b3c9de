#pragma once

// The toolbar's customise dialog (command 32781): the menu's commands by
// category on one side, the toolbar's buttons on the other; buttons are
// added, removed, moved and separated, or reset to the toolbar resource. The
// toolbar's zoom box (33005) is never offered. OK hands the new list back.

#include <vector>

#include "framework/Dialog.h"

class CCustomizeDialog : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 901;
  // Control ids.
  static constexpr int kCategories = 1001;
  static constexpr int kCommands = 1002;
  static constexpr int kButtons = 1003;
  static constexpr int kAdd = 1004;
  static constexpr int kRemove = 1005;
  static constexpr int kMoveUp = 1006;
  static constexpr int kMoveDown = 1007;
  static constexpr int kSeparator = 1008;
  static constexpr int kReset = 1009;

  explicit CCustomizeDialog(const std::vector<int>& buttons, QWidget* parent = nullptr);
  const std::vector<int>& Buttons() const { return m_buttons; }
  // The commands the selected category offers, in menu order.
  const std::vector<int>& OfferedCommands() const { return m_offered; }

 protected:
  bool OnInitDialog() override;

 private:
  void FillCommands();
  void FillButtons(int select);
  std::vector<int> m_buttons;
  std::vector<int> m_offered;
};
