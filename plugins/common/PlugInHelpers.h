#pragma once

// What every camera plug-in library carries: its application object (which
// names the library and keeps its profile name), the settings helpers (the
// plug-in's values as text in the per-user registry, under the maker's key
// "Halvane", the camera library's profile name and the section
// "CurrentVersion\<module>"), the lookup of the camera library's request
// function among the loaded libraries, the version text of the descriptor,
// and a bounded text copy.
//
// One set of this state per plug-in library (the helpers are linked into
// each); it lives for the process. Called on the thread that calls the
// plug-in's operations; no locks.

#include <cstddef>
#include <string>

#include "platform/Profile.h"
#include "zylar/CameraPlugIn.h"

// The maker's registry key and the support address of the version text.
inline constexpr char kPlugInMakerKey[] = "Halvane";
inline constexpr char kPlugInSupportAddress[] = "https://support.halvane.example/";

// Version information of a module, from build-time constants.
struct PlugInVersionInfo {
  int major = 0, minor = 0, build = 0, revision = 0;
  std::string legalCopyright;  // empty: the module names none
};

// The library's application object; one per plug-in library, made as a
// static object of the library. moduleName: the module's name without
// extension ("CCDPlugVistrel2"), which is also its first profile name.
// version: the module's version information, or null when it has none.
class CPlugInApp {
 public:
  CPlugInApp(std::string moduleName, std::string moduleFile, const PlugInVersionInfo* version);
  ~CPlugInApp();
  CPlugInApp(const CPlugInApp&) = delete;
  CPlugInApp& operator=(const CPlugInApp&) = delete;

  // The library's application object, or null.
  static CPlugInApp* Current();

  const std::string& ModuleName() const { return m_moduleName; }
  const std::string& ModuleFile() const { return m_moduleFile; }
  const PlugInVersionInfo* Version() const { return m_hasVersion ? &m_version : nullptr; }
  const std::string& ProfileName() const { return m_profileName; }
  void SetProfileName(std::string name) { m_profileName = std::move(name); }
  // The application profile: "Software\Halvane\<profile name>".
  zylar::platform::AppProfile Profile() const;

 private:
  std::string m_moduleName;
  std::string m_moduleFile;
  PlugInVersionInfo m_version;
  bool m_hasVersion;
  std::string m_profileName;
};

// The camera library's request function, found once among the libraries
// the process has loaded ("Zylar CCD.so" and "CCD.so", the first of them
// first when the program's file name begins with "Zyl" in any case); null
// when neither is loaded or exports it, and then searched again next time.
ZylarCCDReqProc FindHostRequest();

// A short-lived helper for one read or write: the section
// "CurrentVersion\<module>"; the first one made in the process asks the host
// once for its profile name (request 303), which then replaces the
// library's own.
class CPlugInProfile {
 public:
  explicit CPlugInProfile(int deviceIndex = 0);
  // Value names are the keys, or "D%03i_%s" with a nonzero device index.
  void Write(const char* key, const char* text);
  std::string Read(const char* key, const char* def);
  const std::string& Section() const { return m_section; }

 private:
  std::string ValueName(const char* key) const;
  std::string m_section;
  int m_deviceIndex;
};

void WriteString(const char* key, const char* text);
std::string ReadString(const char* key, const char* def);
// Stored as "%i"; read with saturation, then max wins over the stored value
// and min over both. A missing or empty value is the default, unclamped;
// text that is not a number reads as 0.
void WriteInt(const char* key, int value);
int ReadInt(const char* key, int min, int max, int def);
// Stored as "%f" in the C locale; read likewise, a value not at least min
// (NaN included) becomes min.
void WriteFloat(const char* key, float value);
float ReadFloat(const char* key, float min, float max, float def);

// The version numbers of a module file: 4, 0, 0, 0 and false when it has no
// version information (the application object's module, matched by file
// name ignoring case, is the only one with any).
bool GetFileVersionNumbers(const char* file, int* major, int* minor, int* build, int* revision);
// "<product> Version <major>.<minor 2 digits>\n<copyright or fallback>\nSupport: <address>"
// into output (size bytes, always terminated, cut to fit). Always true.
bool FormatVersionText(const char* product, const char* moduleFile, const char* fallback, char* output,
                       std::size_t size);
// The descriptor of a camera without option groups (GetDescriptor): the
// whole record cleared, both names the camera's, the version text as
// FormatVersionText makes it, no connection kind; hasCameraInfo 1 and the
// other two outputs 0. Any pointer may be null.
void FillPlainDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo, std::int16_t* extra1,
                         std::int16_t* extra2, const char* cameraName, const char* product, const char* moduleFile,
                         const char* fallback);

// At most n - 1 characters and the terminating zero at n - 1; nothing for n 0.
void CopyTruncated(char* destination, const char* source, std::size_t n);

// Forgets the cached request function and the profile-name flag and restores
// the library's own profile name, for tests that play several processes.
void ResetPlugInHelpersForTest();
