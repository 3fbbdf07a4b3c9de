/*
 * Keeps a plug-in's settings as text in an application profile, finds the host's request function
 * among the loaded libraries, and builds version text and descriptors. The settings functions go
 * through a short-lived CPlugInProfile, whose constructor may first ask the host for a profile
 * name; CPlugInApp::Profile then opens the profile under the name in force. The current
 * application object, the cached lookup and the asked-already flag are shared without locks. A
 * CPlugInApp must exist first: without one, writes are dropped and reads give the default.
 */
#include "PlugInHelpers.h"

#include <locale.h>
#include <strings.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ModuleLoader.h"

namespace zp = zylar::platform;

namespace {

// Not owned: the constructor of CPlugInApp sets it and the destructor clears it, so the object
// made last is the current one.
CPlugInApp* g_app = nullptr;

// The request function found, with the library it came from kept referenced.
struct HostLookup {
  // Holding the module keeps the library's code mapped while request points into it; otherwise the
  // cached pointer could outlive an unload.
  zp::Module module;
  ZylarCCDReqProc request = nullptr;
};
HostLookup& Host() {
  static HostLookup lookup;
  return lookup;
}
// Also true after a try that found no host or got an unusable length, so the host is not asked
// again.
bool g_profileNameReplaced = false;

constexpr int kNoVersionMajor = 4;

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// The application object

CPlugInApp::CPlugInApp(std::string moduleName, std::string moduleFile, const PlugInVersionInfo* version)
    : m_moduleName(std::move(moduleName)),
      m_moduleFile(std::move(moduleFile)),
      m_version(version ? *version : PlugInVersionInfo{}),
      m_hasVersion(version != nullptr),
      m_profileName(m_moduleName) {
  g_app = this;
}

CPlugInApp::~CPlugInApp() {
  // An older object going away must not clear the pointer of one made after it.
  if (g_app == this) g_app = nullptr;
}

CPlugInApp* CPlugInApp::Current() { return g_app; }

zp::AppProfile CPlugInApp::Profile() const { return zp::AppProfile(kPlugInMakerKey, m_profileName); }

// ---------------------------------------------------------------------------
// The host's request function

ZylarCCDReqProc FindHostRequest() {
  HostLookup& host = Host();
  if (host.request) return host.request;
  const std::string path = zp::ProgramPath();
  const std::size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // The main program's name begins as the camera library's long name does.
  const bool likeLongName = file.size() >= 3 && strncasecmp(file.c_str(), "Zylar CCD", 3) == 0;
  // Only three letters are compared, so a program called "zylview" tries "Zylar CCD" first and one
  // called "viewer" tries "CCD" first.
  const char* order[2] = {likeLongName ? "Zylar CCD" : "CCD", likeLongName ? "CCD" : "Zylar CCD"};
  for (const char* name : order) {
    zp::Module m = zp::Module::FindLoaded(name);
    if (!m.loaded()) continue;
    // The first library found loaded settles the result. Only a non-null function is cached,
    // together with its module; after a null the next call searches again.
    host.request = m.Function<ZylarCCDReqProc>(kZylarCCDReqExport);
    if (host.request) host.module = std::move(m);
    return host.request;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Settings

CPlugInProfile::CPlugInProfile(int deviceIndex) : m_section("CurrentVersion"), m_deviceIndex(deviceIndex) {
  CPlugInApp* app = CPlugInApp::Current();
  if (app && !g_profileNameReplaced) {
    if (ZylarCCDReqProc host = FindHostRequest()) {
      char buffer[zylar::kProfileNameBufferSize] = {};
      const int length = ZylarCCDReqGetProfileName(host, nullptr, buffer);
      // A length that does not fit the buffer cannot be a name it holds.
      if (length >= 1 && length < zylar::kProfileNameBufferSize) {
        // strnlen stops at an earlier terminator, so a reported length of 29 with a 10-character
        // text gives a 10-character name.
        app->SetProfileName(std::string(buffer, strnlen(buffer, static_cast<std::size_t>(length))));
      }
    }
    g_profileNameReplaced = true;
  }
  m_section += '\\';
  m_section += app ? app->ModuleName() : std::string();
}

std::string CPlugInProfile::ValueName(const char* key) const {
  if (m_deviceIndex == 0) return key;
  // Device 3 turns "Speed" into "D003_Speed". The 16 bytes hold even the longest int, as
  // "D-2147483648_" takes 13 characters and the terminator.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "D%03i_", m_deviceIndex);
  return std::string(prefix) + key;
}

void CPlugInProfile::Write(const char* key, const char* text) {
  CPlugInApp* app = CPlugInApp::Current();
  if (!app) return;
  zp::AppProfile profile = app->Profile();
  profile.WriteProfileString(m_section, ValueName(key), text ? text : "");  // failures are not reported
}

std::string CPlugInProfile::Read(const char* key, const char* def) {
  CPlugInApp* app = CPlugInApp::Current();
  if (!app) return def ? def : "";
  return app->Profile().GetProfileString(m_section, ValueName(key), def ? def : "");
}

void WriteString(const char* key, const char* text) { CPlugInProfile(0).Write(key, text); }

std::string ReadString(const char* key, const char* def) { return CPlugInProfile(0).Read(key, def); }

void WriteInt(const char* key, int value) {
  char text[16];
  auto r = std::to_chars(text, text + sizeof text - 1, value);
  *r.ptr = '\0';
  WriteString(key, text);
}

int ReadInt(const char* key, int min, int max, int def) {
  char fallback[16];
  auto r = std::to_chars(fallback, fallback + sizeof fallback - 1, def);
  *r.ptr = '\0';
  // A missing value comes back as the fallback text and is then parsed and clamped like a stored
  // one, while stored empty text returns def as it is.
  const std::string text = ReadString(key, fallback);
  if (text.empty()) return def;
  // Leading digits as the C library reads them, but a number too large for
  // an int saturates instead of being undefined.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  int value = static_cast<int>(v);
  // min is applied last and so wins if the limits cross: 5 with min 8 and max 1 goes to 1, then to
  // 8.
  if (value > max) value = max;
  if (value < min) value = min;
  return value;
}

namespace {

// "%f" as the C locale writes it, whatever the present locale.
std::string FixedSix(float value) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

}  // namespace

void WriteFloat(const char* key, float value) { WriteString(key, FixedSix(value).c_str()); }

float ReadFloat(const char* key, float min, float max, float def) {
  const std::string text = ReadString(key, FixedSix(def).c_str());
  if (text.empty()) return def;
  float value = strtof_l(text.c_str(), nullptr, CLocale());
  if (value > max) value = max;
  // Written as a negated comparison because ordering comparisons with NaN are false: NaN passes
  // the max test unchanged and is caught here.
  if (!(value >= min)) value = min;
  return value;
}

// ---------------------------------------------------------------------------
// Versions

bool GetFileVersionNumbers(const char* file, int* major, int* minor, int* build, int* revision) {
  *major = kNoVersionMajor;
  *minor = *build = *revision = 0;
  const CPlugInApp* app = CPlugInApp::Current();
  if (!file || !app || !app->Version() || strcasecmp(file, app->ModuleFile().c_str()) != 0) return false;
  const PlugInVersionInfo& v = *app->Version();
  *major = v.major;
  *minor = v.minor;
  *build = v.build;
  *revision = v.revision;
  return true;
}

bool FormatVersionText(const char* product, const char* moduleFile, const char* fallback, char* output,
                       std::size_t size) {
  if (!output || size == 0) return true;
  int major = 0, minor = 0, build = 0, revision = 0;
  const bool hasVersion = GetFileVersionNumbers(moduleFile, &major, &minor, &build, &revision);
  // The module's copyright line, else (no version information, or none
  // that names a copyright) the caller's fallback.
  std::string third = fallback ? fallback : "";
  // hasVersion implies that Current() and Version() were not null, so both can be dereferenced
  // here.
  if (hasVersion && !CPlugInApp::Current()->Version()->legalCopyright.empty()) {
    third = CPlugInApp::Current()->Version()->legalCopyright;
  }
  // snprintf cuts what does not fit and always terminates.
  std::snprintf(output, size, "%s Version %d.%02d\n%s\nSupport: %s", product ? product : "", major, minor,
                third.c_str(), kPlugInSupportAddress);
  return true;
}

void CopyTruncated(char* destination, const char* source, std::size_t n) {
  if (!destination || n == 0) return;
  // At most n - 1 characters are counted, leaving room for the terminator; a null source counts as
  // empty, and memcpy is then skipped.
  const std::size_t length = source ? strnlen(source, n - 1) : 0;
  if (length) std::memcpy(destination, source, length);
  destination[length] = '\0';
  destination[n - 1] = '\0';
}

void ResetPlugInHelpersForTest() {
  // Assigning an empty lookup also drops the cache's reference to the host library.
  Host() = HostLookup{};
  g_profileNameReplaced = false;
  if (g_app) g_app->SetProfileName(g_app->ModuleName());
}

void FillPlainDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo, std::int16_t* extra1,
                         std::int16_t* extra2, const char* cameraName, const char* product, const char* moduleFile,
                         const char* fallback) {
  if (descriptor) {
    // Clearing comes first because the fields not set below must read as zero.
    std::memset(descriptor, 0, sizeof *descriptor);
    CopyTruncated(descriptor->name, cameraName, sizeof descriptor->name);
    CopyTruncated(descriptor->secondName, cameraName, sizeof descriptor->secondName);
    FormatVersionText(product, moduleFile, fallback, descriptor->versionText, sizeof descriptor->versionText);
    descriptor->connectionKind = zylar::kCameraConnectionNone;
    descriptor->groupCount = 0;
  }
  if (hasCameraInfo) *hasCameraInfo = 1;
  if (extra1) *extra1 = 0;
  if (extra2) *extra2 = 0;
}
