#pragma once
// Saved tab records in the folder "tabstate": per tab id a description (.json), the view's
// session state (.state) and a picture (.jpg).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model/session.hpp"
#include "platform/expected.hpp"

namespace kivo::browser::tabstate {

inline constexpr std::size_t kMaxState = 8u << 20;
inline constexpr std::uint64_t kMaxAgeMs = 7'776'000'000ull;  // 90 days
inline constexpr std::size_t kClosedKept = 20;

struct Closing {
  bool pinned = false;
  std::optional<std::string> view;
  std::optional<std::uint32_t> index;
  std::optional<std::string> group;
  std::optional<std::string> closed_by;

  Closing sanitized() const;
  static Result<Closing> read(const nlohmann::json& v);
  bool operator==(const Closing&) const = default;
};

struct Meta {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> favicon;
  model::SessionSpec session;
  std::uint64_t saved_at = 0;
  std::optional<std::uint64_t> closed_at;
  bool agent = false;
  Closing closing;

  std::string text() const;
  static Result<Meta> parse(std::string_view text);
  bool operator==(const Meta&) const = default;
};

bool valid_id(std::string_view id);
std::optional<std::filesystem::path> file(const std::filesystem::path& dir, std::string_view id,
                                          std::string_view ext);
// Writes the state and picture when given, then the description; nothing for a clean session.
Status write(const std::filesystem::path& dir, const Meta& meta, const std::optional<std::string>& state,
             const std::optional<std::string>& picture);
std::optional<Meta> read_meta(const std::filesystem::path& dir, std::string_view id);
std::optional<std::string> read_state(const std::filesystem::path& dir, std::string_view id);
std::optional<std::string> read_picture(const std::filesystem::path& dir, std::string_view id);
void remove(const std::filesystem::path& dir, std::string_view id);
// Closed records, newest first, at most 20.
std::vector<Meta> closed(const std::filesystem::path& dir);
// Deletes records older than 90 days, closed ones beyond the 20 newest and files without a
// readable description; answers the ids removed. `now` is milliseconds since the epoch.
std::vector<std::string> prune(const std::filesystem::path& dir, std::uint64_t now);

}  // namespace kivo::browser::tabstate
