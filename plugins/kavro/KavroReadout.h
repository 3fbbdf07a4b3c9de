#pragma once

// The download of the first deep-space camera: the camera's big-endian
// samples swapped, its two interlaced fields assembled into rows, the rows
// binned by two across when asked, and the subframe cropped, all in place
// over the plug-in's preallocated buffers.

#include <cstddef>
#include <cstdint>

inline constexpr int kKavroWidth = 752;
inline constexpr int kKavroHeight = 582;
inline constexpr int kKavroFieldRows = 298;
inline constexpr std::size_t kKavroRawBytes = 6000000;
inline constexpr std::size_t kKavroImageBytes = 947640;

// Swaps the two bytes of each of the first `bytes` / 2 words.
void SwapSampleBytes(std::uint8_t* raw, std::size_t bytes);

// Assembles the fields of a raw frame (of kKavroRawBytes) into image (of
// kKavroImageBytes / 2 samples): binY 1 interleaves both fields (596 rows,
// even rows from the second field), binY 2 takes the first field (298
// rows). False for any other binY (nothing written).
bool AssembleFields(const std::uint8_t* raw, bool usb20, int binY, std::uint16_t* image);

// Replaces each pair of samples by their mean, for rows × 376 outputs packed
// from the start.
void BinPairs(std::uint16_t* image, int rows);

// Copies the subframe (width × height from x, y) of rows of rowLength
// samples to the start of image. False, nothing moved, when it does not lie
// within rowLength × rows.
bool CropFrame(std::uint16_t* image, int rowLength, int rows, int x, int y, int width, int height);
