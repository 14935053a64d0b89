#pragma once
// Other browsers' bookmark stores on this machine, and their readers: Chromium-family JSON
// files, Firefox databases (read from a private copy through libsqlite3), Safari
// property lists and Arc's sidebar file.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model/bookmarks.hpp"

namespace kivo::browser::bookmarks {

struct Source {
  std::string id;
  std::string browser;
  std::string profile;
  std::string kind;  // "chrome", "firefox", "safari" or "arc"
  std::filesystem::path path;
  std::string file;
  std::optional<std::string> note;

  nlohmann::ordered_json to_json() const;
  // "Chrome", or "Chrome · Work" for a profile other than the default one.
  std::string label() const;
};

struct Roots {
  std::vector<std::pair<std::string, std::filesystem::path>> chromium;
  std::optional<std::filesystem::path> arc;
  std::optional<std::filesystem::path> firefox;
  std::optional<std::filesystem::path> safari;
  // The running user's places (XDG configuration folder and home folder).
  static Roots system();
};

std::vector<Source> sources_in(const Roots& roots);
Result<Imported> read_source(const Source& source);

// The readers, one per kind.
std::uint64_t chromium_time(const nlohmann::json* value);
Result<Imported> parse_chromium(std::string_view text);
Result<Imported> read_firefox(const std::filesystem::path& places);
Result<Imported> read_safari(const std::filesystem::path& plist);
Result<Imported> parse_arc(std::string_view text);

}  // namespace kivo::browser::bookmarks
