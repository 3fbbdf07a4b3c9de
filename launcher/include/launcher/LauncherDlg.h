#pragma once

// The disc's launcher: dialog 131, which explains the installers on the disc
// and starts the one the user picks. Programs are looked for in the
// launcher's own folder (the disc's root when it runs from there), never in
// the current folder, which may hold anything.

#include <string>

#include "framework/Dialog.h"

namespace zylar::launcher {

// Control ids of dialog 131.
inline constexpr int IDI_LAUNCHER = 133;
inline constexpr int IDC_INSTALL = 1001;
inline constexpr int IDC_INSTALL_ASCOM = 1002;
inline constexpr int IDC_INSTALL_VT = 1003;
inline constexpr int IDC_CLOSE = 1004;
inline constexpr int IDC_INSTALL_DIRECTX = 1005;
inline constexpr int IDC_INSTALL_AUTOGUIDER = 1007;

// The support telephone number at the end of the last text, and the maker's notice.
inline constexpr const char* kSupportNumber = "+44 (0)1632 960 411";
inline constexpr const char* kNotice =
    "Copyright (C) Halvane Astro Software. All rights reserved. The programs on this disc are licensed, "
    "not sold; see the licence of each program.";

class CLauncherDlg final : public zylar::fw::CDialog {
 public:
  // folder: where the disc's programs lie.
  explicit CLauncherDlg(std::string folder);

  const std::string& Folder() const { return m_folder; }

 protected:
  bool OnInitDialog() override;
  // Enter and Esc leave the dialog open.
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void StartProgram(const std::string& relative);
  void StartFirstMatch(const char* pattern);

  std::string m_folder;
};

// The program's entry: shows dialog 131 for the launcher's own folder until
// "Close" and gives 0.
int RunLauncher(int& argc, char** argv);

}  // namespace zylar::launcher
