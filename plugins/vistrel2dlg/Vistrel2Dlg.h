#pragma once

// Vistrel2Dlg.so: the widget half of the second-generation camera plug-in's
// dialogs, on the application framework, sized from their dialog units.
// The plug-in loads it from its own folder and reaches it only through the
// export Vistrel2Dialogs() (Vistrel2Settings.h); the classes are here for
// the tests.

#include <functional>

#include "Vistrel2Settings.h"
#include "framework/Dialog.h"

#define VISTREL2DLG_EXPORT extern "C" __attribute__((visibility("default")))

VISTREL2DLG_EXPORT CVistrel2Dialogs* Vistrel2Dialogs();

inline constexpr int IDD_VISTREL2_SETTINGS = 101;
inline constexpr int IDD_FACTORY = 104;
inline constexpr int IDD_LOW_POWER = 107;
inline constexpr int IDD_VISTREL_PRO_SETTINGS = 108;

inline constexpr int IDC_OFFSET = 1003;
inline constexpr int IDC_OFFSET_SPIN = 1004;
inline constexpr int IDC_HIGH_SPEED = 1005;
inline constexpr int IDC_SUBSTRATE = 1006;
inline constexpr int IDC_AD_OFFSET = 1007;
inline constexpr int IDC_AD_GAIN = 1008;
inline constexpr int IDC_AD_GAIN_SPIN = 1009;
inline constexpr int IDC_SUBSTRATE_SPIN = 1010;
inline constexpr int IDC_AD_OFFSET_SPIN = 1005;  // in dialog 104
inline constexpr int IDC_SPEED = 1011;
inline constexpr int IDC_SPEED_SPIN = 1012;
inline constexpr int IDC_COOLER_ON = 1015;
inline constexpr int IDC_COOLER_OFF = 1016;
inline constexpr int IDC_FAN_HIGH = 1017;
inline constexpr int IDC_FAN_LOW = 1018;
inline constexpr int IDC_COMPACT_FRAME = 1019;

// Dialog 101, "Vistrel II Settings", 169 x 47 units: the high-speed
// readout check box; offset edit and spin are hidden.
class CDlgVistrel2Settings final : public zylar::fw::CDialog {
 public:
  explicit CDlgVistrel2Settings(CPlugInSettings& settings, QWidget* parent = nullptr);
  void LoadSettings() { m_values.Load(m_settings); }
  void SaveSettings() { m_values.Save(m_settings); }
  const Vistrel2SettingsValues& Values() const { return m_values; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  CPlugInSettings& m_settings;
  Vistrel2SettingsValues m_values;
};

// Dialog 104, "Factory", 121 x 89 units: substrate, A/D offset and gain.
class CDlgFactory final : public zylar::fw::CDialog {
 public:
  explicit CDlgFactory(QWidget* parent = nullptr);
  int m_modelId = 0;  // set before showing
  FactoryValues m_values;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
};

// Window 107, "Vistrel Power", 208 x 22 units, modeless, no system menu;
// closing it does nothing.
class CDlgLowPower final : public zylar::fw::CDialog {
 public:
  explicit CDlgLowPower(QWidget* parent = nullptr);

 protected:
  void closeEvent(QCloseEvent* event) override;
};

// Dialog 108, "Vistrel Pro Settings", 186 x 107 units: readout speed and,
// for models with cooler and fan, the cooler and fan radio buttons; without
// them the dialog is cut to frame 1019 so the buttons are out of view.
class CDlgVistrelProSettings final : public zylar::fw::CDialog {
 public:
  explicit CDlgVistrelProSettings(CPlugInSettings& settings, QWidget* parent = nullptr);
  void LoadSettings() { m_values.Load(m_settings); }
  void SaveSettings() { m_values.Save(m_settings); }
  const VistrelProSettingsValues& Values() const { return m_values; }

  bool m_coolerFan = false;               // set by the caller
  std::function<void()> m_applyCoolerFan;  // command 12 at once, or empty

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  void OnRadio();
  CPlugInSettings& m_settings;
  VistrelProSettingsValues m_values;
};
