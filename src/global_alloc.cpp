// Replaces the standard global operator new and delete, every form of them, so that each
// heap allocation of the C++ code goes through kivo::alloc_cap (and is counted and capped
// when the spreadsheet worker turns the cap on). Linked into the executable only.
#include <malloc.h>

#include <cstddef>
#include <new>

#include "base/alloc_cap.hpp"

namespace {

namespace cap = kivo::alloc_cap;

// Plain new asks for alignment 1: malloc already aligns to 16 bytes, which covers
// __STDCPP_DEFAULT_NEW_ALIGNMENT__, and the plain path keeps the fast malloc route.
constexpr std::size_t kPlain = 1;

void* checked(std::size_t size, std::size_t align) {
  void* p = cap::allocate(size, align);
  if (!p) cap::out_of_memory(size);
  return p;
}

// Unsized deletes do not know the size; the usable size is the closest the C library
// can tell, and is only needed while counting.
void release_unsized(void* p, std::size_t align) noexcept {
  if (!p) return;
  cap::deallocate(p, cap::ON ? malloc_usable_size(p) : 0, align);
}

}  // namespace

void* operator new(std::size_t size) { return checked(size, kPlain); }
void* operator new[](std::size_t size) { return checked(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return cap::allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return cap::allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t align) { return checked(size, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return checked(size, static_cast<std::size_t>(align)); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return cap::allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return cap::allocate(size, static_cast<std::size_t>(align));
}

void operator delete(void* p) noexcept { release_unsized(p, kPlain); }
void operator delete[](void* p) noexcept { release_unsized(p, kPlain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release_unsized(p, kPlain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release_unsized(p, kPlain); }
void operator delete(void* p, std::size_t size) noexcept { cap::deallocate(p, size, kPlain); }
void operator delete[](void* p, std::size_t size) noexcept { cap::deallocate(p, size, kPlain); }
void operator delete(void* p, std::align_val_t align) noexcept { release_unsized(p, static_cast<std::size_t>(align)); }
void operator delete[](void* p, std::align_val_t align) noexcept { release_unsized(p, static_cast<std::size_t>(align)); }
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  release_unsized(p, static_cast<std::size_t>(align));
}
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  release_unsized(p, static_cast<std::size_t>(align));
}
void operator delete(void* p, std::size_t size, std::align_val_t align) noexcept {
  cap::deallocate(p, size, static_cast<std::size_t>(align));
}
void operator delete[](void* p, std::size_t size, std::align_val_t align) noexcept {
  cap::deallocate(p, size, static_cast<std::size_t>(align));
}
