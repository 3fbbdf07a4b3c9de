#pragma once

// CDlgFileSaveConfirmation: the question that replaces the framework's own
// "save changes?" while several modified images are closed at once (template
// 483): Yes (6), No (7), Yes to All (2500), No To All (2501) and Cancel (2)
// under the label 2499 "Save changes to %s?" with the document's name. The
// dialog widens for a long name so that the label shows whole, and keeps its
// buttons centred. The to-all buttons work while more than one document
// remains; a to-all answer is remembered for the rest of the Close All
// (TheSaveAllState()). User-interface thread only.

#include <string>

#include "framework/Dialog.h"

class QLabel;

class CDlgFileSaveConfirmation : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplate = 483;
  static constexpr int kYes = 6;
  static constexpr int kNo = 7;
  static constexpr int kYesToAll = 2500;
  static constexpr int kNoToAll = 2501;
  static constexpr int kCancel = 2;
  static constexpr int kIcon = 2498;
  static constexpr int kLabel = 2499;

  explicit CDlgFileSaveConfirmation(QWidget* parent = nullptr);

  // 6 or 7 at once after a Yes to All or No To All, else the dialog's
  // answer: 6 save, 7 do not save, 2 cancel the close.
  int DoModal();

  std::string documentName;

 protected:
  bool OnInitDialog() override;

 private:
  void Answer(int result, int toAll);
  QLabel* m_label = nullptr;
};

// The save confirmation naming documentName.
int RunSaveConfirmation(const std::string& documentName);
