#pragma once
// One fuzz input through the file-kind sniffer the editor and the file views ask before they
// open a file: the input is the file's bytes, written into a private folder and sniffed
// there the way a project's file is (by descriptor, its first 64 KiB). Whatever the bytes, a
// text's encoding must decode them, the first line and the mode line stay within their
// caps, and the answer is one JSON object with its seven keys.
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "files/sniff.hpp"
#include "platform/text.hpp"
#include "scratch.hpp"

namespace kivo::fuzz {

inline const std::filesystem::path& sniff_folder() {
  static const Scratch dir("kivo-sniff-fuzz");
  return dir.path();
}

inline std::optional<std::string> file_kind_input(std::string_view data) {
  const auto& dir = sniff_folder();
  {
    std::ofstream out(dir / "file", std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return "cannot write the file";
  }
  auto s = sniff::sniff_opt(dir, "file");
  if (!s) return "a file that cannot be sniffed: " + s.error();
  if (s->size != data.size()) return "a size other than the file's";
  if (data.empty() != (s->kind == sniff::Kind::Empty)) return "an empty file told otherwise";
  if (s->kind == sniff::Kind::Text && !s->encoding) return "a text without its encoding";
  if (s->kind != sniff::Kind::Text && (s->first_line || s->mode_line)) return "lines read from a non-text";
  for (const auto* line : {&s->first_line, &s->mode_line}) {
    if (!*line) continue;
    if (kivo::text::char_count(**line) > sniff::kLineCap) return "a line past its cap";
    if (!sniff::utf8_valid(std::span(reinterpret_cast<const std::uint8_t*>((*line)->data()), (*line)->size())))
      return "a line that is not UTF-8";
  }
  auto j = nlohmann::json::parse(sniff::to_json(*s), nullptr, false);
  if (!j.is_object() || j.size() != 7) return "an answer that is not the seven keys: " + sniff::to_json(*s);
  const auto head = data.substr(0, sniff::kHead);
  auto c = sniff::sniff_bytes(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), data.size());
  // A file named otherwise that only begins like a PDF but is plain UTF-8 is text; otherwise
  // the file and its bytes tell the same.
  const bool pdf_as_text = c.magic == "pdf" && s->kind == sniff::Kind::Text && s->encoding == "utf-8";
  if (!pdf_as_text && (c.kind != s->kind || c.encoding != s->encoding || c.magic != s->magic))
    return "a sniff of the bytes that disagrees";
  if (c.encoding) {
    auto d = sniff::decode(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), *c.encoding,
                           head.size() == data.size());
    if (!sniff::utf8_valid(std::span(reinterpret_cast<const std::uint8_t*>(d.text.data()), d.text.size())))
      return "a decoding that is not UTF-8 (" + *c.encoding + ")";
  }
  return std::nullopt;
}

}  // namespace kivo::fuzz
