#pragma once

// The in-process object layer: result codes, the per-thread error object, a
// small variant and a two-dimensional safe array. Objects report a failure by
// setting the thread's error object (source and description) and returning
// DISP_E_EXCEPTION; the caller takes the error object from the same thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"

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

}  // namespace zylar::platform
