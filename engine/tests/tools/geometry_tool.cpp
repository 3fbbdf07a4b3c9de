// Command-line access to the geometry kernels and the date functions for the
// outside peers (scipy, astropy) in peer/geometry_scipy.py.
//
//   shift IN OUT W H DX DY BICUBIC
//   transform IN OUT W H X1 Y1 X2 Y2 TX1 TY1 TX2 TY2 BICUBIC
//   jd          lines "YEAR MONTH DAY" on stdin -> Julian dates on stdout
//   calendar    Julian dates on stdin -> "YEAR MONTH DAY HOUR MINUTE SECOND"
//
// Planes are raw little-endian float32 files, row-major.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "RawFloats.h"
#include "engine/Geometry.h"
#include "engine/Utilities.h"

namespace {

double Number(const char* text) {
  double v = 0;
  const std::string s(text);
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string Text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
  return std::string(buf, r.ptr);
}

int Usage() {
  std::fprintf(stderr, "usage: zylar_geometry_tool shift|transform|jd|calendar ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "shift" || cmd == "transform") {
    const int need = cmd == "shift" ? 9 : 15;
    if (argc != need) return Usage();
    const int w = std::atoi(argv[4]);
    const int h = std::atoi(argv[5]);
    std::size_t count = 0;
    if (!IPR_PlaneCount(w, h, &count)) return Usage();
    std::vector<float> p;
    if (!peer_tools::ReadFloats(argv[2], count, &p)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    ImageStatus st = 0;
    if (cmd == "shift") {
      st = IPR_ShiftPlane(p.data(), w, h, static_cast<float>(Number(argv[6])),
                          static_cast<float>(Number(argv[7])), std::atoi(argv[8]));
    } else {
      float a[8];
      for (int i = 0; i < 8; ++i) a[i] = static_cast<float>(Number(argv[6 + i]));
      st = IPR_TwoStarTransform(p.data(), w, h, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                std::atoi(argv[14]));
    }
    if (st != IPR_OK) {
      std::fprintf(stderr, "status %d\n", st);
      return 1;
    }
    return peer_tools::WriteFloats(argv[3], p) ? 0 : 1;
  }
  if (cmd == "jd") {
    int year = 0, month = 0;
    std::string day;
    while (std::cin >> year >> month >> day) {
      const IPR_Date d{year, month, Number(day.c_str())};
      std::cout << Text(IPR_JulianDate(&d)) << ' ' << Text(DateToDayNumber(year, month, d.day)) << '\n';
    }
    return 0;
  }
  if (cmd == "calendar") {
    std::string jd;
    while (std::cin >> jd) {
      IPR_CalendarDate c;
      IPR_CalendarFromJulian(Number(jd.c_str()), &c);
      std::cout << c.year << ' ' << c.month << ' ' << Text(c.day) << ' ' << c.hour << ' ' << c.minute
                << ' ' << Text(c.second) << '\n';
    }
    return 0;
  }
  return Usage();
}
