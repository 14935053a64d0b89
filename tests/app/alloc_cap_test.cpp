// The allocator cap, with the executable's own operator new and delete linked in, so that
// the tests exercise the same global allocator the application runs on.
#include "base/alloc_cap.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

// The replacement operators are part of the executable only; this suite links them in.
#include "../../src/global_alloc.cpp"

namespace cap = kivo::alloc_cap;
using kivo::testing::ChildChecks;
using kivo::testing::in_child;

namespace {

TEST(AllocCap, OffByDefaultCountsNothing) {
  EXPECT_FALSE(cap::ON);
  EXPECT_EQ(cap::LIMIT, std::numeric_limits<std::int64_t>::max());
  std::vector<std::unique_ptr<std::string>> keep;
  for (int i = 0; i < 100; ++i) keep.push_back(std::make_unique<std::string>(1000, 'x'));
  void* aligned = ::operator new(4096, std::align_val_t{64});
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
  ::operator delete(aligned, 4096, std::align_val_t{64});
  EXPECT_EQ(cap::LIVE.load(), 0);
}

TEST(AllocCap, PlainOrAlignedPath) {
  struct Case {
    size_t size, align;
    bool plain;
  } cases[] = {
      {1, 1, true},    {8, 8, true},   {16, 16, true}, {100, 16, true}, {4, 8, false},
      {7, 8, false},   {3, 4, false},  {0, 1, false},  {64, 32, false}, {8, 16, false},
      {4096, 4096, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cap::is_plain(c.size, c.align), c.plain) << c.size << "/" << c.align;
}

TEST(AllocCap, LimitAccountingInChild) {
  auto out = in_child([] {
    ChildChecks t;
    cap::switch_on();
    t.expect(cap::ON && cap::LIMIT == (std::int64_t{1} << 30), "switch_on sets the limit and the flag");

    // Exactly reaching the limit succeeds; one more byte fails and changes nothing. The
    // gibibyte is only reserved address space: malloc does not touch its pages.
    std::int64_t base = cap::LIVE.load();
    size_t room = static_cast<size_t>(cap::LIMIT - base);
    void* big = cap::allocate(room, 1);
    t.expect(big != nullptr, "allocation up to the limit succeeds");
    t.expect(cap::LIVE.load() == cap::LIMIT, "LIVE equals the limit");
    t.expect(cap::allocate(1, 1) == nullptr, "one byte past the limit fails");
    t.expect(cap::allocate_zeroed(1, 1) == nullptr, "zeroed past the limit fails");
    t.expect(cap::allocate(64, 64) == nullptr, "aligned past the limit fails");
    t.expect(cap::LIVE.load() == cap::LIMIT, "failed allocations leave LIVE unchanged");

    // Shrinking never fails, even above the limit.
    cap::LIMIT = cap::LIVE.load() - 10;
    void* smaller = cap::reallocate(big, room, 1, room - 4096);
    t.expect(smaller != nullptr, "shrinking above the limit succeeds");
    t.expect(cap::LIVE.load() == base + static_cast<std::int64_t>(room) - 4096, "shrink subtracts the difference");
    // Growing past the limit fails and keeps the old block.
    t.expect(cap::reallocate(smaller, room - 4096, 1, room) == nullptr, "growing past the limit fails");
    t.expect(cap::LIVE.load() == base + static_cast<std::int64_t>(room) - 4096, "failed growth leaves LIVE");
    cap::deallocate(smaller, room - 4096, 1);
    t.expect(cap::LIVE.load() == base, "deallocate gives everything back");
    cap::LIMIT = std::int64_t{1} << 30;

    // A size whose sum overflows saturates and is refused, leaving LIVE alone.
    std::int64_t before = cap::LIVE.load();
    t.expect(cap::allocate(std::numeric_limits<size_t>::max(), 1) == nullptr, "overflowing size fails");
    t.expect(cap::LIVE.load() == before, "overflow leaves LIVE unchanged");
    cap::LIVE.store(std::numeric_limits<std::int64_t>::max() - 5);
    t.expect(cap::allocate(100, 1) == nullptr, "saturated sum fails the comparison");
    t.expect(cap::LIVE.load() == std::numeric_limits<std::int64_t>::max() - 5, "saturated attempt leaves LIVE");
    cap::LIVE.store(before);

    // The aligned path counts the same and honours the alignment.
    void* a = cap::allocate(100, 4096);
    t.expect(a && reinterpret_cast<std::uintptr_t>(a) % 4096 == 0, "4096-aligned block");
    t.expect(cap::LIVE.load() == before + 100, "aligned path counts the size");
    void* z = cap::allocate_zeroed(3000, 256);
    bool zero = z != nullptr && reinterpret_cast<std::uintptr_t>(z) % 256 == 0;
    for (size_t i = 0; zero && i < 3000; ++i) zero = static_cast<unsigned char*>(z)[i] == 0;
    t.expect(zero, "aligned zeroed block is aligned and zero");
    std::memset(a, 7, 100);
    void* moved = cap::reallocate(a, 100, 4096, 200);
    bool kept = moved && reinterpret_cast<std::uintptr_t>(moved) % 4096 == 0;
    for (size_t i = 0; kept && i < 100; ++i) kept = static_cast<unsigned char*>(moved)[i] == 7;
    t.expect(kept, "aligned reallocate keeps contents and alignment");
    cap::deallocate(moved, 200, 4096);
    cap::deallocate(z, 3000, 256);
    t.expect(cap::LIVE.load() == before, "aligned blocks are given back");
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

// Whatever form of delete gives a block back, the count returns to exactly where it was:
// a release never subtracts more (or less) than its allocation added.
TEST(AllocCap, EveryDeleteGivesBackExactlyWhatItsNewCounted) {
  auto out = in_child([] {
    ChildChecks t;
    cap::switch_on();
    // Sizes that sit at and between the C library's size classes, small and large.
    constexpr std::size_t kSizes[] = {1, 7, 8, 13, 16, 24, 25, 40, 100, 129, 1000, 4095, 4097, 70000, 200000};
    constexpr std::size_t kAligns[] = {32, 64, 4096};
    std::int64_t base = cap::LIVE.load();
    bool counted_enough = true;
    for (int round = 0; round < 200; ++round) {
      for (std::size_t n : kSizes) {
        void* unsized = ::operator new(n);
        void* unsized_array = ::operator new[](n);
        void* sized = ::operator new(n);
        void* nothrow = ::operator new(n, std::nothrow);
        counted_enough = counted_enough && cap::LIVE.load() - base >= static_cast<std::int64_t>(4 * n);
        ::operator delete(unsized);
        ::operator delete[](unsized_array);
        ::operator delete(sized, n);
        ::operator delete(nothrow, std::nothrow);
        for (std::size_t a : kAligns) {
          void* aligned = ::operator new(n, std::align_val_t{a});
          void* aligned_sized = ::operator new[](n, std::align_val_t{a});
          ::operator delete(aligned, std::align_val_t{a});
          ::operator delete[](aligned_sized, n, std::align_val_t{a});
        }
      }
      // What a program does: objects and arrays released by delete expressions.
      char* text = new char[333];
      delete[] text;
      auto* number = new long(5);
      delete number;
    }
    t.expect(counted_enough, "a live block counts at least the size asked for");
    t.expect(cap::LIVE.load() == base, "after balanced work the count is back where it was");
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

// C libraries that free and reallocate without a size (the spreadsheet reader's XML
// parser) count through the block operations and come back to the start as well.
TEST(AllocCap, BlockOperationsWithoutASizeAreExact) {
  auto out = in_child([] {
    ChildChecks t;
    cap::switch_on();
    std::int64_t base = cap::LIVE.load();
    void* p = cap::allocate_block(10, 1);
    t.expect(p != nullptr && cap::LIVE.load() - base >= 10, "a block counts what was asked");
    for (std::size_t n : {30u, 100u, 5000u, 20u, 300000u, 1u}) {
      p = cap::reallocate_block(p, 1, n);
      t.expect(p != nullptr && cap::LIVE.load() - base >= static_cast<std::int64_t>(n), "a moved block counts its new size");
    }
    cap::deallocate_block(p);
    t.expect(cap::LIVE.load() == base, "the block's release gives back all it counted");
    void* fresh = cap::reallocate_block(nullptr, 1, 64);
    cap::deallocate_block(fresh);
    t.expect(cap::LIVE.load() == base, "reallocating nothing allocates, and is given back");
    // The limit still holds against the size asked for.
    cap::LIMIT = cap::LIVE.load() + 1000;
    t.expect(cap::allocate_block(2000, 1) == nullptr, "a block past the limit is refused");
    t.expect(cap::LIVE.load() == base, "a refused block changes nothing");
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

TEST(AllocCap, ConcurrentUpdatesAreNotLost) {
  auto out = in_child([] {
    ChildChecks t;
    cap::switch_on();
    std::int64_t base = cap::LIVE.load();
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([] {
        for (int r = 0; r < kRounds; ++r) {
          void* p = cap::allocate(48, 1);
          cap::deallocate(p, 48, 1);
        }
      });
    for (auto& th : threads) th.join();
    threads.clear();
    threads.shrink_to_fit();
    t.expect(cap::LIVE.load() == base, "LIVE returns to its value after balanced work");
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

TEST(AllocCap, OperatorNewPastTheCapEndsTheProcessWithStatus4) {
  struct Case {
    const char* name;
    void (*grab)();
  } cases[] = {
      {"new[]", [] { static_cast<void>(*(new char[2 << 20])); }},
      {"aligned new", [] { static_cast<void>(::operator new(2 << 20, std::align_val_t{64})); }},
      // The nothrow forms do not hand the failure back either: a null answer is fatal.
      {"nothrow new", [] { static_cast<void>(::operator new(2 << 20, std::nothrow)); }},
      {"nothrow new[]", [] { static_cast<void>(new (std::nothrow) char[2 << 20]); }},
      {"nothrow aligned new", [] { static_cast<void>(::operator new(2 << 20, std::align_val_t{64}, std::nothrow)); }},
      {"nothrow aligned new[]",
       [] { static_cast<void>(::operator new[](2 << 20, std::align_val_t{64}, std::nothrow)); }},
  };
  for (const auto& c : cases) {
    auto out = in_child([&] {
      cap::switch_on(1 << 20);
      c.grab();
      return 0;
    });
    EXPECT_EQ(out.exit_code, 4) << c.name << " signal " << out.signal;
    EXPECT_EQ(out.err, "memory allocation of 2097152 bytes failed\n") << c.name;
  }
}

TEST(AllocCap, AnyAbortOfTheWorkerIsStatus4) {
  auto out = in_child([] {
    cap::switch_on();
    std::abort();
    return 0;
  });
  EXPECT_EQ(out.exit_code, 4);
  EXPECT_EQ(out.err, "");
}

TEST(AllocCap, NothrowNewUnderTheCapSucceeds) {
  auto out = in_child([] {
    ChildChecks t;
    cap::switch_on(1 << 20);
    char* small = new (std::nothrow) char[100];
    t.expect(small != nullptr, "small nothrow new succeeds");
    delete[] small;
    void* aligned = ::operator new(100, std::align_val_t{64}, std::nothrow);
    t.expect(aligned != nullptr && reinterpret_cast<std::uintptr_t>(aligned) % 64 == 0, "aligned nothrow new succeeds");
    ::operator delete(aligned, std::align_val_t{64}, std::nothrow);
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

// With the cap off (the desktop application) a request the C library cannot serve is fatal
// too, through any form of new: the line, then the abort that ends the process as usual.
TEST(AllocCap, AFailedRequestWithTheCapOffAborts) {
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 2;
  struct Case {
    const char* name;
    void (*grab)();
  } cases[] = {
      {"new", [] { static_cast<void>(::operator new(kHuge)); }},
      {"nothrow new", [] { static_cast<void>(::operator new(kHuge, std::nothrow)); }},
      {"nothrow aligned new", [] { static_cast<void>(::operator new(kHuge, std::align_val_t{64}, std::nothrow)); }},
  };
  for (const auto& c : cases) {
    auto out = in_child([&] {
      c.grab();
      return 0;
    });
    EXPECT_EQ(out.signal, SIGABRT) << c.name << " exit " << out.exit_code;
    EXPECT_EQ(out.err, "memory allocation of " + std::to_string(kHuge) + " bytes failed\n") << c.name;
  }
}

}  // namespace
