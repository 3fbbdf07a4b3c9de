#pragma once

// The part the Color Balance and Convert Raw to Color dialogs share: three
// scales in percent and three background levels, each an edit with a float
// spin (backgrounds by the magnitude rule, scales by 1.0), kept as the
// per-dialog settings "OffsetR/G/B" and "ScaleR/G/B", with "&Reset" (the
// backgrounds to 0) and "Reset &Scaling" (the scales to 100).

#include "processing/DlgTemplate.h"

class CDlgColourLevels : public CDlgTemplate {
  Q_OBJECT
 public:
  // controls
  static constexpr int kScaleR = 1839, kScaleG = 1840, kScaleB = 1841;
  static constexpr int kOffsetR = 1842, kOffsetG = 1843, kOffsetB = 1844;
  static constexpr int kScaleRSpin = 1838, kScaleGSpin = 1848, kScaleBSpin = 1849;
  static constexpr int kOffsetRSpin = 1850, kOffsetGSpin = 1851, kOffsetBSpin = 1852;
  static constexpr int kReset = 1846, kResetScaling = 1847;

  CDlgColourLevels(int templateId, QWidget* parent);

  float m_fOffsetB = 0, m_fOffsetG = 0, m_fOffsetR = 0;
  float m_fScaleB = 0, m_fScaleG = 0, m_fScaleR = 0;

 protected:
  // Builds the two groups with their top-left corners at (x, y) and (x, y2)
  // in dialog units.
  void AddLevelControls(int x, int y, int y2);
  void ReadLevelSettings();
  void WriteScaleSettings();
  void WriteOffsetSettings();
  // Registers the six edits as float spin fields and shows the members.
  void SetUpLevelSpins();
  void ExchangeLevels(zylar::fw::DataExchange& dx);
  bool ValidateLevels();
  // Shows the members in the six edits as the program's own writes.
  void ShowLevels();
  // A typed change of a background: true when it was the user's and real.
  virtual void OnOffsetTyped(bool changed) { (void)changed; }
  virtual void OnResetOffsets() {}
  bool m_showingLevels = false;
};
