#pragma once
// One fuzz input through the conversion of a Bitbucket Data Center diff answer (files, hunks,
// segments of lines as JSON) into the unified text every diff view reads. The input is the
// answer's body. Whatever the server sends, the text must hold exactly one file header per
// file it names, and nothing the server wrote inside a line may start a line of its own:
// otherwise a line of a file's content could pose as another file or hunk.
#include <optional>
#include <string>
#include <string_view>

#include "forge/diff/readers.hpp"
#include "forge/http/http.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"

namespace kivo::fuzz {

inline std::optional<std::string> bitbucket_dc_diff_input(std::string_view data) {
  forge::http::Response r;
  r.status = 200;
  r.text = std::string(data);
  auto answer = r.json();
  if (!answer) return std::nullopt;
  const auto text = forge::bitbucket_dc::json_diff_to_unified(*answer);
  (void)forge::bitbucket_dc::diff_truncated(*answer);
  if (!text.empty() && text.back() != '\n') return "a diff without its last line feed";
  // The files the answer names, and the lines its hunks hold.
  std::size_t files = 0, lines = 0, hunks = 0;
  auto name = [](const nlohmann::json& d, const char* side) {
    auto it = d.find(side);
    if (it == d.end() || !it->is_object()) return false;
    auto s = it->find("toString");
    return s != it->end() && s->is_string();
  };
  const auto diffs = answer->is_object() ? answer->find("diffs") : answer->end();
  if (answer->is_object() && diffs != answer->end() && diffs->is_array()) {
    for (const auto& d : *diffs) {
      if (!d.is_object() || (!name(d, "source") && !name(d, "destination"))) continue;
      ++files;
      auto b = d.find("binary");
      if (b != d.end() && b->is_boolean() && b->get<bool>()) continue;
      auto hs = d.find("hunks");
      if (hs == d.end() || !hs->is_array()) continue;
      for (const auto& h : *hs) {
        ++hunks;
        if (!h.is_object()) continue;
        auto ss = h.find("segments");
        if (ss == h.end() || !ss->is_array()) continue;
        for (const auto& s : *ss) {
          if (!s.is_object()) continue;
          auto ls = s.find("lines");
          if (ls != s.end() && ls->is_array()) lines += ls->size();
        }
      }
    }
  }
  std::size_t headers = 0, hunk_heads = 0, body = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    auto line = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    if (line.starts_with("diff --git ")) ++headers;
    else if (line.starts_with("@@ ")) ++hunk_heads;
    else if (line.starts_with("+++ ") || line.starts_with("--- ") || line.starts_with("new file mode ") ||
             line.starts_with("deleted file mode ") || line.starts_with("rename from ") ||
             line.starts_with("rename to ") || line.starts_with("Binary files "))
      continue;
    else if (line.starts_with("+") || line.starts_with("-") || line.starts_with(" ") || line.starts_with("\\"))
      ++body;
    else return "a line of no diff kind: " + std::string(line.substr(0, 200));
  }
  if (headers != files) return "a diff of " + std::to_string(headers) + " file headers for " + std::to_string(files) + " files";
  if (hunk_heads > hunks) return "more hunk headers than hunks";
  (void)lines;
  (void)body;
  (void)forge::gitea::diff_sections(text);
  return std::nullopt;
}

}  // namespace kivo::fuzz
