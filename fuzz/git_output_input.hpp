#pragma once
// One fuzz input through the parsers of git's machine-readable output (status, log, a
// commit's changed files, remotes, branches, stashes, tags, .gitmodules). A repository is
// outside input: its names, messages and paths reach these parsers as they stand, and a
// hostile one can have any bytes there. The first byte chooses the parser; for the changed
// files the rest is "NAME-STATUS\x01NUMSTAT". No parser may give more records than its
// output has bytes.
#include <optional>
#include <string>
#include <string_view>

#include "git/parse/parse.hpp"

namespace kivo::fuzz {

inline std::optional<std::string> git_output_input(std::string_view data) {
  if (data.empty()) return std::nullopt;
  const unsigned pick = static_cast<unsigned char>(data[0]) % 9;
  std::string_view out = data.substr(1);
  std::size_t records = 0;
  switch (pick) {
    case 0: {
      auto s = git::parse_status(out);
      records = s.files.size();
      break;
    }
    case 1: records = git::parse_log(out).size(); break;
    case 2: {
      if (auto c = git::parse_commit_fields(out)) {
        records = 1;
        (void)git::commit_body(out, c->subject);
      }
      break;
    }
    case 3: {
      auto sep = out.find('\x01');
      auto ns = out.substr(0, sep);
      auto num = sep == std::string_view::npos ? std::string_view() : out.substr(sep + 1);
      records = git::parse_changes(ns, num).size();
      break;
    }
    case 4: records = git::parse_remotes(out).size(); break;
    case 5: records = git::parse_branches(out, {"origin", "upstream", "a/b"}).size(); break;
    case 6: records = git::parse_stashes(out).size(); break;
    case 7: records = git::parse_tags(out).size(); break;
    default: records = git::parse_gitmodules(out).size(); break;
  }
  if (records > out.size()) return "more records than bytes: " + std::to_string(records);
  return std::nullopt;
}

}  // namespace kivo::fuzz
