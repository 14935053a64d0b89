// The asset packer end to end: pack a real folder with the built tool, then read the
// generated table and blob back through the same reader the executable uses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/config/assets.hpp"

#include "../../support/temp_dir.hpp"
#include "../../support/files.hpp"
#include "../../support/process.hpp"

namespace fs = std::filesystem;
using kivo::testing::slurp;
using kivo::testing::spit;

namespace kivo::embedded {
namespace {

fs::path assetpack_bin() { return fs::path(KIVO_DESKTOP_BIN).parent_path() / "tools" / "assetpack"; }

using kivo::testing::TempDir;

// Runs the packer under a time limit so a fault cannot hang the suite.
int run_assetpack(const fs::path& in, const fs::path& out) {
  auto r = kivo::testing::run({assetpack_bin().string(), in.string(), (out / "blob").string(),
                               (out / "table.cpp").string(), (out / "blob.S").string(), "--quality", "5"},
                              kivo::testing::RunOptions{.seconds = 120});
  return r.exit_code;
}

// Reads the generated table: one line `  {"key", offset, size, raw_size},` per entry, keys
// written with three-digit octal escapes for anything unusual.
struct ParsedTable {
  std::vector<std::string> keys;  // owns the key text the entries point into
  std::vector<PackedEntry> entries;
};

ParsedTable parse_table(const std::string& source) {
  ParsedTable t;
  std::vector<std::array<std::uint64_t, 3>> numbers;
  std::size_t pos = 0;
  while ((pos = source.find("\n  {\"", pos)) != std::string::npos) {
    pos += 5;
    std::string key;
    while (source[pos] != '"') {
      if (source[pos] == '\\') {
        key += static_cast<char>(std::stoi(source.substr(pos + 1, 3), nullptr, 8));
        pos += 4;
      } else {
        key += source[pos++];
      }
    }
    std::array<std::uint64_t, 3> n{};
    char* end = nullptr;
    const char* p = source.c_str() + pos + 2;  // past `",`
    for (auto& v : n) {
      v = std::strtoull(p, &end, 10);
      p = end + 1;
    }
    t.keys.push_back(std::move(key));
    numbers.push_back(n);
  }
  for (std::size_t i = 0; i < t.keys.size(); ++i)
    t.entries.push_back(PackedEntry{t.keys[i], numbers[i][0], numbers[i][1], numbers[i][2]});
  return t;
}

TEST(AssetPack, RoundTripThroughTheReader) {
  ASSERT_TRUE(fs::exists(assetpack_bin())) << assetpack_bin();
  TempDir in, out;
  std::mt19937 rng(7);
  std::string big(3 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(rng() % 4 + 'a');  // compressible but not trivial
  std::string noise(200000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::map<std::string, std::string> files = {
      {"index.html", "<!doctype html><html><body><div id=\"root\"></div></body></html>"},
      {"assets/index-DdSL5RzK.js", "console.log('hi')"},
      {"assets/empty.css", ""},
      {"assets/big.js", big},
      {"pdfjs/wasm/noise.bin", noise},
      {"fonts/Ünïcode ☃.txt", "unicode name"},
      {"odd/q\"uote\\back?.txt", "odd name"},
  };
  for (const auto& [name, data] : files) spit(in.path() / name, data);

  ASSERT_EQ(run_assetpack(in.path(), out.path()), 0);
  const std::string source = slurp(out.path() / "table.cpp");
  const std::string blob = slurp(out.path() / "blob");
  EXPECT_NE(slurp(out.path() / "blob.S").find(".incbin \"" + fs::absolute(out.path() / "blob").string() + "\""),
            std::string::npos);

  ParsedTable parsed = parse_table(source);
  ASSERT_EQ(parsed.entries.size(), files.size());
  EXPECT_TRUE(std::is_sorted(parsed.keys.begin(), parsed.keys.end()));
  EXPECT_LT(blob.size(), big.size() / 2);  // stored compressed

  std::span<const std::uint8_t> blob_bytes(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
  Table table(parsed.entries, blob_bytes);
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    auto with_slash = table.get("/" + name);
    ASSERT_TRUE(with_slash);
    EXPECT_EQ(std::string(with_slash->begin(), with_slash->end()), data);
    EXPECT_EQ(table.get(name), with_slash);  // the leading "/" is optional
  }
  EXPECT_FALSE(table.get("/missing.js"));
  EXPECT_FALSE(table.get("/assets"));  // directories are not entries

  std::size_t seen = 0, compressed_total = 0;
  table.iterate([&](std::string_view key, std::span<const std::uint8_t> compressed) {
    EXPECT_TRUE(files.count(std::string(key.substr(1))));
    ++seen;
    compressed_total += compressed.size();
  });
  EXPECT_EQ(seen, files.size());
  EXPECT_EQ(compressed_total, blob.size());

  // Serving straight from what was packed.
  auto r = serve_from([&](std::string_view k) { return table.get(k); }, "kivo-app://localhost/some/route",
                      "kivo-app://localhost");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), files.at("index.html"));
}

TEST(AssetPack, DamagedEntriesReadAsAbsent) {
  TempDir in, out;
  spit(in.path() / "a.txt", std::string(5000, 'x'));
  ASSERT_EQ(run_assetpack(in.path(), out.path()), 0);
  ParsedTable parsed = parse_table(slurp(out.path() / "table.cpp"));
  const std::string blob = slurp(out.path() / "blob");
  ASSERT_EQ(parsed.entries.size(), 1u);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
  const PackedEntry good = parsed.entries[0];
  ASSERT_TRUE(Table(std::span(&good, 1), bytes).get("a.txt"));

  const std::vector<PackedEntry> damaged = {
      {"/a.txt", good.offset, good.size - 1, good.raw_size},       // truncated stream
      {"/a.txt", good.offset, good.size, good.raw_size - 1},       // more output than recorded
      {"/a.txt", good.offset, good.size, good.raw_size + 1},       // less output than recorded
      {"/a.txt", blob.size(), 10, good.raw_size},                  // past the end of the blob
      {"/a.txt", std::uint64_t(-1), 2, good.raw_size},             // offset overflow
  };
  for (const auto& e : damaged) EXPECT_FALSE(Table(std::span(&e, 1), bytes).get("a.txt")) << e.offset << "+" << e.size;
}

// The interface is rebuilt on every build: packing the same files again leaves the outputs as
// they were, times included, so that nothing after them is compiled or linked again; a changed
// file writes them anew.
TEST(AssetPack, PackingTheSameFilesAgainLeavesTheOutputsAlone) {
  TempDir in, out;
  spit(in.path() / "index.html", "<!doctype html><p>kivo</p>");
  spit(in.path() / "assets/app.js", std::string(20000, 'a'));
  ASSERT_EQ(run_assetpack(in.path(), out.path()), 0);
  const std::vector<std::string> outputs = {"blob", "table.cpp", "blob.S"};
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& name : outputs) fs::last_write_time(out.path() / name, old_time);
  spit(in.path() / "index.html", "<!doctype html><p>kivo</p>");  // rewritten, same bytes
  ASSERT_EQ(run_assetpack(in.path(), out.path()), 0);
  for (const auto& name : outputs) EXPECT_EQ(fs::last_write_time(out.path() / name), old_time) << name;
  spit(in.path() / "assets/app.js", std::string(25000, 'b'));
  ASSERT_EQ(run_assetpack(in.path(), out.path()), 0);
  EXPECT_NE(fs::last_write_time(out.path() / "blob"), old_time);
  EXPECT_NE(fs::last_write_time(out.path() / "table.cpp"), old_time);
  EXPECT_EQ(fs::last_write_time(out.path() / "blob.S"), old_time) << "its text names the blob only";
}

TEST(AssetPack, MissingFolderPacksAnEmptyTable) {
  TempDir out;
  ASSERT_EQ(run_assetpack(out.path() / "no-such-dist", out.path()), 0);
  EXPECT_NE(slurp(out.path() / "table.cpp").find("packed_entries() { return {}; }"), std::string::npos);
  EXPECT_TRUE(slurp(out.path() / "blob").empty());
  EXPECT_TRUE(parse_table(slurp(out.path() / "table.cpp")).entries.empty());
}

TEST(EmbeddedTable, EveryLinkedEntryDecompresses) {
  // Whatever ui/dist held at build time: every entry reads back, and the page is there
  // whenever anything was packed.
  std::size_t count = 0;
  iterate([&](std::string_view key, std::span<const std::uint8_t>) {
    ++count;
    EXPECT_TRUE(get(key).has_value()) << key;
  });
  EXPECT_EQ(count, table().size());
  if (count > 0) {
    EXPECT_TRUE(get("index.html").has_value());
  }
}

TEST(EmbeddedTable, ThePageLoadsOneModuleScriptAndOneStyleSheet) {
  auto page = get("index.html");
  if (!page) GTEST_SKIP() << "no interface was packed";
  std::string text(page->begin(), page->end());
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<script"), 1u) << text;
  EXPECT_EQ(count("<script type=\"module\" crossorigin src=\"/assets/"), 1u) << text;
  EXPECT_EQ(count("<link"), 2u) << text;  // the icon and the style sheet
  EXPECT_EQ(count("<link rel=\"stylesheet\" crossorigin href=\"/assets/"), 1u) << text;
  EXPECT_EQ(count("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/favicon.svg\""), 1u) << text;
  EXPECT_EQ(count("modulepreload"), 0u) << text;
  EXPECT_EQ(count("<style"), 0u) << text;
  EXPECT_EQ(count("nonce"), 0u) << text;
}

}  // namespace
}  // namespace kivo::embedded
