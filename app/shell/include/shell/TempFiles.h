#pragma once

// Temporary files of the program.
//
// Temporary files go into the folder of the profile value "VIEW_TempDir" when
// it names a folder, else into the system's temporary folder. They are made
// safely (platform/TempFile.h): a name nobody can predict beginning with "t"
// and the process id's first base-32 digits, mode 0600, never through a
// planted link. Start-up (LoadDefaultExtensions, shell/DefaultExtensions.h)
// makes the platform's ProgramTempFolder() follow that folder too. User-
// interface thread only.

#include <cstdio>
#include <string>

// The folder temporary files go into now: "VIEW_TempDir" when CheckTempFolder
// passes, else the system's temporary folder.
std::string CurrentTempFolder();
// Trims blanks at both ends of folder. An empty text becomes the system's
// temporary folder and passes; otherwise it passes when it names an existing
// directory.
bool CheckTempFolder(std::string& folder);
// The name prefix of this process's temporary files: "t" and the first two
// base-32 digits of the process id.
std::string TempFilePrefix();

// Makes a new temporary file. flags 1: the file goes when its descriptor is
// closed (its name is removed at once); flags 2: the file is made and closed
// again and 0 returned (the caller wants a new name, and removes the file).
// Otherwise the descriptor is returned. path (when given) receives the name.
// -1 on failure.
int CreateTempFile(int flags, std::string* path);
// A "w+b" stream on a new temporary file (flags 1), put at the head of the
// list of open temporary streams; null on failure.
std::FILE* OpenTempFile();
// Closes the listed stream (every listed stream for null), takes it out of
// the list and returns how many were closed successfully. Closing removes the file.
int CloseTempFile(std::FILE* stream);
// Number of listed temporary streams.
int OpenTempFileCount();
