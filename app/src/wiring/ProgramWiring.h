#pragma once

// What the program puts in place around its application object, shared by
// main() and the tests that check the program's menus.

class CZylarApp;

// Before the application object exists: the image documents, the camera
// image arrival and the FITS Header window, the camera control library
// "CCD.so" beside the program when it is there.
void InstallProgramServices();

// Once it exists, before it starts: the file dialogs, the Settings sheet,
// the Screen Stretch window and every processing window and driver.
void InstallProgramDialogs(CZylarApp& app);
