// assetpack: packs a directory into the executable's embedded asset table.
//
//   assetpack <input-dir> <blob-out> <table-out.cpp> <asm-out.S> [--quality N]
//
// Every regular file under <input-dir> is Brotli-compressed on its own and appended to one
// blob; the generated C++ source holds the sorted table of key, offset, compressed size and
// original size, and the generated assembler file pulls the blob in with .incbin. Linking
// the blob this way keeps rebuilds of the interface to about a second, where a generated
// byte-array source would take the compiler tens of seconds and a gigabyte of memory.
//
// A missing input directory packs an empty table, so the executable still builds before
// the interface has been built.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string key;   // "/" + path relative to the input directory, "/" separated
  fs::path file;
  std::uintmax_t file_size = 0;  // for scheduling only
  std::uint64_t raw_size = 0;
  std::vector<std::uint8_t> compressed;
  std::string error;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "assetpack: " << message << "\n";
  std::exit(1);
}

bool read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a sibling temporary and renames, so an interrupted run never leaves a
// half-written output that the build would take as current.
// Leaves a file that already holds `data` as it is: the interface is rebuilt on every build,
// and an output that keeps its time lets the build skip compiling the table and relinking
// every executable when nothing in it changed.
bool holds(const fs::path& path, std::string_view data) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size != data.size()) return false;
  std::ifstream in(path, std::ios::binary);
  std::string old(data.size(), '\0');
  in.read(old.data(), static_cast<std::streamsize>(old.size()));
  return in && old == data;
}

void write_file(const fs::path& path, std::string_view data) {
  if (holds(path, data)) return;
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + tmp.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) die("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) die("cannot rename " + tmp.string() + ": " + ec.message());
}

void compress(Item& item, int quality) {
  std::vector<std::uint8_t> raw;
  if (!read_file(item.file, raw)) {
    item.error = "cannot read " + item.file.string();
    return;
  }
  item.raw_size = raw.size();
  std::size_t bound = BrotliEncoderMaxCompressedSize(raw.size());
  if (bound == 0) bound = raw.size() + raw.size() / 2 + 1024;
  item.compressed.resize(bound);
  std::size_t size = bound;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size,
                             item.compressed.data())) {
    item.error = "cannot compress " + item.file.string();
    return;
  }
  item.compressed.resize(size);
}

// A C++ string literal with every byte outside plain printable ASCII (and the quote and
// backslash) written as a three-digit octal escape, which can never swallow what follows.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string asm_literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int quality = BROTLI_MAX_QUALITY;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quality" && i + 1 < args.size()) {
      quality = std::atoi(args[++i].c_str());
      if (quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) die("quality must be 0..11");
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 4) die("usage: assetpack <input-dir> <blob-out> <table-out.cpp> <asm-out.S> [--quality N]");
  const fs::path input = positional[0], blob_out = positional[1], table_out = positional[2], asm_out = positional[3];

  std::vector<Item> items;
  std::error_code ec;
  if (fs::is_directory(input, ec)) {
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      Item item;
      item.file = it->path();
      item.file_size = it->file_size(ec);
      if (ec) die("cannot stat " + it->path().string() + ": " + ec.message());
      item.key = "/" + fs::relative(it->path(), input).generic_string();
      items.push_back(std::move(item));
    }
    if (ec) die("cannot walk " + input.string() + ": " + ec.message());
  } else {
    std::cerr << "assetpack: " << input.string() << " does not exist; packing an empty table\n";
  }

  // Largest files first so the threads finish together.
  std::vector<Item*> order;
  for (auto& item : items) order.push_back(&item);
  std::sort(order.begin(), order.end(), [](const Item* a, const Item* b) {
    return a->file_size > b->file_size;
  });
  std::atomic<std::size_t> next{0};
  unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 32));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < order.size();) compress(*order[i], quality);
    });
  for (auto& th : pool) th.join();
  for (const auto& item : items)
    if (!item.error.empty()) die(item.error);

  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });

  std::string blob;
  std::ostringstream table;
  table << "// Generated by assetpack; do not edit.\n"
        << "#include \"base/config/assets.hpp\"\n\n"
        << "extern \"C\" const unsigned char kivo_assets_blob_start[];\n"
        << "extern \"C\" const unsigned char kivo_assets_blob_end[];\n\n"
        << "namespace kivo::embedded {\n\n";
  if (items.empty()) {
    table << "std::span<const PackedEntry> packed_entries() { return {}; }\n";
  } else {
    table << "namespace {\nconstexpr PackedEntry kEntries[] = {\n";
    for (const auto& item : items) {
      table << "  {" << cpp_literal(item.key) << ", " << blob.size() << ", " << item.compressed.size() << ", "
            << item.raw_size << "},\n";
      blob.append(reinterpret_cast<const char*>(item.compressed.data()), item.compressed.size());
    }
    table << "};\n}  // namespace\n\n"
          << "std::span<const PackedEntry> packed_entries() { return kEntries; }\n";
  }
  table << "\nstd::span<const std::uint8_t> packed_blob() {\n"
        << "  return {kivo_assets_blob_start, static_cast<std::size_t>(kivo_assets_blob_end - kivo_assets_blob_start)};\n"
        << "}\n\n}  // namespace kivo::embedded\n";

  std::ostringstream as;
  as << "/* Generated by assetpack; do not edit. */\n"
     << "    .section .rodata.kivo_assets,\"a\",@progbits\n"
     << "    .balign 16\n"
     << "    .globl kivo_assets_blob_start\n"
     << "    .type kivo_assets_blob_start, @object\n"
     << "kivo_assets_blob_start:\n"
     << "    .incbin " << asm_literal(fs::absolute(blob_out).string()) << "\n"
     << "    .globl kivo_assets_blob_end\n"
     << "kivo_assets_blob_end:\n"
     << "    .byte 0\n"
     << "    .section .note.GNU-stack,\"\",@progbits\n";

  write_file(blob_out, blob);
  write_file(table_out, table.str());
  write_file(asm_out, as.str());
  return 0;
}
