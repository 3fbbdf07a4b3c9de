#pragma once

// Out of memory on demand, for tests of what the engine does when an
// allocation fails: the program's operator new and delete are replaced by
// ones over malloc and free that fail while a rule says so. Include this in
// exactly one source file of a test program (it defines the replacements).
// The aligned forms are left to the library.

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace zylar::testing {

// Which allocations fail: a rule gets the size and whether the caller asked
// for the nothrow form, and returns true to fail it.
using AllocationRule = bool (*)(std::size_t size, bool nothrow);

inline std::atomic<AllocationRule>& CurrentAllocationRule() {
  static std::atomic<AllocationRule> rule{nullptr};
  return rule;
}

inline std::thread::id& MainThreadId() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}

// Arms `rule` for the life of the object.
class FailAllocations {
 public:
  explicit FailAllocations(AllocationRule rule) {
    MainThreadId();
    CurrentAllocationRule().store(rule);
  }
  ~FailAllocations() { CurrentAllocationRule().store(nullptr); }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

// Rules.
inline bool OffTheMainThread(std::size_t, bool) { return std::this_thread::get_id() != MainThreadId(); }
inline bool Everywhere(std::size_t, bool) { return true; }

namespace detail {

inline void* Allocate(std::size_t size, bool nothrow) {
  const AllocationRule rule = CurrentAllocationRule().load();
  if (rule && rule(size, nothrow)) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  if (nothrow) return nullptr;
  throw std::bad_alloc();
}

}  // namespace detail
}  // namespace zylar::testing

void* operator new(std::size_t size) { return zylar::testing::detail::Allocate(size, false); }
void* operator new[](std::size_t size) { return zylar::testing::detail::Allocate(size, false); }
// The nothrow forms never throw: Allocate returns null for them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return zylar::testing::detail::Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return zylar::testing::detail::Allocate(size, true);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
