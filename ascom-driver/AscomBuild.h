#pragma once

// The driver's version information, fixed at build time.

namespace zylar::ascom {

inline constexpr char kDriverMaker[] = "Halvane";
// The project name (string 100), also the version block's InternalName.
inline constexpr char kDriverModule[] = "VistrelASCOM";
inline constexpr char kDriverVersionText[] = "1.5.0.1";
inline constexpr int kDriverVersion[4] = {1, 5, 0, 1};
inline constexpr char kDeviceName[] = "Kavro Vistrel II and Pro";

// The rest of the driver library's version block and string table; its
// file and product version is kDriverVersion.
inline constexpr char kCameraClassName[] = "ASCOM Camera Driver for Vistrel";  // string 102
inline constexpr char kFileDescription[] = "ASCOM Camera Driver for Kavro Vistrel II, Pro, and Monochrome III";
inline constexpr char kOriginalFilename[] = "VistrelASCOM.so";
inline constexpr char kProductName[] = "Kavro Vistrel";
inline constexpr unsigned kVersionLanguage = 0x0409;
inline constexpr unsigned kVersionCodePage = 0x04B0;

}  // namespace zylar::ascom
