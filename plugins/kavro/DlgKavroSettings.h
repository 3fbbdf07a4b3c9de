#pragma once

// Dialog 101, "Vistrel Settings": the camera's analog gain (0 to 63) and
// analog offset (0 to 255) on two trackbars, each shown in a read-only edit.
// Default sets 50 and 100; OK stores both settings; Cancel stores nothing.

#include "framework/Dialog.h"

inline constexpr int IDD_KAVRO_SETTINGS = 101;
inline constexpr int IDC_KAVRO_GAIN = 1000;
inline constexpr int IDC_KAVRO_OFFSET = 1001;
inline constexpr int IDC_KAVRO_GAIN_TEXT = 1002;
inline constexpr int IDC_KAVRO_OFFSET_TEXT = 1003;
inline constexpr int IDC_KAVRO_DEFAULT = 3;

inline constexpr int kKavroDefaultGain = 50;
inline constexpr int kKavroDefaultOffset = 100;

// The stored settings, clamped to their ranges.
int KavroAnalogGain();
int KavroAnalogOffset();

class CDlgKavroSettings final : public zylar::fw::CDialog {
 public:
  explicit CDlgKavroSettings(QWidget* parent = nullptr);

  int Gain() const { return m_gain; }
  int Offset() const { return m_offset; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnHScroll(int id, int pos);
  void OnDefault();
  void RefreshEdits();

  int m_gain;
  int m_offset;
};
