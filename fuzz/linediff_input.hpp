#pragma once
// One fuzz input through the line diff the code hosts without patch text of their own get
// (two versions of a file from a repository: any bytes). The first byte says which sides
// exist (bit 0: the old one, bit 1: the new one); the rest is "OLD\xff\xfeNEW". The diff
// must begin with its header, hold no more changed lines than its cap, and keep every
// changed line one of the side it comes from.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "forge/linediff/linediff.hpp"

namespace kivo::fuzz {

inline std::optional<std::string> linediff_input(std::string_view data) {
  if (data.empty()) return std::nullopt;
  const unsigned sides = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  auto sep = data.find("\xff\xfe");
  std::string_view old_text = data.substr(0, sep);
  std::string_view new_text = sep == std::string_view::npos ? std::string_view() : data.substr(sep + 2);
  std::optional<std::string_view> old_side, new_side, old_path, new_path;
  if (sides & 1) old_side = old_text, old_path = "a.txt";
  if (sides & 2) new_side = new_text, new_path = (sides & 4) ? "b.txt" : "a.txt";
  if (!old_path && !new_path) return std::nullopt;
  auto d = forge::linediff::unified(old_path, new_path, old_side, new_side);
  const auto head = forge::linediff::header(old_path, new_path);
  if (!d.text.starts_with(head)) return "a diff that does not begin with its header";
  if (d.kind != forge::linediff::FileDiff::Kind::Text) return std::nullopt;
  std::string so, sn;
  std::set<std::string_view> olds, news;
  for (auto l : forge::linediff::lines(forge::linediff::decode(old_side.value_or(""), so))) olds.insert(l);
  for (auto l : forge::linediff::lines(forge::linediff::decode(new_side.value_or(""), sn))) news.insert(l);
  int edits = 0;
  std::string_view rest = std::string_view(d.text).substr(head.size());
  bool in_hunk = false;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    auto line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    if (line.starts_with("@@")) in_hunk = true;
    if (!in_hunk || line.empty() || line.starts_with("\\")) continue;
    auto body = line.substr(1);
    auto matches = [&](const std::set<std::string_view>& side) {
      if (side.contains(body)) return true;
      // A last line without its newline is shown with one and the "\ No newline" mark.
      return body.ends_with('\n') && side.contains(body.substr(0, body.size() - 1));
    };
    if (line[0] == '-' || line[0] == '+') {
      ++edits;
      if (!matches(line[0] == '-' ? olds : news)) return "a changed line that is on neither side: " + std::string(body.substr(0, 200));
    }
  }
  if (edits > forge::linediff::kMaxEdits) return "a diff of " + std::to_string(edits) + " changed lines";
  return std::nullopt;
}

}  // namespace kivo::fuzz
