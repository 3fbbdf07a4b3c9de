/*
 * Provides a small COM-like object layer: per-thread error details, identifiers, variant
 * conversion, class factories, registration, and creation of objects from registered libraries.
 * CreateInstance reads the library path that registration stored, checks it against the permitted
 * folder, loads the library once and asks its factory for the object. Loaded libraries sit in one
 * map under a mutex until FreeUnusedLibraries finds that they agree to go. Registry changes for a
 * type library are made inside a batch and committed only when every step succeeded.
 */
#include "platform/ObjectLayer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/ModuleLoader.h"

namespace zylar::platform {

namespace {
// One per thread, in this shared library so that every module of the process
// sees the same one.
thread_local std::optional<ErrorInfo> t_error;

// Gives -1 for a character that is no hex digit, which callers must test before combining digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}
}  // namespace

void SetErrorInfo(ErrorInfo info) { t_error = std::move(info); }

// Hands the error over once: it is moved out and cleared, so a second call returns false. A null
// info just discards it.
bool TakeErrorInfo(ErrorInfo* info) {
  if (!t_error) return false;
  if (info) *info = std::move(*t_error);
  t_error.reset();
  return true;
}

void ClearErrorInfo() { t_error.reset(); }

// Reads without clearing, so TakeErrorInfo still finds the error afterwards.
std::string ErrorDescription() { return t_error ? t_error->description : std::string(); }

// ---------------------------------------------------------------------------
// Identifiers

bool ParseGuid(std::string_view text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::uint8_t bytes[16];
  std::size_t b = 0;
  // Walks the 36 characters between the braces: dashes at 9, 14, 19 and 24, and hex pairs
  // elsewhere. That leaves 32 digits, which fill the 16 bytes exactly.
  for (std::size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // A null guid only checks the form of the text.
  if (!guid) return true;
  // The bytes are joined in text order, most significant first, whatever the machine's byte order:
  // "{00112233-4455-..." gives data1 0x00112233 and data2 0x4455.
  guid->data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                bytes[3];
  guid->data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->data4[i] = bytes[8 + i];
  return true;
}

std::string GuidText(const GUID& g) {
  char text[40];
  // Writes 38 characters and the terminator, which fit in 40. The digits are upper case, so one
  // identifier gives one spelling in registry paths and messages.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// ---------------------------------------------------------------------------
// Variants

namespace {
// An empty variant counts as a number: it converts to 0 or, as text, to an empty string.
bool IsNumeric(VarType t) { return t == VT_I2 || t == VT_I4 || t == VT_R8 || t == VT_BOOL || t == VT_EMPTY; }

double NumberOf(const Variant& v) { return v.type == VT_R8 ? v.doubleValue : static_cast<double>(v.intValue); }

std::string NumberText(const Variant& v) {
  if (v.type == VT_EMPTY) return std::string();
  if (v.type == VT_BOOL) return v.intValue ? "True" : "False";
  char text[32];
  // to_chars ignores the locale and picks the shortest text that reads back as the same double. It
  // writes no terminator, so the string is built from the end pointer.
  const auto r = v.type == VT_R8 ? std::to_chars(text, text + sizeof text, v.doubleValue)
                                 : std::to_chars(text, text + sizeof text, v.intValue);
  return std::string(text, r.ptr);
}

// Text as a number in the C locale, blanks around allowed.
bool ParseNumber(std::string_view s, double* out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // from_chars accepts a minus sign but not a plus sign, so the plus is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  // The whole text must be used up: "12" passes, "12abc" does not.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
}  // namespace

// Converts through a double, except when the target is text or the type already fits. The result
// is built in a local variant and moved to out at the end, so a failed conversion leaves out as it
// was.
HRESULT ChangeType(const Variant& in, VarType to, Variant* out) {
  if (!out) return E_POINTER;
  if (to == VT_VARIANT || to == in.type) {
    *out = in;
    return S_OK;
  }
  // Arrays can only be copied as they are, which the test above has dealt with.
  if (in.type & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  Variant r;
  r.type = to;
  if (to == VT_BSTR) {
    if (!IsNumeric(in.type)) return DISP_E_TYPEMISMATCH;
    r.text = NumberText(in);
    *out = std::move(r);
    return S_OK;
  }
  double value = 0.0;
  if (in.type == VT_BSTR) {
    // The words are tried before the number, so a boolean can be read from "True" as well as from
    // "-1" or "2".
    if (to == VT_BOOL && SameNameNoCase(in.text, "true")) {
      value = -1.0;
    } else if (to == VT_BOOL && SameNameNoCase(in.text, "false")) {
      value = 0.0;
    } else if (!ParseNumber(in.text, &value)) {
      return DISP_E_TYPEMISMATCH;
    }
  } else if (IsNumeric(in.type)) {
    value = NumberOf(in);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  switch (to) {
    case VT_R8:
      r.doubleValue = value;
      break;
    case VT_BOOL:
      // NaN compares unequal to 0 and would otherwise turn into true.
      if (std::isnan(value)) return DISP_E_TYPEMISMATCH;
      // True is stored as -1, all bits set, as automation's booleans are.
      r.intValue = value != 0.0 ? -1 : 0;
      break;
    case VT_I2:
    case VT_I4: {
      // Text such as "inf" or "nan" parses as a number and reaches this point; casting it to an
      // integer would be undefined.
      if (!std::isfinite(value)) return DISP_E_OVERFLOW;
      // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      const double rounded = std::nearbyint(value);  // half to even in the default rounding mode
      const double lo = to == VT_I2 ? -32768.0 : -2147483648.0;
      const double hi = to == VT_I2 ? 32767.0 : 2147483647.0;
      // Tested after rounding, so for VT_I2 32767.4 becomes 32767 and fits, while 32767.5 becomes
      // 32768 and overflows.
      if (rounded < lo || rounded > hi) return DISP_E_OVERFLOW;
      r.intValue = static_cast<std::int32_t>(rounded);
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  *out = std::move(r);
  return S_OK;
}

// Returns the first member whose name matches without regard to case, or null. The pointer refers
// into members and lasts only as long as that list is unchanged.
const DispMember* InterfaceInfo::FindName(std::string_view name) const {
  for (const DispMember& m : members)
    if (SameNameNoCase(m.name, name)) return &m;
  return nullptr;
}

const DispMember* InterfaceInfo::FindId(DISPID id) const {
  for (const DispMember& m : members)
    if (m.id == id) return &m;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Server module

// The module's class factory of one class. It lives as long as the module;
// while a client holds it, it counts as one lock so that the library stays.
class ComModule::Factory final : public IClassFactory {
 public:
  Factory(ComModule& module, const ClassEntry& entry) : m_module(module), m_entry(entry) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      AddRef();
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override {
    const std::uint32_t n = m_refs.Add();
    // Only the step from 0 to 1 locks the module, and only the step back to 0 unlocks it, however
    // many references there are in between. Release does not delete the factory: the module owns
    // it and may hand it out again.
    if (n == 1) m_module.Lock();
    return n;
  }
  std::uint32_t Release() override {
    const std::uint32_t n = m_refs.Drop();
    if (n == 0) m_module.Unlock();
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Building an object as part of an outer one is not supported.
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_entry.create ? m_entry.create(iid, object) : E_UNEXPECTED;
  }
  // Locks and unlocks go to the module's own count, so a client must pair them.
  HRESULT LockServer(bool lock) override {
    if (lock)
      m_module.Lock();
    else
      m_module.Unlock();
    return S_OK;
  }
  const CLSID& Clsid() const { return m_entry.clsid; }

 private:
  ComModule& m_module;
  // Refers to an element of the module's class list, so that list must not change once a factory
  // exists.
  const ClassEntry& m_entry;
  RefCount m_refs;
};

ComModule::ComModule(std::vector<ClassEntry> classes, const TypeLibInfo* typeLib)
    : m_classes(std::move(classes)), m_typeLib(typeLib) {}

ComModule::~ComModule() = default;

HRESULT ComModule::GetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Held for the search and the insertion together, so two threads asking for one class get the
  // same factory.
  std::lock_guard<std::mutex> lock(m_factoriesLock);
  for (const auto& f : m_factories)
    if (f->Clsid() == clsid) return f->QueryInterface(iid, object);
  for (const ClassEntry& entry : m_classes) {
    if (!(entry.clsid == clsid)) continue;
    // Factories are held by pointer, so those already given to clients stay in place when the
    // vector grows.
    m_factories.push_back(std::make_unique<Factory>(*this, entry));
    return m_factories.back()->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::RegisterServer(const std::string& modulePath, std::string* why) {
  return Registration(modulePath, true, why);
}

HRESULT ComModule::UnregisterServer(const std::string& modulePath, std::string* why) {
  return Registration(modulePath, false, why);
}

// Runs the class scripts in list order and then treats the type library, stopping at the first
// failure. Classes without a script are passed over, and a module without a type library is done
// after the scripts.
HRESULT ComModule::Registration(const std::string& modulePath, bool registering, std::string* why) {
  // Each script receives the library's path under the name MODULE.
  const std::vector<std::pair<std::string, std::string>> replacements = {{"MODULE", modulePath}};
  for (const ClassEntry& entry : m_classes) {
    if (entry.registryScript.empty()) continue;
    const HRESULT hr = RunRegistryScript(entry.registryScript, replacements, registering, why);
    if (Failed(hr)) return hr;
  }
  if (!m_typeLib) return S_OK;
  const HRESULT hr = registering ? RegisterTypeLib(*m_typeLib, modulePath) : UnregisterTypeLib(*m_typeLib);
  if (Failed(hr) && why) *why = "The type library could not be changed in the registry store.";
  return hr;
}

// ---------------------------------------------------------------------------
// Type library keys

namespace {
std::string VersionText(const TypeLibInfo& lib) {
  return std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

// Opens (creating when asked) a key below HKEY_CLASSES_ROOT.
long OpenClassesKey(std::string_view path, bool create, RegKey* key) {
  // An empty path names the classes root itself, so no separator is added.
  const std::string full = std::string(kClassesRoot) + (path.empty() ? "" : "\\") + std::string(path);
  return create ? RegCreateKey(HKEY_LOCAL_MACHINE, full, key) : RegOpenKey(HKEY_LOCAL_MACHINE, full, key);
}

long SetKeyText(std::string_view path, std::string_view name, std::string_view text) {
  RegKey key = kNoKey;
  long rc = OpenClassesKey(path, true, &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetString(key, name, text);
  // Closed whether or not the value could be written; rc still holds the result of the write.
  RegCloseKey(key);
  return rc;
}

// A tree that is already gone, or a missing root, counts as success, so unregistering twice does
// not fail.
long DeleteClassesTree(std::string_view path) {
  RegKey root = kNoKey;
  long rc = OpenClassesKey({}, false, &root);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegDeleteTree(root, path);
  RegCloseKey(root);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}
}  // namespace

HRESULT RegisterTypeLib(const TypeLibInfo& lib, const std::string& modulePath) {
  RegistryBatch batch;
  const std::string base = "TypeLib\\" + GuidText(lib.libid) + "\\" + VersionText(lib);
  const std::string folder = std::filesystem::path(modulePath).parent_path().string();
  char lcid[16];
  // The locale is written in hex without a prefix: 1033 becomes "409".
  std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(lib.lcid));
  long rc = SetKeyText(base, "", lib.help);
  // From here on each step runs only when those before it succeeded, so rc keeps the first error
  // and the commit below is not reached after a failure.
  if (rc == ERROR_SUCCESS) rc = SetKeyText(base + "\\" + lcid + "\\linux64", "", modulePath);
  if (rc == ERROR_SUCCESS) rc = SetKeyText(base + "\\FLAGS", "", "0");
  if (rc == ERROR_SUCCESS) rc = SetKeyText(base + "\\HELPDIR", "", folder);
  for (const InterfaceInfo* i : lib.interfaces) {
    const std::string key = "Interface\\" + GuidText(i->iid);
    if (rc == ERROR_SUCCESS) rc = SetKeyText(key, "", i->name);
    if (rc == ERROR_SUCCESS) rc = SetKeyText(key + "\\TypeLib", "", GuidText(lib.libid));
    if (rc == ERROR_SUCCESS) rc = SetKeyText(key + "\\TypeLib", "Version", VersionText(lib));
  }
  if (rc == ERROR_SUCCESS) rc = batch.Commit();
  return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnregisterTypeLib(const TypeLibInfo& lib) {
  RegistryBatch batch;
  const std::string libKey = "TypeLib\\" + GuidText(lib.libid);
  long rc = DeleteClassesTree(libKey + "\\" + VersionText(lib));
  // The library's own key goes with its last version.
  RegKey key = kNoKey;
  if (rc == ERROR_SUCCESS && OpenClassesKey(libKey, false, &key) == ERROR_SUCCESS) {
    std::string name;
    // No subkey at index 0 means that no other version is registered.
    const bool empty = RegEnumKey(key, 0, &name) == ERROR_NO_MORE_ITEMS;
    // Closed before the tree that holds it is deleted.
    RegCloseKey(key);
    if (empty) rc = DeleteClassesTree(libKey);
  }
  for (const InterfaceInfo* i : lib.interfaces)
    if (rc == ERROR_SUCCESS) rc = DeleteClassesTree("Interface\\" + GuidText(i->iid));
  if (rc == ERROR_SUCCESS) rc = batch.Commit();
  return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// ---------------------------------------------------------------------------
// Creation

bool ReadClassesText(const std::string& path, std::string_view name, std::string* text) {
  RegKey key = kNoKey;
  if (OpenClassesKey(path, false, &key) != ERROR_SUCCESS) return false;
  std::uint32_t type = 0, size = 0;
  // The first query passes no buffer and only learns type and size; values that are not text are
  // refused. REG_EXPAND_SZ text is returned without expanding its variables.
  bool ok = RegQueryValue(key, name, &type, nullptr, &size) == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
  if (ok) {
    std::string data(size, '\0');
    ok = RegQueryValue(key, name, &type, data.data(), &size) == ERROR_SUCCESS;
    // The second query may report another size, and the stored text can carry terminators, which
    // the next step strips so that comparisons and paths see only the characters.
    data.resize(size);
    while (!data.empty() && data.back() == '\0') data.pop_back();
    *text = std::move(data);
  }
  RegCloseKey(key);
  return ok;
}

namespace {

// Keeps a server library loaded while its entry exists. The canUnload pointer leads into that
// library, and null means it does not export the function.
struct LoadedServer {
  Module module;
  DllCanUnloadNowFn canUnload = nullptr;
};

std::mutex& ServersLock() {
  static std::mutex m;
  return m;
}
// Keyed by the canonical file path, so different spellings of one file share an entry. Reach it
// only while holding ServersLock.
std::map<std::string, LoadedServer>& Servers() {
  static std::map<std::string, LoadedServer> servers;
  return servers;
}

void Say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}
}  // namespace

HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  // A backslash would make the name reach into a deeper key than the program identifier's own.
  if (progId.empty() || progId.find('\\') != std::string_view::npos) return CO_E_CLASSSTRING;
  std::string text;
  if (!ReadClassesText(std::string(progId) + "\\CLSID", "", &text)) return REGDB_E_CLASSNOTREG;
  // A registered but malformed identifier gives CO_E_CLASSSTRING, which sets it apart from a
  // missing registration.
  return ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** object, std::string* why,
                       const std::string& trustedFolder) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::string registered;
  if (!ReadClassesText("CLSID\\" + GuidText(clsid) + "\\InprocServer32", "", &registered) || registered.empty()) {
    Say(why, "The class " + GuidText(clsid) + " is not registered.");
    return REGDB_E_CLASSNOTREG;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both this folder and the library's path are made canonical, so that links and ".." are
  // resolved before the two are compared.
  const fs::path folder = fs::canonical(trustedFolder.empty() ? ProgramFolder() : trustedFolder, ec);
  if (ec) {
    Say(why, "The program's folder cannot be found.");
    return E_UNEXPECTED;
  }
  const fs::path given(registered);
  // A relative path would depend on the current folder, so it is refused before it is resolved.
  if (!given.is_absolute()) {
    Say(why, "The class " + GuidText(clsid) + " names the library \"" + registered +
                 "\", which is not a full path; it is not loaded.");
    return E_ACCESSDENIED;
  }
  const fs::path file = fs::canonical(given, ec);
  if (ec) {
    Say(why, "The library " + registered + " of the class " + GuidText(clsid) + " was not found.");
    return CO_E_DLLNOTFOUND;
  }
  // Only a library of our own folder is loaded: a class key that anyone
  // could write must not make this process run code from elsewhere.
  const std::string name = file.filename().string();
  // The parent must be the folder itself: with /opt/app, /opt/app/x.so passes and
  // /opt/app/sub/x.so does not. The length test rejects a bare ".so" and keeps the subtraction
  // from going below zero.
  if (file.parent_path() != folder || name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) {
    Say(why, "The library " + registered + " of the class " + GuidText(clsid) + " lies outside the program's folder " +
                 folder.string() + "; it is not loaded.");
    return E_ACCESSDENIED;
  }
  DllGetClassObjectFn getClassObject = nullptr;
  {
    // Held across lookup, load and insertion, so a library is not loaded and entered twice by two
    // threads.
    std::lock_guard<std::mutex> lock(ServersLock());
    auto it = Servers().find(file.string());
    if (it == Servers().end()) {
      LoadedServer server;
      // The ending is cut off because Load adds ".so" again.
      server.module = Module::Load(folder.string(), name.substr(0, name.size() - 3));
      if (!server.module.loaded()) {
        Say(why, server.module.error());
        return CO_E_ERRORINDLL;
      }
      std::string error;
      // Checked before the server enters the map: on failure the local server goes out of scope
      // and its module is unloaded.
      if (!server.module.Function<DllGetClassObjectFn>("DllGetClassObject", &error)) {
        Say(why, error);
        return CO_E_ERRORINDLL;
      }
      // This function is optional; without it the library stays loaded.
      server.canUnload = server.module.Function<DllCanUnloadNowFn>("DllCanUnloadNow");
      it = Servers().emplace(file.string(), std::move(server)).first;
    }
    getClassObject = it->second.module.Function<DllGetClassObjectFn>("DllGetClassObject");
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (Failed(hr) || !factory) {
    Say(why, "The library " + file.string() + " does not serve the class " + GuidText(clsid) + ".");
    // A success code without a factory is turned into a failure, so callers do not take a null
    // object for a good one.
    return Failed(hr) ? hr : E_UNEXPECTED;
  }
  hr = factory->CreateInstance(nullptr, iid, object);
  // The factory is needed for this one call only and is released even when creation failed. From
  // then on the new object itself has to keep its library from agreeing to unload.
  factory->Release();
  if (Failed(hr)) Say(why, "The object of the class " + GuidText(clsid) + " could not be made.");
  return hr;
}

// Resolves the program identifier to a class and continues with CreateInstance, so the same folder
// rule applies.
HRESULT CreateInstanceByProgId(std::string_view progId, const IID& iid, void** object, std::string* why,
                               const std::string& trustedFolder) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CLSID clsid;
  const HRESULT hr = ClsidFromProgId(progId, &clsid);
  if (Failed(hr)) {
    // One message serves a missing and a malformed registration; the returned code tells them
    // apart.
    Say(why, "\"" + std::string(progId) + "\" is not registered.");
    return hr;
  }
  return CreateInstance(clsid, iid, object, why, trustedFolder);
}

// Asks each library in turn and drops those that answer exactly S_OK. Erasing an entry destroys
// its Module, which closes the library, so function pointers taken from it are dead afterwards.
// The lock is held while the libraries answer, so their answer must not call back into code here
// that takes it.
void FreeUnusedLibraries() {
  std::lock_guard<std::mutex> lock(ServersLock());
  for (auto it = Servers().begin(); it != Servers().end();) {
    if (it->second.canUnload && it->second.canUnload() == S_OK)
      it = Servers().erase(it);
    else
      ++it;
  }
}

// Counts the libraries still in the map, including those that would now agree to be unloaded.
std::size_t LoadedServerCount() {
  std::lock_guard<std::mutex> lock(ServersLock());
  return Servers().size();
}

}  // namespace zylar::platform
