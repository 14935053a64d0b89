#pragma once
// The order in which copies of a stored document reach its file.
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace kivo::browser::model {

// Each copy of the document to be written takes a ticket while the browser's lock is held, so
// a later ticket holds every change an earlier one did; the writes run once the lock is let
// go, on other threads and in any order, and one whose ticket is older than the last written
// is dropped rather than put back over a newer change.
template <class Doc, void (*Write)(const std::filesystem::path&, const Doc&)>
class SaveOrder {
 public:
  // Under the browser's lock, with the copy.
  std::uint64_t ticket() { return ++issued_; }
  // Writes `doc` unless a newer copy was written already; answers whether it wrote.
  bool save(std::uint64_t ticket, const std::filesystem::path& dir, const Doc& doc) {
    std::lock_guard lock(writing_);
    if (ticket <= written_) return false;
    Write(dir, doc);
    written_ = ticket;
    return true;
  }

 private:
  std::uint64_t issued_ = 0;
  std::mutex writing_;
  std::uint64_t written_ = 0;
};

}  // namespace kivo::browser::model
