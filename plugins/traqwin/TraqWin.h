#pragma once

// traqwin.so: the autoguider camera's settings window, a non-modal dialog
// with the gain, noise reduction and smoothing, kept under the profile
// "traqwin" (section "Settings"). The seven vmr_ functions are its exports.
// Without a QApplication in the process every call does nothing and the
// getters give gain 8, noise reduction 0 and smoothing 0. Call on the
// thread of the QApplication.

#define TRAQWIN_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr int kTraqWinDefaultGain = 8;
inline constexpr int IDD_TRAQWIN = 100;
inline constexpr int IDC_TRAQWIN_GAIN = 1000;
inline constexpr int IDC_TRAQWIN_GAIN_SPIN = 1001;
inline constexpr int IDC_TRAQWIN_NOISE = 1002;
inline constexpr int IDC_TRAQWIN_SMOOTH = 1003;

TRAQWIN_EXPORT void vmr_showconfigNOWAIT();
TRAQWIN_EXPORT void vmr_hideconfig();
TRAQWIN_EXPORT void vmr_settitle(const char* title);
TRAQWIN_EXPORT void vmr_disableclose();
TRAQWIN_EXPORT int vmr_getgain();
TRAQWIN_EXPORT int vmr_getnoise();
TRAQWIN_EXPORT int vmr_getsmoothen();
