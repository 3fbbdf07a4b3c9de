#pragma once

// "Camera Setup" (dialog 2003): which parallel data bit does what in the
// long-exposure modes, the two timing values and the pixel size. Each of
// the 8 bits has one of four rows: "Always High", "Low during Integration",
// "Amplifier Control", "Always Low"; the three masks follow the rows.

#include <cstdint>
#include <functional>

#include "framework/Dialog.h"

namespace zylar::video {

// The seven values the dialog shows and stores.
struct CameraSetupValues {
  std::uint8_t highBits = 8;
  std::uint8_t integControl = 3;
  std::uint8_t ampControl = 4;
  int ampWarmup = 10;     // ms, 1-100
  int readoutDelay = 10;  // ms, 1-100
  double pixW = 5.6;      // um, 0.1-32
  double pixH = 5.6;
};

inline constexpr int IDD_CAMERA_SETUP = 2003;
inline constexpr int IDC_BIT_FIRST = 2100;  // 2100 + 8 x row + bit
inline constexpr int IDC_BIT_LAST = 2131;
inline constexpr int IDC_DEFAULTS = 2132;
inline constexpr int IDC_AMP_WARMUP = 2133;
inline constexpr int IDC_READOUT_DELAY = 2134;
inline constexpr int IDC_PIX_W = 2135;
inline constexpr int IDC_PIX_H = 2136;

class CCameraSetupDlg final : public zylar::fw::CDialog {
 public:
  // values: what the stored settings hold; store: called by OK with the new
  // values (the plug-in writes them; they take effect at its next Open).
  CCameraSetupDlg(const CameraSetupValues& values, std::function<void(const CameraSetupValues&)> store,
                  QWidget* parent = nullptr);

  // The masks and timings as the plug-in's Open reads them.
  void GetSettings(std::uint8_t* highBits, std::uint8_t* integControl, std::uint8_t* ampControl, int* ampWarmup,
                   int* readoutDelay) const;
  const CameraSetupValues& Values() const { return m_values; }
  int RowOfBit(int bit) const { return m_row[bit]; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
  void OnOK() override;

 private:
  void UpdateBitRadios();
  void OnDefaults();
  void OnBitRadio(int id);

  CameraSetupValues m_values;
  std::function<void(const CameraSetupValues&)> m_store;
  int m_row[8] = {};
  int m_ampBits = 0;  // bits assigned to the amplifier (counted, not used)
};

}  // namespace zylar::video
