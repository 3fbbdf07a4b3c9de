#pragma once

// Puts the file dialogs into the program: the shared open and save dialogs
// as the application's chooser (before InitInstance) and the Open or Convert
// AVI File command's dialog into the processing registry.

class CZylarApp;

void InstallFileDialogs(CZylarApp& app);
