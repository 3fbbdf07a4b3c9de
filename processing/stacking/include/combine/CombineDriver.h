#pragma once

// The combine driver behind the main frame's StartCombine and the Combine
// command: it makes one record per chosen image or file, gives open images of
// different sizes a common size while the align dialog is open, creates the
// working document "Align", runs the dialog, gives the open images their
// sizes back and, for the two combine commands, turns the working document
// into the result (its name from the sources, the reference's keywords, the
// run's time keywords and one history line). Everything it reports it shows
// itself. User-interface thread only.

#include <string>
#include <vector>

#include "engine/ImageStore.h"

class CDlgProcAlign;
class CMainFrame;
struct CombineList;

namespace combine {

// Modes: 1 aligns open channel images in place (kind 1 red, green, blue; 2
// luminance, red, green, blue; null entries make no record), 2 combines open
// images, 3 combines files (kind 0).
void StartCombine(CMainFrame* frame, const CombineList& list, int mode, int kind);

// Command 32932: the Select Images dialog, then StartCombine mode 2.
void OnCombine(CMainFrame* frame);

// Enlarges every open image narrower than width or lower than height to that
// size (zeros at the right and bottom), its document taking an undo copy
// first when it has none. When one cannot be enlarged the failure is shown,
// every image enlarged so far is cut back to its recorded size and false.
bool EqualizeImageSizes(CDlgProcAlign& dialog, int count, int width, int height, bool scripted);

// Gives the open images their sizes back after the dialog: an aligning
// command that ended with OK crops the others to the reference's size (their
// padded state becomes the undo copy); otherwise the enlarged images are cut
// back. False when a cut-back failed (shown once).
bool RestoreImageSizes(bool restoreAll, CDlgProcAlign& dialog, int count, int width, int height, bool scripted);

// Puts OnCombine and StartCombine behind the program's combine commands.
void InstallCombineDriver();

}  // namespace combine
