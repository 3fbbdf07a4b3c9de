/*
 * Gives the tests a settings store in memory, a simulated bus that runs on its own clock, and a
 * reader for expected readout results. Settings are kept as text, as a stored profile would hold
 * them, and are converted and limited only when read. The clock and bus are installed for as long
 * as a SimulatedCameras object lives.
 */
#pragma once

// What the second-generation camera's tests share: settings kept in a map,
// and a simulated bus with the tests' clock installed for the process.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#include <map>
#include <memory>
#include <string>

#include "PlugInSettings.h"
#include "SimulatedVistrel2Camera.h"
#include "platform/Clock.h"
#include "platform/SimulatedUsb.h"

class MapSettings final : public CPlugInSettings {
 public:
  void WriteFloat(const char* key, float value) override { values[key] = std::to_string(value); }
  void WriteInt(const char* key, int value) override { values[key] = std::to_string(value); }
  void WriteString(const char* key, const char* text) override { values[key] = text; }
  // A missing or empty value gives the default without limiting it. Text that is no number reads
  // as 0, which is then brought into the range; a NaN gives the minimum.
  float ReadFloat(const char* key, float min, float max, float def) override {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return def;
    const float v = std::strtof(it->second.c_str(), nullptr);
    return v > max ? max : (v >= min ? v : min);
  }
  // Compared as long before narrowing, so that a large number ends at the limit: "600" with a
  // maximum of 511 reads as 511.
  int ReadInt(const char* key, int min, int max, int def) override {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return def;
    const long v = std::strtol(it->second.c_str(), nullptr, 10);
    return v > max ? max : (v < min ? min : static_cast<int>(v));
  }
  // Unlike the numbers, a stored empty text is returned as it is. The default must not be null.
  std::string ReadString(const char* key, const char* def) override {
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
  }
  std::map<std::string, std::string> values;
};

// The order of the members matters: the bus uses the clock, and both are uninstalled before they
// are destroyed.
struct SimulatedCameras {
  zylar::platform::TestClock clock{std::chrono::seconds(1000)};
  zylar::platform::ScopedTestTime time{clock};
  zylar::platform::SimulatedUsbBus bus{&clock};
  zylar::platform::ScopedUsbBus installed{bus};

  std::shared_ptr<SimulatedVistrel2Camera> Plug(int modelId, std::uint16_t product = 0x001E) {
    auto camera = std::make_shared<SimulatedVistrel2Camera>(modelId, product);
    bus.Plug(camera);
    return camera;
  }
};

// The golden readouts of the numpy model (readout_goldens.txt): one exposure
// of a model and the SHA-256 of its image words. Empty when the file is missing.
struct ReadoutGolden {
  std::string line;
  int model = 0, ms = 0, binning = 1, x = 0, y = 0, width = 0, height = 0;
  std::string digest;
};

inline std::vector<ReadoutGolden> ReadReadoutGoldens(const std::string& sourceDir) {
  std::vector<ReadoutGolden> rows;
  std::ifstream goldens(sourceDir + "/plugins/vistrel2/tests/readout_goldens.txt");
  std::string line;
  // A file that could not be opened ends the loop at once. Empty lines and lines starting with #
  // are skipped.
  while (std::getline(goldens, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    ReadoutGolden g;
    g.line = line;
    in >> g.model >> g.ms >> g.binning >> g.x >> g.y >> g.width >> g.height >> g.digest;
    rows.push_back(g);
  }
  return rows;
}
