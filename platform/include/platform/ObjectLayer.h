#pragma once

// The in-process object layer: what stands in for the component object
// model on this platform.
//
// - Result codes (HRESULT) with the Windows numbers.
// - The per-thread error object: an object reports a failure by setting it
//   (source and description) and returning DISP_E_EXCEPTION; the caller takes
//   it on the same thread.
// - A small variant and a two-dimensional safe array.
// - Interfaces by IID with reference counts (IUnknown, IClassFactory,
//   IDispatch, ISupportErrorInfo) and ComPtr, the owning smart pointer.
// - Dispatch by id and by name from one member table (DispatchTable), which is
//   also the interface's type information.
// - The server module of a library (ComModule): its class table, atomic object
//   and lock counts, class-factory lookup, and registration by registry script.
// - Registry scripts (RunRegistryScript) in the usual text form:
//     HKCR { NoRemove CLSID { ForceRemove {guid} = s 'Name' {
//       InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' } } } }
//   HKEY_CLASSES_ROOT (HKCR) is HKEY_LOCAL_MACHINE\Software\Classes of the
//   registry store.
// - Creation by CLSID or ProgID (CreateInstance, CreateInstanceByProgId): the
//   class key's InprocServer32 names the library, which is loaded only when it
//   lies in the trusted folder (the program's own, unless the caller names
//   another), asked for its class factory through DllGetClassObject and kept
//   loaded until FreeUnusedLibraries finds DllCanUnloadNow answering S_OK.
//
// A server library exports, as plain extern "C" names (the function types
// DllGetClassObjectFn, DllCanUnloadNowFn, DllRegisterServerFn below):
//   HRESULT DllGetClassObject(const CLSID*, const IID*, void**);
//   HRESULT DllCanUnloadNow();
//   HRESULT DllRegisterServer();
//   HRESULT DllUnregisterServer();
// A server of ours keeps one ComModule with a ClassEntry per class (CLSID,
// creator, registry script), forwards the four exports to it, passes its own
// path (ModulePathOf) as %MODULE% and exports nothing else (a linker version
// script). Its objects derive from the interfaces below, count references
// with RefCount, call the module's Lock/Unlock in constructor and destructor,
// and serve IDispatch from a DispatchTable. A whole small server is the
// object layer's test server (platform/tests/testserver.cpp); the camera
// driver (ascom-driver/) is the real one.
//
// Threads: reference counts and the module's counts are atomic; the class
// table and the table of loaded servers are guarded. An object's own calls
// arrive on the thread that made it unless its class says otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <array>
#include <tuple>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Export.h"
#include "platform/Registry.h"

namespace zylar::platform {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
// A registry call's Win32 error as a result code.
inline constexpr HRESULT HResultFromWin32(long error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }

// The thread's error object. Setting replaces it; Take hands it over and
// clears it (false when there is none).
struct ErrorInfo {
  std::string source;
  std::string description;
};
ZYLAR_PLATFORM_API void SetErrorInfo(ErrorInfo info);
ZYLAR_PLATFORM_API bool TakeErrorInfo(ErrorInfo* info);
ZYLAR_PLATFORM_API void ClearErrorInfo();
// The description of the thread's error object without taking it, or empty:
// the text the framework's error box shows.
ZYLAR_PLATFORM_API std::string ErrorDescription();

// Variant types (the automation numbers).
enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_ARRAY = 0x2000,
};

class SafeArray2D;

// A value of one of the types above; an array is shared, read-only once made.
struct Variant {
  VarType type = VT_EMPTY;
  std::int32_t intValue = 0;  // VT_I2, VT_I4, VT_BOOL (0 or -1)
  double doubleValue = 0.0;   // VT_R8
  std::string text;           // VT_BSTR
  std::shared_ptr<const SafeArray2D> array;  // VT_ARRAY | element type

  static Variant Int32(std::int32_t v) {
    Variant r;
    r.type = VT_I4;
    r.intValue = v;
    return r;
  }
};

// A two-dimensional array with both lower bounds 0; element (x, y) is at
// x + y * width. Elements are 32-bit integers (VT_I4) or variants (VT_VARIANT).
class SafeArray2D {
 public:
  // Null when the elements cannot be allocated.
  static std::shared_ptr<SafeArray2D> Create(VarType element, std::size_t width, std::size_t height);

