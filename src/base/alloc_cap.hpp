#pragma once
// The process-wide allocator behind every operator new of the executable. Normally a thin
// layer over the C library; in the spreadsheet worker it also counts live bytes and
// refuses any request that would take the count past a limit, so that a workbook that
// needs too much memory ends the worker quietly instead of exhausting the machine.
//
// Nothing in this header or its implementation may allocate: it runs inside operator new.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kivo::alloc_cap {

// Each value sits in its own 128-byte block, so the constantly written counter never
// shares a cache line with the two values every allocation reads.
alignas(128) extern bool ON;
alignas(128) extern std::atomic<std::int64_t> LIVE;
alignas(128) extern std::int64_t LIMIT;

// The worker's limit: one gibibyte is far above any sane workbook and far below what
// would hurt the desktop next to it.
inline constexpr std::int64_t kWorkerLimit = std::int64_t{1} << 30;

// Whether a request is served by malloc/calloc/realloc (which already give 16-byte
// alignment) rather than by posix_memalign.
constexpr bool is_plain(std::size_t size, std::size_t align) { return align <= 16 && align <= size; }

// The four operations every heap allocation passes through. `align` is a power of two.
// A null answer means failure; reallocate then leaves the old block untouched.
void* allocate(std::size_t size, std::size_t align) noexcept;
void* allocate_zeroed(std::size_t size, std::size_t align) noexcept;
void deallocate(void* block, std::size_t size, std::size_t align) noexcept;
void* reallocate(void* block, std::size_t old_size, std::size_t align, std::size_t new_size) noexcept;

// The same operations for callers whose release cannot name the block's size (unsized
// operator delete, C libraries' free callbacks). The count takes the block's usable size as
// the C library reports it, at allocation and at release alike, so what a release
// subtracts is exactly what its allocation added. The limit is checked against the size
// asked for; the few bytes the C library rounds a block up by are counted, not refused.
void* allocate_block(std::size_t size, std::size_t align) noexcept;
void deallocate_block(void* block) noexcept;
void* reallocate_block(void* block, std::size_t align, std::size_t new_size) noexcept;

// Sets the limit, installs quiet_abort for SIGABRT, then turns accounting on. Called once
// by the spreadsheet worker while it is still single-threaded; nothing turns it off.
void switch_on(std::int64_t limit = kWorkerLimit) noexcept;

// SIGABRT handler of the worker: ends the process at once with status 4, writing nothing.
void quiet_abort(int) noexcept;

// Fatal end of a failed allocation: writes "memory allocation of {size} bytes failed" to
// standard error and aborts (status 4 in the worker, through quiet_abort).
[[noreturn]] void out_of_memory(std::size_t size) noexcept;

}  // namespace kivo::alloc_cap
