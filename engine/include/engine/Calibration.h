#pragma once

// Calibration masters and calibration: the engine keeps a dark master, a
// flat master and a dark-for-flat master built from lists of calibration
// files (by average or by median through the spool), prepares them once, and
// calibrates images with them and the camera's pedestal.
//
// Engine-wide state, user-interface thread only. IPR_BuildCalMasters and
// IPR_CalibrateImage are public entry points (they mask floating-point
// exceptions first); the others are the engine's internal steps.

#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"

// Reads one calibration file into a new engine image (*out); IPR_OK or the
// reader's status. The engine reads its frames through IPR_LoadImageFile by
// default; SetCalFrameLoader replaces it (null restores the default).
using CalFrameLoader = ImageStatus (*)(FileOptions* options, ImageHandle* out, const char* path);
void SetCalFrameLoader(CalFrameLoader loader);

// Builds the three masters, in the order dark-for-flat, dark, flat: for each
// set its read options, file names and their number, then one median flag per
// set (nonzero: median, 0: average). Outputs: referenceSize = the first
// frame's width and height (2147483647 twice when no frame was read);
// *setIndicator = 2 while the dark-for-flat set is built, 1 the dark set, 3
// the flat set, -1 after all three; *fileCounter = entries of the current set
// already added (on a failure: the position of the failing file).
// Every frame of every set must have the first frame's width, height and
// colour flag. Results: IPR_OK, or the first failure (IPR_E_SIZEMISMATCH for a
// frame of another shape, the reader's status, IPR_E_MEMORY,
// IPR_E_TEMPFILE ...), after which no master and no spool file is left.
ImageStatus IPR_BuildCalMasters(FileOptions* darkFlatOptions, const char* const* darkFlatNames, int darkFlatCount,
                                FileOptions* darkOptions, const char* const* darkNames, int darkCount,
                                FileOptions* flatOptions, const char* const* flatNames, int flatCount,
                                int medianDarkFlat, int medianDark, int medianFlat, int referenceSize[2],
                                int* setIndicator, int* fileCounter);

// Builds one set into *master. *count: the number of files in, the master's
// frame count out (frames summed, or 1 for a median). normalize scales median
// frames to the first one's level (IPR_NormalizeSpooled). An empty list leaves
// the master null. A failure frees all masters and the spool set.
ImageStatus IPR_BuildCalMaster(ImageHandle* master, FileOptions* options, int median, const char* const* names,
                               int* count, int* fileCounter, int normalize);

// Adds one file to an averaged master (a running sum until prepared) or to a
// median set (spooled; the first frame's image becomes the master).
ImageStatus IPR_AddAverageCalFrame(ImageHandle* master, FileOptions* options, const char* path, int normalize);
ImageStatus IPR_AddMedianCalFrame(ImageHandle* master, FileOptions* options, const char* path);

// Calibrates the image: prepares the masters at the first use after a build
// (sums become means; the flat less the dark-for-flat master, or else the dark
// master, becomes a normalised correction), subtracts the dark master,
// multiplies by the flat correction, adds the camera's pedestal (results
// below 0 become 0) and writes PEDESTAL = -pedestal.
// Results: IPR_OK; IPR_E_HANDLE; IPR_E_CALSIZE when there is no dark master
// or its width or height differs from the image's (the masters are never read
// beyond their planes); IPR_E_CALCOLOR when its colour flag differs.
ImageStatus IPR_CalibrateImage(ImageHandle image);

// The colour type of the dark master: -1 none, 0 mono, 1 colour.
int IPR_GetCalColorType();

// Frees the three masters; state 0, colour type -1.
void IPR_FreeCalMasters();

// Frees the three masters, colour type -1, and closes the spool set.
void IPR_AbortCalMasters();

// The pedestal of a camera by its INSTRUME text (compared whole, ignoring
// case): 1000, 500, 10, or 100 for anything else.
float IPR_CalPedestal(const char* instrume);