  VarType ElementType() const { return m_element; }
  std::size_t Width() const { return m_width; }
  std::size_t Height() const { return m_height; }
  std::int32_t* Ints() { return m_ints.data(); }
  const std::int32_t* Ints() const { return m_ints.data(); }
  Variant* Variants() { return m_variants.data(); }
  const Variant* Variants() const { return m_variants.data(); }
  // The element as a 32-bit integer, whichever the element type.
  std::int32_t IntAt(std::size_t x, std::size_t y) const {
    const std::size_t i = x + y * m_width;
    return m_element == VT_I4 ? m_ints[i] : m_variants[i].intValue;
  }

 private:
  VarType m_element = VT_I4;
  std::size_t m_width = 0, m_height = 0;
  std::vector<std::int32_t> m_ints;
  std::vector<Variant> m_variants;
};

inline std::shared_ptr<SafeArray2D> SafeArray2D::Create(VarType element, std::size_t width, std::size_t height) {
  if (element != VT_I4 && element != VT_VARIANT) return nullptr;
  if (height != 0 && width > SIZE_MAX / sizeof(Variant) / height) return nullptr;
  try {
    auto a = std::make_shared<SafeArray2D>();
    a->m_element = element;
    a->m_width = width;
    a->m_height = height;
    if (element == VT_I4)
      a->m_ints.assign(width * height, 0);
    else
      a->m_variants.assign(width * height, Variant::Int32(0));
    return a;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Identifiers

struct GUID {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::uint8_t data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

// "{8045B417-0588-4B74-8D60-A8D1C4CA90CE}": braces required, hex digits of
// either case. False (and *guid untouched) for anything else.
ZYLAR_PLATFORM_API bool ParseGuid(std::string_view text, GUID* guid);
// The braced upper-case form above.
ZYLAR_PLATFORM_API std::string GuidText(const GUID& guid);

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// ---------------------------------------------------------------------------
// Interfaces

class IUnknown {
 public:
  // *object receives the interface iid of this object with a reference the
  // caller releases, or null with E_NOINTERFACE (E_POINTER without object).
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  // The new count (for diagnostics only). The last Release frees the object.
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // A new object of the factory's class, answered as iid; outer must be null
  // (CLASS_E_NOAGGREGATION otherwise).
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  // Keeps the server library loaded while locked (counted).
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  // S_OK when the members of interface iid report failures through the
  // thread's error object, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// The counted reference every object of ours keeps.
class RefCount {
 public:
  std::uint32_t Add() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count after the release; 0 means the caller frees the object.
  std::uint32_t Drop() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  std::uint32_t Count() const { return m_count.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> m_count{0};
};

// Owns one reference to an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes a reference of its own.
  explicit ComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over a reference the caller holds (e.g. from QueryInterface).
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.m_p = p;
    return r;
  }
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For the out parameter of QueryInterface and creation: releases what is
  // held and hands out the slot.
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&m_p);
  }

 private:
  T* m_p = nullptr;
};

// ---------------------------------------------------------------------------
// Dispatch

using DISPID = std::int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// Converts a variant as automation does: between the numbers and booleans
// (to an integer rounded half to even; out of range DISP_E_OVERFLOW), from
// text in the C locale ("True"/"False" for booleans), to text, empty to 0
// or "", anything to VT_VARIANT unchanged. Arrays convert only to their own
// type. DISP_E_TYPEMISMATCH otherwise.
ZYLAR_PLATFORM_API HRESULT ChangeType(const Variant& in, VarType to, Variant* out);

struct DispParam {
  std::string name;
  VarType type = VT_EMPTY;
};

// One member of a dispatch interface as its type information describes it.
struct DispMember {
  std::string name;
  DISPID id = 0;
  std::uint16_t kinds = 0;      // the DISPATCH_ flags it answers
  VarType type = VT_EMPTY;      // a property's type; VT_EMPTY for a method
  std::vector<DispParam> params;  // a method's parameters in order
  // "property Name" or "method Name".
  std::string Help() const { return (kinds & DISPATCH_METHOD ? "method " : "property ") + name; }
};

// An interface's type information: its members in vtable order.
struct InterfaceInfo {
  std::string name;
  IID iid;
  std::string help;
  bool dual = true;
  std::vector<DispMember> members;
  // Names compare without regard to ASCII case, as automation clients expect.
  ZYLAR_PLATFORM_API const DispMember* FindName(std::string_view name) const;
  ZYLAR_PLATFORM_API const DispMember* FindId(DISPID id) const;
};

struct CoclassInfo {
  std::string name;
  CLSID clsid;
  std::string help;
  const InterfaceInfo* defaultInterface = nullptr;
};

// A type library: what registration writes under TypeLib and Interface.
struct TypeLibInfo {
  std::string name;
  GUID libid;
  std::uint16_t major = 1, minor = 0;
  std::uint32_t lcid = 0;
  std::string help;
  std::vector<const CoclassInfo*> coclasses;
  std::vector<const InterfaceInfo*> interfaces;
};

class IDispatch : public IUnknown {
 public:
  // 1 when the object describes itself through GetTypeInfo, else 0.
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
  // Index 0: the interface's description (owned by the object's class).
  virtual HRESULT GetTypeInfo(std::uint32_t index, const InterfaceInfo** info) = 0;
  // names[0] a member, the rest its parameters; DISPID_UNKNOWN and
  // DISP_E_UNKNOWNNAME for any name not known.
  virtual HRESULT GetIDsOfNames(const std::string* names, std::uint32_t count, DISPID* ids) = 0;
  // Calls member id as flags says. args are in the member's parameter order
  // (first parameter first); a property put takes args[0]. result (may be
  // null) receives a getter's value. DISP_E_MEMBERNOTFOUND for an unknown id
  // or a kind the member lacks, DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH;
  // otherwise the member's own result.
  virtual HRESULT Invoke(DISPID id, std::uint16_t flags, std::span<const Variant> args, Variant* result) = 0;

 protected:
  ~IDispatch() = default;
};

// The automation type of a member's C++ type.
template <typename V> struct VarTypeOf;
template <> struct VarTypeOf<std::int16_t> { static constexpr VarType value = VT_I2; };
template <> struct VarTypeOf<std::int32_t> { static constexpr VarType value = VT_I4; };
template <> struct VarTypeOf<double> { static constexpr VarType value = VT_R8; };
template <> struct VarTypeOf<bool> { static constexpr VarType value = VT_BOOL; };
template <> struct VarTypeOf<std::string> { static constexpr VarType value = VT_BSTR; };
template <> struct VarTypeOf<Variant> { static constexpr VarType value = VT_VARIANT; };

template <typename V>
Variant ToVariant(const V& v) {
  if constexpr (std::is_same_v<V, Variant>) {
    return v;
  } else {
    Variant r;
    r.type = VarTypeOf<V>::value;
    if constexpr (std::is_same_v<V, bool>) r.intValue = v ? -1 : 0;
    else if constexpr (std::is_same_v<V, double>) r.doubleValue = v;
    else if constexpr (std::is_same_v<V, std::string>) r.text = v;
    else r.intValue = v;
    return r;
  }
}

template <typename V>
HRESULT FromVariant(const Variant& in, V* out) {
  Variant c;
  const HRESULT hr = ChangeType(in, VarTypeOf<V>::value, &c);
  if (Failed(hr)) return hr;
  if constexpr (std::is_same_v<V, Variant>) *out = std::move(c);
  else if constexpr (std::is_same_v<V, bool>) *out = c.intValue != 0;
  else if constexpr (std::is_same_v<V, double>) *out = c.doubleValue;
  else if constexpr (std::is_same_v<V, std::string>) *out = std::move(c.text);
  else *out = static_cast<V>(c.intValue);
  return S_OK;
}

// One member table for a class T: names, kinds, types and dispatch ids with
// the calls bound to T's members. Its Info() is the interface's type
// information; Invoke and GetIDsOfNames serve T's IDispatch.
//
//   DispatchTable<Cam> table("ICamera", IID_ICamera, "ICamera Interface");
//   table.Property(0x65, "BinX", &Cam::get_BinX, &Cam::put_BinX)
//        .Method(0x194, "StartExposure", &Cam::StartExposure, {"Duration", "Light"});
template <typename T>
class DispatchTable {
 public:
  DispatchTable(std::string name, const IID& iid, std::string help) {
    m_info.name = std::move(name);
    m_info.iid = iid;
    m_info.help = std::move(help);
  }

  template <typename V>
  DispatchTable& Property(DISPID id, std::string name, HRESULT (T::*get)(V*), HRESULT (T::*put)(V) = nullptr) {
    Entry e;
    e.get = [get](T& o, Variant* r) {
      V v{};
      const HRESULT hr = (o.*get)(&v);
      if (Succeeded(hr) && r) *r = ToVariant(v);
      return hr;
    };
    if (put) {
      e.put = [put](T& o, const Variant& in) {
        V v{};
        const HRESULT hr = FromVariant(in, &v);
        return Failed(hr) ? hr : (o.*put)(v);
      };
    }
    Add(DispMember{std::move(name), id,
                   static_cast<std::uint16_t>(DISPATCH_PROPERTYGET | (put ? DISPATCH_PROPERTYPUT : 0)),
                   VarTypeOf<V>::value, {}},
        std::move(e));
    return *this;
  }

  template <typename... A>
  DispatchTable& Method(DISPID id, std::string name, HRESULT (T::*m)(A...),
                        std::array<const char*, sizeof...(A)> paramNames = {}) {
    DispMember d{std::move(name), id, DISPATCH_METHOD, VT_EMPTY, {}};
    constexpr VarType types[sizeof...(A) + 1] = {VarTypeOf<std::decay_t<A>>::value..., VT_EMPTY};
    for (std::size_t i = 0; i < sizeof...(A); ++i) d.params.push_back({paramNames[i], types[i]});
    Entry e;
    e.call = [m](T& o, std::span<const Variant> args) {
      return CallWith(o, m, args, std::index_sequence_for<A...>{});
    };
    Add(std::move(d), std::move(e));
    return *this;
  }

  const InterfaceInfo& Info() const { return m_info; }

  HRESULT GetIDsOfNames(const std::string* names, std::uint32_t count, DISPID* ids) const {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    const DispMember* member = m_info.FindName(names[0]);
    ids[0] = member ? member->id : DISPID_UNKNOWN;
    bool all = member != nullptr;
    for (std::uint32_t i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (std::size_t p = 0; member && p < member->params.size(); ++p)
        if (SameName(member->params[p].name, names[i])) ids[i] = static_cast<DISPID>(p);
      all = all && ids[i] != DISPID_UNKNOWN;
    }
    return all ? S_OK : DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(T& object, DISPID id, std::uint16_t flags, std::span<const Variant> args, Variant* result) const {
    const DispMember* member = m_info.FindId(id);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    const Entry& e = m_entries[static_cast<std::size_t>(member - m_info.members.data())];
    if ((flags & DISPATCH_METHOD) && e.call) {
      if (args.size() != member->params.size()) return DISP_E_BADPARAMCOUNT;
      return e.call(object, args);
    }
    if ((flags & DISPATCH_PROPERTYGET) && e.get) {
      if (!args.empty()) return DISP_E_BADPARAMCOUNT;
      Variant ignored;
      return e.get(object, result ? result : &ignored);
    }
    if ((flags & DISPATCH_PROPERTYPUT) && e.put) {
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      return e.put(object, args[0]);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  struct Entry {
    std::function<HRESULT(T&, Variant*)> get;
    std::function<HRESULT(T&, const Variant&)> put;
    std::function<HRESULT(T&, std::span<const Variant>)> call;
  };

  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (l(a[i]) != l(b[i])) return false;
    }
    return true;
  }

  template <typename... A, std::size_t... I>
  static HRESULT CallWith(T& o, HRESULT (T::*m)(A...), std::span<const Variant> args, std::index_sequence<I...>) {
    (void)args;  // a method without parameters reads none
    std::tuple<std::decay_t<A>...> values;
    HRESULT hr = S_OK;
    ((hr = Succeeded(hr) ? FromVariant(args[I], &std::get<I>(values)) : hr), ...);
    if (Failed(hr)) return hr;
    return (o.*m)(std::get<I>(values)...);
  }

  void Add(DispMember member, Entry entry) {
    m_info.members.push_back(std::move(member));
    m_entries.push_back(std::move(entry));
  }

  InterfaceInfo m_info;
  std::vector<Entry> m_entries;
};

// ---------------------------------------------------------------------------
// Server module and registration

// Runs a registry script: registering (keys made, ForceRemove keys deleted
// first and made again) or unregistering (every key not marked NoRemove
// deleted with all below it; NoRemove keys are only walked). %NAME% in names
// and values is replaced from `replacements` ("%%" is one '%'); a name not
// given is an error. The inserted text is taken as it is, never parsed, so a
// path cannot change the script. The whole script is parsed before anything
// is written; E_INVALIDARG with *why for a malformed one, a registry failure
// as HResultFromWin32.
ZYLAR_PLATFORM_API HRESULT RunRegistryScript(std::string_view script,
                                             const std::vector<std::pair<std::string, std::string>>& replacements,
                                             bool registering, std::string* why = nullptr);

// Writes (or removes) the type library's keys: TypeLib\{LIBID}\<major.minor>
// with the help string, its "0\linux64" path, FLAGS and HELPDIR; and
// Interface\{IID} of each interface, naming the library. Removal keeps
// TypeLib\{LIBID} while other versions remain.
ZYLAR_PLATFORM_API HRESULT RegisterTypeLib(const TypeLibInfo& lib, const std::string& modulePath);
ZYLAR_PLATFORM_API HRESULT UnregisterTypeLib(const TypeLibInfo& lib);

// The key path below HKEY_LOCAL_MACHINE that stands for HKEY_CLASSES_ROOT.
inline constexpr char kClassesRoot[] = "Software\\Classes";
// The text value `name` ("" the default) of key `path` below
// HKEY_CLASSES_ROOT; false when the key or a text value is missing.
ZYLAR_PLATFORM_API bool ReadClassesText(const std::string& path, std::string_view name, std::string* text);

struct ClassEntry {
  CLSID clsid;
  // A new object answered as iid (the caller gets the one reference).
  HRESULT (*create)(const IID& iid, void** object) = nullptr;
  // The class's registry script (%MODULE% is the library's path); may be empty.
  std::string_view registryScript;
};

// A server library's module: its classes, the count of live objects and
// locks (atomic), the class factories (made on first ask, under a lock).
class ZYLAR_PLATFORM_API ComModule {
 public:
  explicit ComModule(std::vector<ClassEntry> classes, const TypeLibInfo* typeLib = nullptr);
  ~ComModule();
  ComModule(const ComModule&) = delete;
  ComModule& operator=(const ComModule&) = delete;

  // Every live object and every server lock counts one; objects call Lock in
  // their constructor and Unlock in their destructor.
  long Lock() { return m_locks.fetch_add(1) + 1; }
  long Unlock() { return m_locks.fetch_sub(1) - 1; }
  long LockCount() const { return m_locks.load(); }

  // DllGetClassObject: the class factory of clsid as iid;
  // CLASS_E_CLASSNOTAVAILABLE for a class the module does not serve.
  HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object);
  // DllCanUnloadNow: S_OK when nothing counts, else S_FALSE.
  HRESULT CanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }
  // DllRegisterServer / DllUnregisterServer: every class's script with
  // %MODULE% = modulePath, then the type library. The first failure is
  // returned; *why (when given) says what failed.
  HRESULT RegisterServer(const std::string& modulePath, std::string* why = nullptr);
  HRESULT UnregisterServer(const std::string& modulePath, std::string* why = nullptr);

 private:
  class Factory;
  HRESULT Registration(const std::string& modulePath, bool registering, std::string* why);
  std::vector<ClassEntry> m_classes;
  const TypeLibInfo* m_typeLib;
  std::atomic<long> m_locks{0};
  std::mutex m_factoriesLock;
  std::vector<std::unique_ptr<Factory>> m_factories;
};

