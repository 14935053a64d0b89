#pragma once
// One fuzz input through a bookmarks import: the file read as an import reads it, then by
// the reader its kind takes (first byte: a bookmark HTML file, a Chromium-family JSON file or
// Arc's sidebar file), merged into a fresh store as the import command merges it, and the store written
// as its file. Whatever the file, the store must stay within its bounds, hold only
// addresses the store itself accepts, and its file must read back as the same tree: a store
// that cannot read its own file loses every bookmark at the next start.
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/bookmark_sources.hpp"
#include "browser/model/bookmarks.hpp"
#include "scratch.hpp"

namespace kivo::fuzz {

inline std::optional<std::string> bookmarks_import_input(std::string_view data) {
  namespace bm = browser::bookmarks;
  if (data.empty()) return std::nullopt;
  const unsigned kind = static_cast<unsigned char>(data[0]) % 3;
  const bool scripts = static_cast<unsigned char>(data[0]) & 0x80;
  data.remove_prefix(1);
  // The file is read as the import reads it (a regular file, within its cap, UTF-8 only).
  static const Scratch dir("kivo-bookmarks-fuzz");
  static const std::filesystem::path file = dir.path() / "bookmarks.html";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  auto text = bm::read_text(file);
  if (!text) return std::nullopt;
  auto imported = kind == 0 ? bm::parse_html(*text) : kind == 1 ? bm::parse_chromium(*text) : bm::parse_arc(*text);
  if (!imported) return imported.error().empty() ? std::optional<std::string>("a refusal without words") : std::nullopt;
  auto tree = bm::Tree::make_default();
  auto merged = bm::merge_import_as(tree, "\xE2\x80\x9C" "bookmarks.html\xE2\x80\x9D", std::move(*imported), 1'700'000'000'000, scripts);
  if (!merged) return std::nullopt;
  if (tree.count_below_roots() > bm::kMaxNodes) return "a store past its bound";
  std::optional<std::string> fault;
  auto check = [&](auto&& self, const std::vector<bm::Node>& nodes) -> void {
    for (const auto& n : nodes) {
      if (fault) return;
      if (n.url) {
        // The bound is on the text read: spelling it out (%XX escapes) may take it past the
        // bound, and such an address is kept whole; it must still read back from the file.
        const bool spelled_out = n.url->size() > bm::kMaxUrl;
        if (!spelled_out) {
          if (auto again = bm::normalize_url_as(*n.url, scripts); !again) fault = "an address the store refuses: " + *n.url;
          else if (*again != *n.url) fault = "an address kept unlike the store writes it: " + *n.url + " -> " + *again;
        }
        if (!fault && !scripts && bm::is_bookmarklet(*n.url)) fault = "a script kept without leave: " + *n.url;
      }
      if (n.children) self(self, *n.children);
    }
  };
  check(check, tree.roots);
  if (fault) return fault;
  try {
    auto text = bm::file_text(tree);
    auto back = bm::tree_from_json(nlohmann::json::parse(text));
    if (!back) return "a store file that does not read back: " + back.error();
    if (back->roots != tree.roots) return "a store file that reads back otherwise";
  } catch (const std::exception& e) {
    return std::string("a store that does not write: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace kivo::fuzz
