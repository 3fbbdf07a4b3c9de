#pragma once

// The video plug-in's settings menu: it drops from the host's Setup button
// and carries out the entry the user picks after the menu has closed:
// "Output File..." (AVI mode) chooses the AVI output file, "Video Capture
// Filter..." shows the device's controls, "Video Capture Pin..." its
// formats, storing the chosen one and rebuilding the capture pipeline.
// Entries whose page would be empty are left out. Host's user-interface
// thread only.

#include <QPoint>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ParallelPort.h"  // DeviceFiles

class QWidget;

namespace zylar::video {

// What the menu needs of the plug-in.
class VideoSettingsTarget {
 public:
  virtual ~VideoSettingsTarget() = default;
  // The opened capture device's file, empty without one.
  virtual std::string CaptureDevicePath() const = 0;
  // Around a format change: the pipeline stops, then is built again with
  // the stored format (which marks the graph changed).
  virtual void SuspendGraph() = 0;
  virtual void ResumeGraph() = 0;
  // The stored capture format (DefaultWidth, DefaultHeight, DefaultFrameTime).
  virtual void LoadCaptureFormat(int* width, int* height, std::int64_t* frameTime) const = 0;
  virtual void StoreCaptureFormat(int width, int height, std::int64_t frameTime) = 0;
  // The stored AVI output folder and file (AVIPath, AVIFile).
  virtual std::string AviPath() const = 0;
  virtual std::string AviFile() const = 0;
  // A chosen output file: stored as AVIPath (the part before its last '/')
  // and AVIFile (the rest), and the plug-in's AVI output from now on.
  virtual void StoreAviOutput(const std::string& path) = 0;
};

// The save chooser of "Output File...", injectable for tests.
struct AviFileRequest {
  std::string title;             // "Select Output File"
  std::string filter;            // "Windows video file (*.avi)|*.avi||"
  std::string defaultExtension;  // "avi"
  std::string folder;            // empty: the current folder
  std::string file;
};
class AviFileChooser {
 public:
  virtual ~AviFileChooser() = default;
  // The chosen path, or false when cancelled. Asks before overwriting.
  virtual bool Choose(QWidget* owner, const AviFileRequest& request, std::string* path) = 0;
};
AviFileChooser& CurrentAviFileChooser();
void SetAviFileChooser(AviFileChooser* chooser);  // not owned; null: the real one

// How the settings windows run: modally unless a test injects a runner,
// which gets the window and gives its result (an empty runner restores
// DoModal).
}  // namespace zylar::video
namespace zylar::fw {
class CDialog;
}
namespace zylar::video {
using PageRunner = std::function<int(zylar::fw::CDialog& page)>;
void SetPageRunner(PageRunner runner);
// Runs one of the settings windows (a device page, "Camera Setup") through
// the runner; its result.
int RunSettingsWindow(zylar::fw::CDialog& window);

// Ids of the menu's controls and entries.
inline constexpr int IDC_EXPOSE_SETUP = 123;     // the Expose page's Setup button
inline constexpr int IDC_GUIDER_SETUP = 3439;    // the autoguider settings' Setup button
inline constexpr int IDC_GUIDER_SETUP_2 = 2621;
inline constexpr int kFirstMenuCommand = 5000;

// The entries, in their order; each entry's command is 5000 plus its offset
// (offsets count from 0 in the order of appending), -1 when absent.
enum MenuEntry { kOutputFile = 0, kCaptureFilter = 1, kCapturePin = 2, kMenuEntries = 3 };

class CVideoSettingsMenu {
 public:
  // parent: the host's window the Setup button lies in; files: the device-file
  // seam for the device's pages.
  CVideoSettingsMenu(VideoSettingsTarget& target, QWidget* parent, bool aviMode,
                     zylar::platform::DeviceFiles& files);

  // Finds the button, drops the menu from its top-right corner and carries
  // out the picked entry; without a button shows "Not Available".
  void Run();

  // The command of an entry, -1 when absent (after Run or BuildMenu).
  int Command(MenuEntry entry) const { return m_commands[entry] < 0 ? -1 : kFirstMenuCommand + m_commands[entry]; }
  // The host's button the menu drops from, or null.
  QWidget* FindHostButton() const;
  void OnPropertyPageCommand(int id);

 private:
  struct Entry {
    int id;
    std::string text;
  };
  std::vector<Entry> BuildMenu();
  void ChooseOutputFile();
  void ShowControls();
  void ShowFormats();

  VideoSettingsTarget& m_target;
  QWidget* m_parent;
  bool m_aviMode;
  zylar::platform::DeviceFiles& m_files;
  std::array<int, kMenuEntries> m_commands{-1, -1, -1};
};

inline constexpr const char* kAviFilter = "Windows video file (*.avi)|*.avi||";  // string 10
inline constexpr const char* kAviTitle = "Select Output File";                   // string 11
inline constexpr const char* kAviDefaultFile = "capture.avi";                    // string 12

}  // namespace zylar::video
