/*
 * Hands the command line to RunLauncher and exits with its result.
 */
#include "launcher/LauncherDlg.h"

int main(int argc, char** argv) { return zylar::launcher::RunLauncher(argc, argv); }
