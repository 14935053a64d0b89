#pragma once
// One fuzz input through the choice of a download's file name: the name the page proposes
// (the web engine takes it from Content-Disposition or the address, as the server wrote
// it), cleaned the way a download start cleans it, and the numbered names tried when that
// one is taken. Every name chosen must be one path component of valid UTF-8 that leaves room
// for the engine's ".wkdownload" beside it, hidden from no one (no leading dot), and the
// names tried must differ from one another.
#include <glib.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "browser/downloads.hpp"
#include "files/external/dragdrop.hpp"

namespace kivo::fuzz {

inline std::optional<std::string> one_component(const std::string& name, std::size_t cap) {
  if (name.empty()) return "an empty name";
  if (name.size() > cap) return "a name of " + std::to_string(name.size()) + " bytes: " + name;
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return "a name that is not UTF-8: " + name;
  if (name == "." || name == "..") return "a name that is a folder's own: " + name;
  if (name.front() == '.') return "a hidden name: " + name;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return "a name with a separator or control character: " + name;
  return std::nullopt;
}

inline std::optional<std::string> download_names_input(std::string_view data) {
  const std::string name = dragdrop::sanitize_name(data, browser::kMaxDownloadName);
  if (auto fault = one_component(name, browser::kMaxDownloadName)) return "cleaned: " + *fault;
  if (dragdrop::sanitize_name(name, browser::kMaxDownloadName) != name) return "a cleaned name that cleans otherwise: " + name;
  dragdrop::Candidates names("/downloads", name, browser::kMaxDownloadName);
  std::set<std::string> seen;
  for (std::size_t i : {0u, 1u, 2u, 8u, 97u, 998u, static_cast<unsigned>(dragdrop::kMaxCandidates - 1)}) {
    auto n = names.name(i);
    if (auto fault = one_component(n, browser::kMaxDownloadName)) return "candidate " + std::to_string(i) + ": " + *fault;
    if (!seen.insert(n).second) return "a candidate tried twice: " + n;
  }
  if (names.name(0) != name) return "a first candidate that is not the name: " + names.name(0);
  return std::nullopt;
}

}  // namespace kivo::fuzz
