#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Commands.h"
#include "framework/Export.h"
#include "framework/Sinks.h"
#include "framework/TrackBar.h"
#include "framework/UpDown.h"

class QCheckBox;
class QComboBox;
class QEventLoop;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace zylar::fw {

// Notification codes with the Windows values.
inline constexpr int BN_CLICKED = 0;
inline constexpr int BN_DOUBLECLICKED = 5;
inline constexpr int EN_SETFOCUS = 0x100;
inline constexpr int EN_KILLFOCUS = 0x200;
inline constexpr int EN_CHANGE = 0x300;
inline constexpr int CBN_SELCHANGE = 1;
inline constexpr int CBN_DBLCLK = 2;
inline constexpr int CBN_EDITCHANGE = 5;
inline constexpr int CBN_DROPDOWN = 7;
inline constexpr int LBN_SELCHANGE = 1;
inline constexpr int LBN_DBLCLK = 2;
inline constexpr int NM_DBLCLK = -3;
inline constexpr int LVN_ITEMCHANGED = -101;
inline constexpr int UDN_DELTAPOS = -722;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;
inline constexpr int CB_ERR = -1;

enum class ControlKind { Edit, CheckBox, Radio, ComboBox, ListBox, ListView, Static, GroupBox, Button, Picture, UpDown, TrackBar, Other };

class CDialog;

// The state of one data exchange: direction, the dialog, and whether a check
// failed (after which the remaining exchanges of the pass do nothing).
class ZYLAR_FRAMEWORK_API DataExchange {
 public:
  DataExchange(CDialog* dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CDialog* m_pDlgWnd;
  bool m_bSaveAndValidate;
  int m_idLastControl = 0;
  bool m_bEditLastControl = false;
  bool Failed() const { return m_failed; }
  // Marks the pass failed and gives the last exchanged control the focus
  // (its text selected when it is an edit).
  void Fail();
  void PrepareCtrl(int id) { m_idLastControl = id; m_bEditLastControl = false; }
  void PrepareEditCtrl(int id) { m_idLastControl = id; m_bEditLastControl = true; }

 private:
  bool m_failed = false;
};

// A dialog whose controls are registered by their numeric ids. Controls are
// made by the Add functions (parented to the dialog) and placed by the derived
// dialog in Qt layouts. Notifications arrive as (id, code) pairs, with the
// Windows meanings: BN_CLICKED when a button is clicked (by the user or by
// Click), EN_CHANGE on every change of an edit's text, programmatic sets too,
// CBN_SELCHANGE and LBN_SELCHANGE only when the user chooses. Enter runs the
// focused push button, else the default command (IDOK unless SetDefID);
// Esc and the window's close box run IDCANCEL. EndDialog only marks the
// dialog: it closes after the handler that called it returns.
class ZYLAR_FRAMEWORK_API CDialog : public QDialog, public CommandTarget {
  Q_OBJECT
 public:
  explicit CDialog(int templateId, QWidget* parent = nullptr);
  ~CDialog() override;

  int TemplateId() const { return m_templateId; }

  // Modal: initialises, shows (application-modal) and waits in a local event
  // loop until EndDialog; returns its result (IDCANCEL when initialisation
  // ended the dialog without a result).
  int DoModal();
  // Modal-acting: the same loop, but the dialog does not block other windows;
  // which windows are usable is the caller's business (the tool lock).
  int RunModalLoop();
  // Modeless: initialises and shows; false when initialisation ended it.
  bool Create();
  // Ends a modeless dialog: OnDestroy, then the window is hidden, then (unless
  // a modal loop of the dialog is running) PostNcDestroy.
  void DestroyWindow();
  bool IsCreated() const { return m_created; }

  void EndDialog(int result);
  bool IsEnding() const { return m_ending; }
  int Result() const { return m_result; }

