#pragma once
// Readers of unified git diff text shared by every code host's client: one file's part of a
// whole pull request's patch, the patch cut into one section per file, the start line of a hunk
// header word, and the short key that tells whether a changed file's content moved on since the
// user marked it viewed. They never fail: an unreadable line is an ordinary line.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::forge::gitea {

// Without a path the whole text; with one, only the sections whose "diff --git " header names it
// as the new side (" b/{path}" at the end) or the old side ("a/{path} " at the start), headers
// included. Lines before the first header are dropped; no match gives "".
std::string filter_diff(std::string_view diff, const std::optional<std::string>& path);
std::string filter_diff(std::string_view diff, std::string_view path);

// Every file's section, from its "diff --git " line up to the next, keyed by the header's text
// after the first " b/" (the whole rest when it has none), trailing white space removed. A path
// that occurs twice keeps its later section.
std::map<std::string, std::string> diff_sections(std::string_view diff);

// The start line in one word of a hunk header for the side `sign` ('-' or '+'): "-12,5" gives 12
// for '-', "+7" gives 7 for '+'; a word of the other side or no number gives nothing.
std::optional<std::uint64_t> section_line(std::string_view word, char sign);

}  // namespace kivo::forge::gitea

namespace kivo::forge::gitlab {

// The first 10 bytes of SHA-256(first, one zero byte, second) as 20 lower-case hex digits. The
// zero byte keeps "a"+"b" apart from "ab"+"".
std::string content_key(std::string_view first, std::string_view second);

}  // namespace kivo::forge::gitlab
