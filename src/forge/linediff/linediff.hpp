#pragma once
// The unified diff of two versions of one file, in git's patch text format, for hosts that
// give no patch text of their own. Pure: no input or output, no shared state, no failure —
// work beyond the limits below is answered with a result that still carries the header.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::forge::linediff {

// A side whose first this many bytes hold a NUL byte is binary.
inline constexpr std::size_t kBinaryProbe = 8000;
// The largest side, in bytes and in lines, that is still compared.
inline constexpr std::size_t kMaxBytes = 1048576;
inline constexpr std::size_t kMaxLines = 20000;
// The most deleted plus inserted lines a diff may hold.
inline constexpr int kMaxEdits = 2000;
// Unchanged lines shown around each run of changes.
inline constexpr int kContext = 3;

struct FileDiff {
  enum class Kind { Text, Binary, TooLarge };
  Kind kind = Kind::Text;
  // The header, followed for Text by the label lines and hunks when a line differs, and for
  // Binary by the one line that says the files differ.
  std::string text;
};

// A path as git writes it in a patch, after `prefix` ("a/", "b/" or none): as it is, or quoted
// C-style when it holds a quote, a backslash or a control character, so that a name with a
// line break in it (a host's file names are outside input) never starts a line of its own.
std::string git_path(std::string_view prefix, std::string_view path);

// "diff --git" and the lines that say whether the file was added, deleted or renamed.
std::string header(const std::optional<std::string_view>& old_path, const std::optional<std::string_view>& new_path);

// The whole diff; an absent content is empty.
FileDiff unified(const std::optional<std::string_view>& old_path, const std::optional<std::string_view>& new_path,
                 const std::optional<std::string_view>& old_content,
                 const std::optional<std::string_view>& new_content);

// Decoded text cut after every newline; a last piece without one is a line too. No line is empty.
std::vector<std::string_view> lines(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one per maximal invalid
// part; `text` itself when it is valid, otherwise the replaced copy in `storage`.
std::string_view decode(std::string_view text, std::string& storage);

}  // namespace kivo::forge::linediff
