#pragma once

// The driver's version information, fixed at build time.

namespace zylar::ascom {

inline constexpr char kDriverMaker[] = "Halvane";
inline constexpr char kDriverModule[] = "VistrelASCOM";
inline constexpr char kDriverVersionText[] = "1.5.0.1";
inline constexpr int kDriverVersion[4] = {1, 5, 0, 1};
inline constexpr char kDeviceName[] = "Kavro Vistrel II and Pro";

}  // namespace zylar::ascom
