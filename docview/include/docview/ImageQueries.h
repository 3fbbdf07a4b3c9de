#pragma once

// Questions about an engine image that the Screen Stretch window and the
// processing dialogs ask: its pixel size, its largest value and the step of a
// level's spin. Failures of the engine are reported as image errors.

#include "engine/ImageStore.h"

// Pixel width and height in micrometres, each within 0.001 .. 1000; false
// (both 1.0) when the engine cannot tell.
bool GetImagePixelSize(ImageHandle image, float* width, float* height);
// The largest pixel value within +-1.7014117e38; false (65536) when the
// engine cannot tell.
bool QueryImageMax(ImageHandle image, float* maximum);
// 0.1 % of the largest value, at least the smallest normal float; 1.0 for a
// largest value of 0.
float GetLevelSpinStep(ImageHandle image);
