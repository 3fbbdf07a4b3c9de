/*
 * Loads the sigma-clip settings from the stored values when the dialog is constructed, giving each
 * number the range that DoDataExchange enforces later, such as 1 to 1000 for the passes.
 */
#include "combine/SigmaClipConfig.h"

#include <climits>

CDlgUtilSigmaClipConfig::CDlgUtilSigmaClipConfig(QWidget* parent)
    : zylar::fw::CDialog(kDialogId, parent), zylar::fw::CDlgUtilities(kDialogId) {
  IgnoreBlackPixels = ReadSettingInt("IgnoreBlackPixels", 0, 1, 1);
  UpperLimit = ReadSettingInt("UpperLimit", 0, INT_MAX, 0);
  Passes = ReadSettingInt("Passes", 1, 1000, 3);
  Sigma = ReadSettingFloat("Sigma", 0.0f, 10.0f, 0.5f);
  Normalization = ReadSettingInt("Normalization", 0, 2, 2);
  IgnorePixelsOver = ReadSettingInt("IgnorePixelsOver", 0, 1, 0);
  NormalizationArea = ReadSettingInt("NormalizationArea", 1, 100, 50);
}
