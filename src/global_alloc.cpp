// Replaces the standard global operator new and delete, every form of them, so that each
// heap allocation of the C++ code goes through kivo::alloc_cap (and is counted and capped
// when the spreadsheet worker turns the cap on). Linked into the executable only.
#include <cstddef>
#include <new>

#include "base/alloc_cap.hpp"

namespace {

namespace cap = kivo::alloc_cap;

// Plain new asks for alignment 1: malloc already aligns to 16 bytes, which covers
// __STDCPP_DEFAULT_NEW_ALIGNMENT__, and the plain path keeps the fast malloc route.
constexpr std::size_t kPlain = 1;

// A null answer from the allocator is fatal whichever form of new asked: the nothrow forms
// end the process the same way, so a request past the worker's cap always ends it with the
// one out-of-memory line and status 4 rather than leaving a caller to carry on without it.
void* checked(std::size_t size, std::size_t align) noexcept {
  void* p = cap::allocate_block(size, align);
  if (!p) cap::out_of_memory(size);
  return p;
}

// Every delete, sized or not, gives back what the block's allocation counted: an unsized
// delete cannot know the size that was asked for, so both ends count the block's usable
// size, and a sized delete does the same so that the two kinds never disagree.
void release(void* p) noexcept { cap::deallocate_block(p); }

}  // namespace

void* operator new(std::size_t size) { return checked(size, kPlain); }
void* operator new[](std::size_t size) { return checked(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return checked(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return checked(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t align) { return checked(size, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return checked(size, static_cast<std::size_t>(align)); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return checked(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return checked(size, static_cast<std::size_t>(align));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
