#pragma once

// Numbers the main program's application object and main frame share with
// the other modules of the program: command ids (the Windows values, so that
// help contexts and saved toolbars keep them), status panes, string ids and
// rows of the settings table.

namespace zylar::app {

namespace cmd {
// File
inline constexpr int kNew = 57600;
inline constexpr int kOpen = 57601;
inline constexpr int kClose = 57602;
inline constexpr int kSave = 57603;
inline constexpr int kSaveAs = 57604;
inline constexpr int kPageSetup = 57605;
inline constexpr int kPrint = 57607;
inline constexpr int kPrintPreview = 57609;
inline constexpr int kRecentFirst = 57616;  // the recent-file list's entries, 16 ids
inline constexpr int kRecentLast = 57631;
inline constexpr int kOpenAvi = 32901;
inline constexpr int kSaveAll = 32814;
inline constexpr int kCloseAll = 32999;
inline constexpr int kExit = 57665;
// Edit
inline constexpr int kUndo = 57643;
inline constexpr int kRedo = 57644;
inline constexpr int kFlip = 32820;
inline constexpr int kMirror = 32821;
inline constexpr int kCrop = 32819;
inline constexpr int kMakePixelsSquare = 32920;
// View
inline constexpr int kViewToolbar = 59392;  // also the toolbar's control id
inline constexpr int kViewStatusBar = 59393;  // also the status bar's control id
inline constexpr int kCustomize = 32781;
inline constexpr int kZoomIn = 32875;
inline constexpr int kZoomOut = 32876;
inline constexpr int kZoomInButton = 32877;
inline constexpr int kZoomOutButton = 32879;
inline constexpr int kFitToImage = 32807;
inline constexpr int kZoom = 33005;  // the toolbar's zoom box: never offered by the customise dialog
inline constexpr int kScreenStretchWindow = 32780;
inline constexpr int kFitsHeaderWindow = 32910;
inline constexpr int kCameraWindow = 32900;
inline constexpr int kNightVision = 32903;
inline constexpr int kSettings = 32847;
// Process
inline constexpr int kSetupCalibrate = 32882;
inline constexpr int kCalibrate = 32828;
inline constexpr int kCalibrateSet = 32883;
inline constexpr int kCreateMasterFrames = 32924;
inline constexpr int kCombine = 32932;
inline constexpr int kCombineFromDisk = 32878;
inline constexpr int kFilter = 32786;
inline constexpr int kStretch = 32833;
inline constexpr int kColorBalance = 32836;
inline constexpr int kCombineColor = 32927;
inline constexpr int kConvertRawToColor = 32909;
inline constexpr int kConvertRgb = 32939;
inline constexpr int kBatchProcess = 32998;
// Window
inline constexpr int kNewWindow = 57648;
inline constexpr int kArrangeIcons = 57649;
inline constexpr int kCascade = 57650;
inline constexpr int kTileHorizontally = 57651;
inline constexpr int kTileVertically = 57652;
inline constexpr int kNextWindow = 32892;      // F6, Ctrl+F6
inline constexpr int kPreviousWindow = 32893;  // Shift+F6, Ctrl+Shift+F6
inline constexpr int kRestoreAll = 32935;
// Help
inline constexpr int kAbout = 57664;
inline constexpr int kHelpIndex = 57666;
inline constexpr int kHelpFinder = 57667;
inline constexpr int kHelpUsing = 57668;
inline constexpr int kContextHelp = 57669;
inline constexpr int kDefaultHelp = 57671;
}  // namespace cmd

// Status bar panes after the message pane (pane 0), in their order.
namespace pane {
inline constexpr int kContrast = 28680;
inline constexpr int kImageSize = 33001;
inline constexpr int kZoom = 33000;
inline constexpr int kPosition = 33002;
inline constexpr int kIntensity = 33003;
inline constexpr int kColour = 33004;
inline constexpr int kCount = 7;  // with the message pane
}  // namespace pane

// WinHelp commands.
inline constexpr int HELP_CONTEXT = 1;
inline constexpr int HELP_FINDER = 11;
// Help contexts of commands are the command id plus this base.
inline constexpr int kHelpCommandBase = 0x10000;

namespace text {
inline constexpr int kAppTitle = 57344;         // "Zylar QX Parvo 2": the profile name
inline constexpr int kIdleMessage = 57345;      // "For Help, press F1"
inline constexpr int kMaker = 57348;            // "Halvane": the registry key
inline constexpr int kHelpOnStartup = 62250;    // "Help_OnStartup4"
inline constexpr int kBarRegistryBase = 28763;  // "Software\Halvane\Zylar QX Parvo\Settings"
inline constexpr int kBarStateSection = 28764;  // "Settings\BarState"
inline constexpr int kNoTimers = 61438;
inline constexpr int k256Colours = 61357;
inline constexpr int kOpeningFile = 28701;      // "Opening file "
inline constexpr int kCombineFromDisk = 28672;  // "Combine From Disk"
inline constexpr int kContrastPane = 28680;     // "Contrast: %.3f"
inline constexpr int kSizePane = 28738;         // "%dx%d"
inline constexpr int kZoomPane = 28853;         // "%d%%"
inline constexpr int kPositionPane = 28737;     // "(%d, %d)"
inline constexpr int kIntensityPane = 28739;    // "i:%10.3f"
inline constexpr int kColourPane = 28740;       // "r:%10.3f, g:%10.3f, b:%10.3f"
inline constexpr int kToolbarCaption = 29084;   // "Standard"
inline constexpr int kVersionFormat = 61236;    // "Zylar QX Parvo Edition Version %1.2f"
}  // namespace text

// Rows of the settings table used here.
namespace row {
inline constexpr int kShowCommand = 0;   // int "ApplAppl_scmd"
inline constexpr int kWidth = 1;         // int "ApplAppl_widt"
inline constexpr int kHeight = 2;        // int "ApplAppl_heig"
inline constexpr int kStretchX = 21;     // int "ViewHist_posx"
inline constexpr int kStretchY = 22;     // int "ViewHist_posy"
inline constexpr int kFitsX = 53;        // int "EditFITS_posx"
inline constexpr int kFitsY = 54;        // int "EditFITS_posy"
inline constexpr int kLeft = 55;         // int "ApplAppl_left"
inline constexpr int kTop = 56;          // int "ApplAppl_topp"
inline constexpr int kInnerRadius = 59;  // int "ApplAppl_innr"
inline constexpr int kOuterRadius = 60;  // int "ApplAppl_outr"
inline constexpr int kRingGap = 61;      // int "ApplAppl_rgap"
inline constexpr int kFastHistogram = 3;  // bool "FileSett_hfas"
inline constexpr int kStretchShown = 4;   // bool "ViewHist_mode"
inline constexpr int kCameraShown = 20;   // bool "ViewCCD__mode"
inline constexpr int kUnsignedFits = 25;  // bool "FileSett_ufit"
inline constexpr int kFitsShown = 27;     // bool "EditFITS_mode"
}  // namespace row

}  // namespace zylar::app
