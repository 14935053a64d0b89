#pragma once
// Finding a plain text in many project files at once: each file read whole as UTF-8 text
// (as fs_read_text reads it), its lines matched case-insensitively, and only the matching
// lines answered. The interface chooses the files and the order; this reads them on several threads and stops
// where its limits say the caller stops, so a search of thousands of files is one call that
// carries a few lines back instead of every file's text. Blocking: call from the blocking pool.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::fsops {

struct TextSearch {
  // The text looked for, lower-cased by the caller; ASCII only (see ascii_query).
  std::string query;
  // A matching line is answered trimmed and cut to at least this many UTF-16 units (whole
  // characters: the caller cuts the last one as it cuts its own strings).
  std::size_t line_units = 200;
  // The most lines one file answers (0: no limit of its own).
  std::size_t lines_per_file = 0;
  // Each path is first checked as fs_secret_stores checks it (the project root joined with
  // the relative path); a secret store is answered as such and never read.
  bool check_secrets = true;
  // The walk over the paths, taken in their order, stops once this many files matched.
  std::optional<std::size_t> max_match_files;
};

struct FileMatches {
  // Unread: the file could not be read as UTF-8 text (binary, another encoding, gone, too large).
  enum class Kind { Searched, Unread, Secret };
  Kind kind = Kind::Searched;
  // (1-based line number, trimmed and cut line) for each matching line, in order.
  std::vector<std::pair<std::size_t, std::string>> lines;
};

// Whether a lower-cased query can be matched here: ASCII only, the text's case folded as
// String.prototype.toLowerCase folds it for such a query.
bool ascii_query(std::string_view query);

// The matching lines of `text` for an ASCII lower-cased `query`, at most `most` (0: all).
std::vector<std::pair<std::size_t, std::string>> matching_lines(std::string_view text, std::string_view query,
                                                                std::size_t line_units, std::size_t most);

// One entry per path, in order, up to the path where the limits stop the walk (all of them
// when none does). `root_text` is the root as the caller named it (for the secret check),
// `folder` the folder the paths resolve in.
std::vector<FileMatches> search_text(const std::string& root_text, const std::filesystem::path& folder,
                                     const std::vector<std::string>& paths, const TextSearch& search);

}  // namespace kivo::fsops