  // ---- controls ----
  QLineEdit* AddEdit(int id);
  QCheckBox* AddCheckBox(int id, std::string_view text, bool threeState = false);
  // groupStart begins a new radio group (the first radio always does).
  QRadioButton* AddRadio(int id, std::string_view text, bool groupStart = false);
  QComboBox* AddComboBox(int id, bool editable = false);
  QListWidget* AddListBox(int id, bool multiSelect = false);
  QTreeWidget* AddListView(int id, const std::vector<std::string>& columns);
  QLabel* AddStatic(int id, std::string_view text);
  QGroupBox* AddGroupBox(int id, std::string_view text);
  QPushButton* AddButton(int id, std::string_view text);
  QWidget* AddPicture(int id);
  // An up-down control; buddyId (0 for none) names an edit already added.
  CUpDown* AddUpDown(int id, int buddyId, Qt::Orientation orientation = Qt::Vertical);
  // A trackbar; its moves reach the handler of OnScroll.
  CTrackBar* AddTrackBar(int id, Qt::Orientation orientation = Qt::Horizontal);
  void AddControl(int id, QWidget* widget, ControlKind kind);

  QWidget* GetDlgItem(int id) const;
  ControlKind KindOf(int id) const;
  template <typename T>
  T* Item(int id) const {
    return qobject_cast<T*>(GetDlgItem(id));
  }
  // The id of a registered control, or 0.
  int IdOf(const QWidget* widget) const;

  std::string GetDlgItemText(int id) const;
  bool SetDlgItemText(int id, std::string_view text);
  int GetDlgItemInt(int id, bool* ok = nullptr, bool isSigned = true) const;
  bool SetDlgItemInt(int id, int value, bool isSigned = true);
  int IsDlgButtonChecked(int id) const;
  bool CheckDlgButton(int id, int state);
  void CheckRadioButton(int first, int last, int check);
  int GetCheckedRadioButton(int first, int last) const;
  // The ids of the radio group that id belongs to, in order.
  std::vector<int> RadioGroupOf(int id) const;
  bool EnableDlgItem(int id, bool enable);
  bool IsDlgItemEnabled(int id) const;
  bool ShowDlgItem(int id, bool show);
  bool GotoDlgCtrl(int id);
  bool SelectAllText(int id);
  void SetDefID(int id) { m_defId = id; }
  int GetDefID() const { return m_defId; }

  // Combo boxes and list boxes (programmatic changes send no selection change).
  int GetCurSel(int id) const;
  int SetCurSel(int id, int index);
  int AddString(int id, std::string_view text);
  bool ResetContent(int id);
  int GetCount(int id) const;
  std::string GetLBText(int id, int index) const;

  // ---- notifications ----
  void OnControl(int id, int code, std::function<void()> handler);
  void OnClicked(int id, std::function<void()> handler) { OnControl(id, BN_CLICKED, std::move(handler)); }
  // Returns true to veto the step.
  void OnDeltaPos(int id, std::function<bool(NmUpDown&)> handler);
  // A trackbar's scroll notification: its code (TB_*) and new position.
  void OnScroll(int id, std::function<void(int code, int pos)> handler);
  // Delivers a notification as a control would; EndDialog takes effect after.
  void Notify(int id, int code);
  // The user's actions on controls, for tests and scripted use.
  void Click(int id);
  void UserSelect(int id, int index);
  void UserType(int id, std::string_view text);
  void PressEnter();
  void PressEscape();

  // Called whenever a modal loop of this dialog is about to wait.
  void SetIdleHook(std::function<void()> hook) { m_idleHook = std::move(hook); }

 protected:
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnDestroy() {}
  // The last call of DestroyWindow, after which the dialog touches none of its
  // members: an override may free the dialog, with deleteLater().
  virtual void PostNcDestroy() {}
  // A modeless dialog (Create) was ended by EndDialog and is now hidden, after
  // the handler that ended it returned. The default keeps it created (it can
  // be shown again); a dialog whose end destroys its window calls
  // DestroyWindow here.
  virtual void OnEndModeless() {}
  virtual void DoDataExchange(DataExchange& dx) { (void)dx; }
  // Routes a notification; the default runs the registered handler, and for
  // BN_CLICKED of IDOK and IDCANCEL without one, OnOK and OnCancel.
  virtual bool OnCommandNotify(int id, int code);
  virtual void OnEnterIdle();

