#pragma once

// The settings halves of the plug-in's dialogs and the contract of their
// widget half.
//
// The plug-in itself has no widgets, so that exposures run in a process
// without windows: it loads the values of dialogs 101 and 108 through the
// halves below at each exposure. The dialogs themselves (101 settings, 104
// factory, 107 low-supply warning, 108 Pro settings) live in the library
// "Vistrel2Dlg.so" in the plug-in's folder, on the application framework,
// reached through its one export Vistrel2Dialogs(). All on the caller's
// (the user-interface) thread.

#include <functional>
#include <memory>

#include "PlugInSettings.h"

// Dialog 101: "Offset" (-512 to 511, default 470) and "HighSpeed" (0/1, 1).
struct Vistrel2SettingsValues {
  int offset = 470;
  int highSpeed = 1;
  void Load(CPlugInSettings& s) {
    offset = s.ReadInt("Offset", -512, 511, 470);
    highSpeed = s.ReadInt("HighSpeed", 0, 1, 1);
  }
  void Save(CPlugInSettings& s) const {
    s.WriteInt("Offset", offset);
    s.WriteInt("HighSpeed", highSpeed);
  }
};

// Dialog 108: "Speed" (1 to 8, default 5), "Cooler" (0 on, 1 off; 0) and
// "Fan" (0 high, 1 low; 0).
struct VistrelProSettingsValues {
  int speed = 5;
  int cooler = 0;
  int fan = 0;
  void Load(CPlugInSettings& s) {
    speed = s.ReadInt("Speed", 1, 8, 5);
    cooler = s.ReadInt("Cooler", 0, 1, 0);
    fan = s.ReadInt("Fan", 0, 1, 0);
  }
  void Save(CPlugInSettings& s) const {
    s.WriteInt("Speed", speed);
    s.WriteInt("Cooler", cooler);
    s.WriteInt("Fan", fan);
  }
};

// Dialog 104's values, stored nowhere: each showing starts from these.
struct FactoryValues {
  int substrate = 250;
  int adOffset = 470;
  int adGain = 25;
  static FactoryValues ForModel(int modelId) {
    return modelId == 5 ? FactoryValues{150, 495, 35} : FactoryValues{};
  }
};

// Window 107, modeless; the user cannot close it.
class CLowPowerWindow {
 public:
  virtual ~CLowPowerWindow() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
};

// The widget half. Modal runs return IDOK (1) or IDCANCEL (2).
class CVistrel2Dialogs {
 public:
  // Dialog 101 over settings: OK stores both values.
  virtual int ShowSettings(CPlugInSettings& settings) = 0;
  // Dialog 104 for modelId, starting from *values; OK leaves the checked
  // entries there.
  virtual int ShowFactory(int modelId, FactoryValues* values) = 0;
  // Dialog 108 over settings, shortened when !coolerFan; applyCoolerFan
  // (may be empty) is called after every radio click stored the values.
  virtual int ShowProSettings(CPlugInSettings& settings, bool coolerFan, std::function<void()> applyCoolerFan) = 0;
  // Window 107, made hidden.
  virtual std::unique_ptr<CLowPowerWindow> CreateLowPower() = 0;
  // The warning beep and the wait cursor of the framework.
  virtual void WarningBeep() = 0;
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;

 protected:
  ~CVistrel2Dialogs() = default;
};

// The export of "Vistrel2Dlg.so": the dialogs, or null when the process has
// no widget application (then nothing can be shown).
extern "C" {
using Vistrel2DialogsFn = CVistrel2Dialogs* (*)();
}
inline constexpr char kVistrel2DialogsLibrary[] = "Vistrel2Dlg";
inline constexpr char kVistrel2DialogsExport[] = "Vistrel2Dialogs";
