#pragma once
// Remembered answers to sites' permission requests, per container, origin and kind.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::browser::model {

enum class PermissionDecision { Allow, Deny, Ask, EngineDefault };

struct Permissions {
  // "{container}\0{origin}\0{kind}" → allowed.
  std::map<std::string, bool> decided;

  static std::string key(std::string_view container, std::string_view origin, std::string_view kind);
  PermissionDecision decide(std::string_view container, std::string_view origin, std::string_view kind) const;
  // Only the decisions that outlive the run (not those of window guest or clean sessions).
  Permissions persistent() const;
  void forget_container(std::string_view container);
  // The file's text: pretty-printed, two-space indentation, no final newline.
  std::string to_text() const;
  // {"decided": {…}} or [{…}]; a missing "decided" is no decisions.
  static Result<Permissions> parse(std::string_view text);
};

// Writes "permissions.json" in `dir` from the persistent decisions; failures are dropped.
void save_permissions(const std::filesystem::path& dir, const Permissions& p);

// The order of the file's writes. Each copy of the decisions to be written takes a ticket
// while the browser's lock is held, so a later ticket holds everything an earlier one did;
// the writes themselves run later on other threads in any order, and one whose ticket is
// older than the last written is dropped rather than put back over newer answers.
class SaveOrder {
 public:
  // Under the browser's lock, with the copy.
  std::uint64_t ticket() { return ++issued_; }
  // Writes `p` unless a newer copy was written already; answers whether it wrote.
  bool save(std::uint64_t ticket, const std::filesystem::path& dir, const Permissions& p);

 private:
  std::uint64_t issued_ = 0;
  std::mutex writing_;
  std::uint64_t written_ = 0;
};

}  // namespace kivo::browser::model
