/*
 * Allocates through the C library and, once accounting is on, books each request in one atomic
 * counter before the memory is asked for. A request that would pass the limit gets null without
 * reaching the C library, and a booking whose allocation then fails is taken back. The sized calls
 * count the size the caller names; the block calls top that up to the block's usable size, so the
 * two families must not be mixed on one block. With accounting off, the counter is left alone.
 */
#include "base/alloc_cap.hpp"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kivo::alloc_cap {

// Constant-initialised, so they are valid before any static constructor allocates.
alignas(128) constinit bool ON = false;
alignas(128) constinit std::atomic<std::int64_t> LIVE{0};
alignas(128) constinit std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max();

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Addition overflows only when both operands have the same sign, so the sign of b tells which end
// to stick to.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

// The result is never negative, so callers can negate it without overflow.
std::int64_t clamp_size(std::size_t n) {
  return n > static_cast<std::size_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
}

// Adds `delta` (>= 0) when the saturated sum stays within LIMIT. Check and add are one
// compare-and-swap, so a refused request never changes LIVE, not even transiently.
bool reserve(std::int64_t delta) {
  // A failed exchange reloads before with the current count, so the next pass checks the limit
  // against fresh numbers.
  std::int64_t before = LIVE.load(std::memory_order_seq_cst);
  for (;;) {
    std::int64_t sum = saturating_add(before, delta);
    if (sum > LIMIT) return false;
    if (LIVE.compare_exchange_weak(before, sum, std::memory_order_seq_cst)) return true;
  }
}

// Adds any signed amount with saturation and no limit (releases and give-backs).
void adjust(std::int64_t delta) {
  std::int64_t before = LIVE.load(std::memory_order_seq_cst);
  while (!LIVE.compare_exchange_weak(before, saturating_add(before, delta), std::memory_order_seq_cst)) {
  }
}

void* aligned_block(std::size_t size, std::size_t align) {
  void* p = nullptr;
  // posix_memalign accepts no alignment below the size of a pointer, hence the floor of 8.
  if (::posix_memalign(&p, align < 8 ? 8 : align, size) != 0) return nullptr;
  return p;
}

void* raw_allocate(std::size_t size, std::size_t align, bool zeroed) {
  if (is_plain(size, align)) return zeroed ? std::calloc(1, size) : std::malloc(size);
  void* p = aligned_block(size, align);
  if (p && zeroed) std::memset(p, 0, size);
  return p;
}

void* raw_reallocate(void* block, std::size_t old_size, std::size_t align, std::size_t new_size) {
  // A size of zero is never plain, as align is at least 1, so realloc is never called with zero,
  // which in glibc would free the block and return null.
  if (is_plain(new_size, align)) return std::realloc(block, new_size);
  void* p = aligned_block(new_size, align);
  if (!p) return nullptr;
  // Copies only what both blocks can hold. The old block is freed after the copy, so a failed
  // allocation above leaves it intact.
  std::memcpy(p, block, old_size < new_size ? old_size : new_size);
  std::free(block);
  return p;
}

void* counted_allocate(std::size_t size, std::size_t align, bool zeroed) {
  if (!ON) return raw_allocate(size, align, zeroed);
  std::int64_t n = clamp_size(size);
  if (!reserve(n)) return nullptr;
  void* p = raw_allocate(size, align, zeroed);
  if (!p) adjust(-n);
  return p;
}

}  // namespace

void* allocate(std::size_t size, std::size_t align) noexcept { return counted_allocate(size, align, false); }

void* allocate_zeroed(std::size_t size, std::size_t align) noexcept { return counted_allocate(size, align, true); }

void deallocate(void* block, std::size_t size, std::size_t align) noexcept {
  if (!block) return;
  if (ON) adjust(-clamp_size(size));
  std::free(block);
}

void* reallocate(void* block, std::size_t old_size, std::size_t align, std::size_t new_size) noexcept {
  if (!ON) return raw_reallocate(block, old_size, align, new_size);
  // Only the difference is booked: growing from 100 to 260 bytes reserves 160, since the first 100
  // are already counted.
  if (new_size > old_size) {
    std::int64_t grow = clamp_size(new_size - old_size);
    if (!reserve(grow)) return nullptr;
    void* p = raw_reallocate(block, old_size, align, new_size);
    if (!p) adjust(-grow);
    return p;
  }
  // Shrinking is never refused, even above the limit: it only gives memory back.
  std::int64_t shrink = clamp_size(old_size - new_size);
  adjust(-shrink);
  void* p = raw_reallocate(block, old_size, align, new_size);
  if (!p) adjust(shrink);
  return p;
}

void* allocate_block(std::size_t size, std::size_t align) noexcept {
  void* p = counted_allocate(size, align, false);
  // If 20 bytes are asked for and the C library reports 24 usable, 20 were reserved and 4 are
  // added here; deallocate_block later subtracts the same 24.
  if (p && ON) adjust(clamp_size(::malloc_usable_size(p) - size));
  return p;
}

void deallocate_block(void* block) noexcept {
  if (!block) return;
  if (ON) adjust(-clamp_size(::malloc_usable_size(block)));
  std::free(block);
}

void* reallocate_block(void* block, std::size_t align, std::size_t new_size) noexcept {
  if (!block) return allocate_block(new_size, align);
  std::size_t old_size = ::malloc_usable_size(block);
  void* p = reallocate(block, old_size, align, new_size);
  // Together with the booking in reallocate, the count moves by new usable size minus old. Going
  // from 24 usable to a request of 100 that yields 104 adds 76, then 4, which is 80.
  if (p && ON) adjust(clamp_size(::malloc_usable_size(p) - new_size));
  return p;
}

// _exit may be called from a signal handler; it runs no exit handlers and flushes no streams.
void quiet_abort(int) noexcept { ::_exit(4); }

void switch_on(std::int64_t limit) noexcept {
  LIMIT = limit;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = quiet_abort;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
  ON = true;
}

void out_of_memory(std::size_t size) noexcept {
  // Formatted by hand into a stack buffer: the heap is exactly what just failed.
  char digits[24];
  // Digits come out lowest first and are copied backwards below: 1024 is stored as 4, 2, 0, 1. The
  // do-while gives zero its one digit.
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size > 0);
  // The longest line is 21 characters of text, 20 digits and 14 more characters, 55 in all.
  char line[96];
  std::size_t len = 0;
  auto put = [&](const char* text) {
    while (*text) line[len++] = *text++;
  };
  put("memory allocation of ");
  while (n > 0) line[len++] = digits[--n];
  put(" bytes failed\n");
  const char* p = line;
  while (len > 0) {
    // write may take only part of the line, so the loop goes on from where it stopped. Errors
    // other than an interruption end the output, and the abort still follows.
    ssize_t w = ::write(STDERR_FILENO, p, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += w;
    len -= static_cast<std::size_t>(w);
  }
  std::abort();
}

}  // namespace kivo::alloc_cap