 public:
  bool UpdateData(bool saveAndValidate = true);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  void done(int r) override;
  void accept() override;
  void reject() override;

 private:
  struct Control {
    QWidget* widget;
    ControlKind kind;
    int group = 0;
  };
  void Register(int id, QWidget* widget, ControlKind kind);
  bool Initialise();
  int RunLoop(Qt::WindowModality modality);
  void FinishIfEnding();

  int m_templateId;
  std::map<int, Control> m_controls;
  std::vector<int> m_order;
  std::map<std::pair<int, int>, std::function<void()>> m_handlers;
  std::map<int, std::function<bool(NmUpDown&)>> m_deltaHandlers;
  std::map<int, std::function<void(int, int)>> m_scrollHandlers;
  std::function<void()> m_idleHook;
  QEventLoop* m_loop = nullptr;
  int m_defId = IDOK;
  int m_result = -1;
  int m_radioGroups = 0;
  int m_dispatchDepth = 0;
  int m_quietSelection = 0;
  bool m_ending = false;
  bool m_created = false;
};

// Disables or enables a main window without disabling the top-level windows
// it owns (its dialogs, the camera window): Qt passes a disabled state on to
// every child, windows included, which a Windows owner does not.
ZYLAR_FRAMEWORK_API void EnableOwnerWindow(QWidget* owner, bool enable);

// ---- data exchange and validation with the framework's messages ----
ZYLAR_FRAMEWORK_API void DDX_Text(DataExchange& dx, int id, int& value);
ZYLAR_FRAMEWORK_API void DDX_Text(DataExchange& dx, int id, unsigned& value);
ZYLAR_FRAMEWORK_API void DDX_Text(DataExchange& dx, int id, float& value);
ZYLAR_FRAMEWORK_API void DDX_Text(DataExchange& dx, int id, double& value);
ZYLAR_FRAMEWORK_API void DDX_Text(DataExchange& dx, int id, std::string& value);
ZYLAR_FRAMEWORK_API void DDX_Check(DataExchange& dx, int id, int& value);
// value: index in the radio group that begins with id, -1 for none checked.
ZYLAR_FRAMEWORK_API void DDX_Radio(DataExchange& dx, int id, int& value);
ZYLAR_FRAMEWORK_API void DDX_CBIndex(DataExchange& dx, int id, int& index);
ZYLAR_FRAMEWORK_API void DDX_CBString(DataExchange& dx, int id, std::string& value);
ZYLAR_FRAMEWORK_API void DDX_LBIndex(DataExchange& dx, int id, int& index);
ZYLAR_FRAMEWORK_API void DDV_MinMaxInt(DataExchange& dx, int value, int minVal, int maxVal);
ZYLAR_FRAMEWORK_API void DDV_MinMaxUInt(DataExchange& dx, unsigned value, unsigned minVal, unsigned maxVal);
ZYLAR_FRAMEWORK_API void DDV_MinMaxFloat(DataExchange& dx, float value, float minVal, float maxVal);
ZYLAR_FRAMEWORK_API void DDV_MinMaxDouble(DataExchange& dx, double value, double minVal, double maxVal);
ZYLAR_FRAMEWORK_API void DDV_MaxChars(DataExchange& dx, const std::string& value, int count);

// The framework's parsers behind DDX_Text: leading and trailing blanks are
// allowed, anything else beside the number is refused; an int out of 32-bit
// range is refused.
ZYLAR_FRAMEWORK_API bool ParseIntText(std::string_view text, int* value);
ZYLAR_FRAMEWORK_API bool ParseDoubleText(std::string_view text, double* value);

}  // namespace zylar::fw