// The exports of a server library, as their function types.
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// ---------------------------------------------------------------------------
// Creation

// HKCR\<progId>\CLSID. REGDB_E_CLASSNOTREG when the ProgID is not registered,
// CO_E_CLASSSTRING when its CLSID text is not one.
ZYLAR_PLATFORM_API HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid);

// A new object of class clsid as iid, from the library its class key names
// under InprocServer32. That library must be a file "<name>.so" in
// trustedFolder (the running program's folder when empty), symbolic links
// resolved; one elsewhere is refused with E_ACCESSDENIED and never loaded.
// REGDB_E_CLASSNOTREG (no class key or server), CO_E_DLLNOTFOUND (no such
// file), CO_E_ERRORINDLL (not loadable, or no DllGetClassObject), or the
// factory's own result. *why (when given) gets a sentence on failure.
ZYLAR_PLATFORM_API HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** object,
                                          std::string* why = nullptr, const std::string& trustedFolder = {});
// The same through ClsidFromProgId.
ZYLAR_PLATFORM_API HRESULT CreateInstanceByProgId(std::string_view progId, const IID& iid, void** object,
                                                  std::string* why = nullptr,
                                                  const std::string& trustedFolder = {});
// Unloads every server library loaded by CreateInstance whose
// DllCanUnloadNow answers S_OK.
ZYLAR_PLATFORM_API void FreeUnusedLibraries();
// How many server libraries CreateInstance holds loaded now.
ZYLAR_PLATFORM_API std::size_t LoadedServerCount();

}  // namespace zylar::platform
