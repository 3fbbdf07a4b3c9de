// The registry store's REGEDIT4 reader: the bytes become the current user's
// hive file, and the whole tree it gives is walked (keys, values, data).
// A file the store cannot read is set aside; every file is removed after
// each input so that the folder stays small.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Registry.h"

namespace zp = zylar::platform;

namespace {

std::string g_folder;

void Walk(zp::RegKey key, int depth) {
  if (depth > 64) return;
  std::string name;
  for (std::uint32_t i = 0; zp::RegEnumValue(key, i, &name, nullptr, nullptr) == zp::ERROR_SUCCESS; ++i) {
    std::uint32_t type = 0, bytes = 0;
    if (zp::RegQueryValue(key, name, &type, nullptr, &bytes) != zp::ERROR_SUCCESS) continue;
    std::vector<unsigned char> value(bytes);
    zp::RegQueryValue(key, name, &type, value.data(), &bytes);
  }
  for (std::uint32_t i = 0; zp::RegEnumKey(key, i, &name) == zp::ERROR_SUCCESS; ++i) {
    zp::RegKey sub = zp::kNoKey;
    if (zp::RegOpenKey(key, name, &sub) != zp::ERROR_SUCCESS) continue;
    Walk(sub, depth + 1);
    zp::RegCloseKey(sub);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  std::string tmpl = (std::filesystem::temp_directory_path(ec) / "fuzz-registry-XXXXXX").string();
  if (::mkdtemp(tmpl.data())) g_folder = tmpl;
  zp::SetRegistryProblemHandler([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_folder.empty()) return 0;
  {
    std::ofstream out(g_folder + "/HKEY_CURRENT_USER.reg", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zp::RegUseFolder(g_folder);
  Walk(zp::HKEY_CURRENT_USER, 0);
  zp::RegUseFolder(g_folder);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(g_folder, ec)) {
    std::filesystem::remove(entry.path(), ec);
  }
  return 0;
}
