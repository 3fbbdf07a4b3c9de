#pragma once

// The program-wide file defaults of the General settings page: ForcePositive
// (how the FITS reader treats 16-bit data with negative values, 0 or 1) and
// the five default extensions in format order FITS, TIFF, JPEG, PNG, BMP
// (without '.'), from the profile values "D142_ForcePositive" and
// "D142_DefExt" + format name ("D142_DefExtFITS" ...), with the defaults
// "fit", "tiff", "jpg", "png", "bmp".
//
// The shell owns them and the engine follows: loading or changing them here
// sets the FITS reader's ForcePositive (IPR_SetFitsForcePositive) and makes
// the engine's default extensions (IPR_DefaultExtension, through
// IPR_SetDefaultExtensionHook) these, so format detection, the file front end
// and the FITS reader use the user's settings. User-interface thread only.

#include <string>

// Start-up: reads ForcePositive and the default extensions from the profile
// and hands them to the engine, and makes the platform's ProgramTempFolder()
// follow "VIEW_TempDir" (shell/TempFiles.h).
void LoadDefaultExtensions();
// The default extension of format 0..4, else empty.
std::string GetDefaultExtension(int format);
// 0 or 1: the engine's value.
int GetForcePositive();
// The General page's OK changes them for the rest of the run (the engine's
// copy with them). Any nonzero ForcePositive is 1; a format outside 0..4 is
// ignored.
void SetForcePositive(int forcePositive);
void SetDefaultExtension(int format, const std::string& extension);

// True when every character is a letter, a digit or '_' (UTF-8 aware); an
// empty text passes.
bool IsValidExtension(const std::string& text);
