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

// The size that makes pixels of pw x ph micrometres square: the direction of
// the longer pixel side grows to trunc(side x ratio + 0.5), the other stays.
// The ratio is worked out in double; floatRatio rounds it to a 32-bit float
// first. Pixel sides that are not positive or equal keep the size. False,
// with size untouched, when the result would exceed the engine's largest
// image, so that a steep ratio is refused instead of wrapping round.
bool SquarePixelImageSize(int width, int height, float pw, float ph, bool floatRatio, int size[2]);
