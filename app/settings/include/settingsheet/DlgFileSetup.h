#pragma once

// The Settings sheet (command 32847): one modeless property sheet captioned
// "Settings" with the General page (dialog 142) and, when the camera control
// library is loaded, the FITS Header page (dialog 247), which edits the
// keywords the image engine writes into every new camera exposure. There is
// at most one sheet; the Settings command brings an open one to the front.
// User-interface thread only.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FitsHeader.h"
#include "framework/DlgUtilities.h"
#include "framework/PropertySheet.h"

class CZylarApp;
class CMainFrame;
class QTreeWidget;
class QTreeWidgetItem;

namespace zylar::folders {
class CSelectFolderDlg;
}

namespace settings_id {
inline constexpr int kCaption = 28871;
// General page (dialog 142).
inline constexpr int kGeneralPage = 142;
inline constexpr int kShowTabs = 2534;
inline constexpr int kEnableUndo = 2510;
inline constexpr int kFastHistogram = 1150;
inline constexpr int kUnsignedFits = 1425;
inline constexpr int kZoomEdit = 1690;
inline constexpr int kZoomSpin = 1691;
inline constexpr int kNotApplicable = 1760;
inline constexpr int kTempFolder = 2000;
inline constexpr int kBrowse = 1926;
inline constexpr int kTreatUnsigned = 2353;
inline constexpr int kAddOffset = 2354;
inline constexpr int kSkin = 2191;
inline constexpr int kNightVision = 2189;
inline constexpr int kExtensions = 2190;
// FITS Header page (dialog 247).
inline constexpr int kHeaderPage = 247;
inline constexpr int kKeyList = 1562;
inline constexpr int kSetInstrument = 1560;
inline constexpr int kSetObject = 1561;
inline constexpr int kImageTypIraf = 2511;
inline constexpr int kType = 2448;
inline constexpr int kKey = 1563;
inline constexpr int kValue = 1564;
inline constexpr int kSet = 1565;
inline constexpr int kUnset = 1566;
}  // namespace settings_id

// "1 to 8 characters, each a letter, digit, '-' or '_'".
bool IsValidKeyName(std::string_view name);

// The General page: zoom, temporary folder, FITS treatment of negative
// 16-bit data, skin, the default extensions and a few switches.
class CDlgFileSettings : public zylar::fw::CPropertyPage, public zylar::fw::CDlgUtilities {
  Q_OBJECT
 public:
  static constexpr float kZoomLower = 6.25f;
  static constexpr float kZoomUpper = 1600.f;
  static constexpr int kFormatCount = 5;

  explicit CDlgFileSettings(CZylarApp* app);

  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnOK() override;
  bool OnApply() override;
  void UpdateModified();

  // The Select Folder dialog of Browse...; DoModal unless replaced (tests).
  using FolderRunner = std::function<int(zylar::folders::CSelectFolderDlg&)>;
  static void SetFolderRunner(FolderRunner runner);

  bool Shown() const { return !m_notYetShown; }
  bool Modified() const { return m_modified; }

 private:
  void ReadControls();
  void TakeAppliedCopies();
  void OnBrowse();
  void FillExtensions();
  void OnExtensionChanged(QTreeWidgetItem* item, int column);

  CZylarApp* m_app;
  int m_showTabs = 1;
  int m_enableUndo = 1;
  int m_fastHistogram;
  int m_unsignedFits;
  float m_zoom = 100.f;
  int m_notApplicable = 0;
  std::string m_tempFolder;
  int m_forcePositive = 0;
  int m_skin = 0;
  int m_nightVision = 1;
  std::string m_extensions[kFormatCount];
  bool m_extensionChecks[kFormatCount] = {};

  // The applied copies (change detection).
  int m_appliedFastHistogram = 0;
  int m_appliedUnsignedFits = 0;
  float m_appliedZoom = 0;
  int m_appliedNotApplicable = 0;
  std::string m_appliedTempFolder;
  int m_appliedSkin = 0;
  int m_appliedNightVision = 0;
  bool m_appliedChecks[kFormatCount] = {};

  QTreeWidget* m_extensionList = nullptr;
  zylar::fw::CUpDown* m_zoomSpin = nullptr;
  bool m_notYetShown = true;
  bool m_modified = false;
  int m_filling = 0;
};

// The FITS Header page: the list of keys and values added to new exposures
// and three options.
class CDlgFileSetupHeader : public zylar::fw::CPropertyPage, public zylar::fw::CDlgUtilities {
  Q_OBJECT
 public:
  static constexpr int kFixedKeys = 5;
  static constexpr int kTimeObsRow = 5;

  CDlgFileSetupHeader();
  ~CDlgFileSetupHeader() override;

  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnOK() override;

  void ApplyKeys();
  void BuildPendingKeys();
  void OnOptionChanged();
  void UpdateKeyControls(int standardIndex, int type, int row);
  bool ValidateValue(const std::string& text);
  void SetStatusMessage(int id, std::string_view text = {});
  void SwapStatusText(bool active);

  // The current list (count -1 when it could not be made).
  const std::vector<DefaultKeyword>& Keys() const { return m_keys; }
  int KeyCount() const { return m_count; }
  bool KeysChanged() const { return m_keysChanged; }
  const std::string& StatusText() const { return m_statusText; }

 private:
  void BuildKeyList();
  void FillList();
  void OnKeyChanged();
  void OnRowSelected();
  void OnValueChanged();
  void OnSet();
  void OnUnset();
  int FindRow(const std::string& key) const;
  int SelectedType() const;
  std::string KeyText() const;
  // Standard index and library type code of a standard keyword, else -1.
  static int StandardKeyIndex(const std::string& name, int* fitsType);

  std::vector<DefaultKeyword> m_keys;
  int m_count = 0;
  std::vector<DefaultKeyword> m_pending;
  int m_setInstrument = 1, m_appliedSetInstrument = 1;
  int m_setObject = 0, m_appliedSetObject = 0;
  int m_imageTypIraf = 0, m_appliedImageTypIraf = 0;
  std::string m_objectText;
  int m_lastStatusId = 0;
  std::string m_statusText;
  std::string m_keptStatusText;
  bool m_statusSwapped = false;
  bool m_keysChanged = false;
  bool m_columnsNotSet = true;
  bool m_valueSetByPage = false;
  bool m_keyNameValid = false;
  bool m_valueFromKnownKey = false;
  bool m_updating = false;
  QTreeWidget* m_list = nullptr;
};

// The sheet. It frees itself (and its pages) when its window ends.
class CDlgFileSetup : public zylar::fw::CPropertySheet {
  Q_OBJECT
 public:
  // withHeaderPage: the camera control library is loaded.
  CDlgFileSetup(CZylarApp* app, QWidget* parent, bool withHeaderPage, int firstPage = 0);
  ~CDlgFileSetup() override;

  CDlgFileSettings* General() const { return m_general; }
  CDlgFileSetupHeader* Header() const { return m_header; }

 protected:
  void OnOK() override;
  void OnCancel() override;
  void OnActivate(bool active) override;
  void OnEndModeless() override;
  void PostNcDestroy() override;

 private:
  CDlgFileSettings* m_general;
  CDlgFileSetupHeader* m_header;
};

// The open sheet, or null.
CDlgFileSetup* GetSettingsSheet();
// The Settings command: brings the open sheet to the front, else makes and
// shows a new one. The page to open (-1 none) is activated.
void OnSettings(CZylarApp& app, int pageToOpen = -1);
// Puts the Settings command into the program.
void InstallSettingsSheet(CZylarApp& app);
