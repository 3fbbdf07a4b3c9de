#pragma once

// CDlgFileOpenAvi: the Open or Convert AVI File... command. An open dialog
// for one AVI file with the controls of template 495 below it: the action
// (2531: open the frames as image windows or convert them to BMP files), the
// start frame (edit 2525, spin 2526, 0..99999) and the number of frames (edit
// 2527, spin 2528, 1..1000), kept as the settings "LastAVI", "StartFrame",
// "FrameCount" and "Action" of dialog 495. The frames are read through the
// video plug-in library's SplitAVI (zylar/SplitAvi.h), which the dialog loads
// from the program's folder when it is made and frees with it.
// User-interface thread only.

#include <functional>
#include <optional>
#include <string>

#include "engine/ImageStore.h"
#include "filedlg/FileDialogs.h"
#include "framework/DlgUtilities.h"
#include "platform/ModuleLoader.h"
#include "zylar/SplitAvi.h"

class CDlgFileOpenAvi : public CFileDialogHost, public zylar::fw::CDlgUtilities {
  Q_OBJECT
 public:
  static constexpr int kDialogNumber = 495;
  static constexpr int kStart = 2525;
  static constexpr int kStartSpin = 2526;
  static constexpr int kCount = 2527;
  static constexpr int kCountSpin = 2528;
  static constexpr int kAction = 2531;
  static constexpr int kStartLimit = 99999;
  static constexpr int kCountLimit = 1000;
  static constexpr int kStatusBadAction = 29069;

  // The open action's document for each frame: it adopts image (width x
  // height, colour) titled title, with path as its path (kept off the
  // recent-file list), updated and unmodified; false when none could be made
  // (the dialog then frees the image). The image documents install it.
  using DocumentMaker =
      std::function<bool(ImageHandle image, int width, int height, const std::string& title, const std::string& path)>;
  static void SetDocumentMaker(DocumentMaker maker);

  // programFolder: where CCDPlugKinevo.so is loaded from.
  CDlgFileOpenAvi(QWidget* parent, const std::string& programFolder);
  ~CDlgFileOpenAvi() override;

  // The library and its SplitAVI were found.
  bool HasSplitter() const { return m_split != nullptr; }
  const std::string& LibraryError() const { return m_libraryError; }

  // The dialog modally acting; IDOK when a file was chosen.
  int Run();
  // The split after OK, its messages and the four settings.
  void Convert();

  int action = 0;
  int frameNumber = 0;
  int frameCount = 100;
  std::string path;  // the chosen file (starts as "LastAVI" unless that is a folder)
  std::string firstName;
  std::string lastName;
  int status = 1;
  bool OkEnabled() const { return m_okEnabled; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
  void OnSelectionChange() override;

 private:
  static int FrameProc(const AviFrameHeader* header, const void* pixels, void* user);
  int OnFrame(const AviFrameHeader* header, const void* pixels);
  int WriteBmp(const std::string& name, const AviFrameHeader& header, const std::uint8_t* pixels);
  int OpenFrame(const AviFrameHeader& header, const std::uint8_t* pixels, const std::string& base);
  void EnableOk(bool enable);
  void PlaceLabel(QWidget* label, int x, int y, int editX);

  std::string m_failedName;  // the BMP file whose status is reported
  std::string m_rememberedPath;
  int m_rememberedStart = 0;
  std::optional<int> m_lastFrameIndex;
  bool m_okEnabled = true;
  bool m_initialised = false;
  zylar::platform::Module m_library;
  SplitAviFunction m_split = nullptr;
  std::string m_libraryError;
};

// The command: message 32907 without the library, else the dialog and, on
// OK, the conversion.
void RunOpenAviCommand(QWidget* parent, const std::string& programFolder);
