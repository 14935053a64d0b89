// Bookmarks and history, each against its yardstick in the same run:
//   history   a search of three words over 10,000 entries with 10 visits each (newest first,
//             one page of 100, written as the command's JSON) against SQLite FTS5 on the same
//             rows (a MATCH of the three words joined to the visits, ORDER BY time, LIMIT 100).
//   suggest   the address bar's suggestions for each keystroke of a typed address (after a
//             visit, so the first keystroke updates the index) against an FTS5 prefix query
//             (MATCH 'prefix*' ORDER BY rank LIMIT 8) per keystroke.
//   import    reading a 50,000-bookmark HTML file and merging it into an empty tree against
//             Python's html.parser building the same tree (timed inside Python).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "browser/model/bookmarks.hpp"
#include "browser/model/history.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace bm = kivo::browser::bookmarks;
namespace hist = kivo::browser::history;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The generators index this table with % 20, and the history search takes one word from each of
// its first three groups of five. Shortening the table means changing those numbers too.
const char* kWords[] = {"guide", "release", "notes", "kernel", "rust", "python", "docs", "api", "design", "review",
                        "board", "music", "travel", "recipe", "garden", "photo", "market", "school", "health", "sport"};

struct Row {
  std::string url, title;
  std::vector<std::uint64_t> times;
};

// The fixed seed, together with the fixed time passed by main, gives the same rows on every run of
// a build, so figures from different runs describe the same data.
std::vector<Row> rows_of(std::uint64_t now) {
  std::mt19937_64 rng(42);
  std::vector<Row> out;
  for (int i = 0; i < 10'000; ++i) {
    Row r;
    // The index at the end makes each URL unique. The store is keyed by URL, so equal addresses
    // would collapse into one entry there while SQLite kept them all.
    r.url = fmt::format("https://{}{}.example.com/{}/{}", kWords[rng() % 20], i % 300, kWords[rng() % 20], i);
    r.title = fmt::format("{} {} {} page {}", kWords[rng() % 20], kWords[rng() % 20], kWords[rng() % 20], i);
    for (int k = 0; k < 10; ++k) r.times.push_back(now - (rng() % 7'000'000'000ull));
    // Ascending order is required: main takes times.back() as the entry's last visit.
    std::sort(r.times.begin(), r.times.end());
    out.push_back(std::move(r));
  }
  return out;
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::exit(1);
  }
}

// The caller owns the returned connection and closes it. The table is filled from the same rows as
// the store, before any clock starts.
sqlite3* fts_of(const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  exec(db, "CREATE VIRTUAL TABLE entries USING fts5(url, title); CREATE TABLE visits(entry INTEGER, at INTEGER);"
           "CREATE INDEX visits_at ON visits(at);");
  // One transaction holds all 110,000 inserts (10,000 entries and 100,000 visits); otherwise each
  // would be a transaction of its own.
  exec(db, "BEGIN");
  sqlite3_stmt *e = nullptr, *v = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries(rowid, url, title) VALUES (?, ?, ?)", -1, &e, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO visits VALUES (?, ?)", -1, &v, nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // This rowid is the join key that visits.entry repeats. Row 0 gets rowid 1, and its ten visits
    // are stored with entry 1.
    sqlite3_bind_int64(e, 1, static_cast<sqlite3_int64>(i + 1));
    // SQLITE_STATIC makes no copy, which holds here because the strings in rows stay unchanged
    // until the statement has been stepped.
    sqlite3_bind_text(e, 2, rows[i].url.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(e, 3, rows[i].title.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(e);
    sqlite3_reset(e);
    for (auto t : rows[i].times) {
      sqlite3_bind_int64(v, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_int64(v, 2, static_cast<sqlite3_int64>(t));
      sqlite3_step(v);
      sqlite3_reset(v);
    }
  }
  sqlite3_finalize(e);
  sqlite3_finalize(v);
  exec(db, "COMMIT");
  return db;
}

// Runs a prepared query to the end, collecting its rows as text (what an answer would carry).
std::size_t run_query(sqlite3_stmt* st, const std::string& match) {
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  std::string out;
  std::size_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      auto* t = sqlite3_column_text(st, c);
      // A NULL column comes back as a null pointer, which must not be appended to a string.
      if (t) out += reinterpret_cast<const char*>(t);
    }
    ++n;
  }
  // The statement is reused for the next query, and SQLite refuses new bindings until it has been
  // reset.
  sqlite3_reset(st);
  return n;
}

// Folders hold up to 500 links, and the inner loop also stops at the total: 50,000 links make 100
// folders, while 1,200 would make folders of 500, 500 and 200. The &amp; in names and addresses
// makes both parsers decode entities.
std::string html_of(std::size_t count) {
  std::string out = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  std::size_t made = 0;
  for (int f = 0; made < count; ++f) {
    out += fmt::format("    <DT><H3 ADD_DATE=\"1700000000\">Folder {} &amp; more</H3>\n    <DL><p>\n", f);
    for (int i = 0; i < 500 && made < count; ++i, ++made)
      out += fmt::format("        <DT><A HREF=\"https://site{}.example.com/page/{}?a=1&amp;b=2\" ADD_DATE=\"1700000{}\">Page {} of {}</A>\n",
                         made % 997, made, made % 1000, made, kWords[made % 20]);
    out += "    </DL><p>\n";
  }
  out += "</DL><p>\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, work = "/tmp", python = "python3", script;
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--python-script" && i + 1 < argc) script = argv[++i];
  }
  const std::uint64_t now = 1'800'000'000'000ull;
  bool ok = true;

  if (only.empty() || only == "history" || only == "suggest") {
    auto rows = rows_of(now);
    hist::Store store;
    for (const auto& r : rows) {
      hist::Entry e;
      e.url = r.url;
      e.title = r.title;
      e.visits = 10;
      e.times = r.times;
      e.last = r.times.back();
      store.entries()[e.url] = e;
    }
    auto* db = fts_of(rows);
    if (only.empty() || only == "history") {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT e.url, e.title, v.at FROM entries e JOIN visits v ON v.entry = e.rowid "
                         "WHERE entries MATCH ?1 ORDER BY v.at DESC LIMIT 100",
                         -1, &st, nullptr);
      std::vector<double> ours, theirs;
      std::size_t a = 0, b = 0;
      for (int r = 0; r <= runs; ++r) {
        hist::Query q;
        // The three words come from separate groups of the table and repeat every five rounds: r=1
        // searches for "release docs music". FTS5 joins bare words with an implicit AND, so an
        // entry must contain all three.
        q.text = fmt::format("{} {} {}", kWords[r % 5], kWords[5 + r % 5], kWords[10 + r % 5]);
        q.limit = 100;
        auto t0 = Clock::now();
        // Writing the JSON is inside the timed span, as run_query's collecting of row text is on
        // the SQLite side.
        auto answer = hist::search(store, q).dump();
        auto t1 = Clock::now();
        auto n = run_query(st, *q.text);
        auto t2 = Clock::now();
        if (r == 0) continue;  // warm-up
        a += answer.size();
        b += n;
        ours.push_back(ms(t1 - t0));
        theirs.push_back(ms(t2 - t1));
      }
      sqlite3_finalize(st);
      double ratio = median(ours) / median(theirs);
      std::printf("history search: kivo %.2f ms, FTS5 %.2f ms, ratio %.2f (goal ≤ 1.5)%s\n", median(ours), median(theirs), ratio,
                  a && b ? "" : " — no rows?");
      ok &= a && b;
    }
    if (only.empty() || only == "suggest") {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT url, title FROM entries WHERE entries MATCH ?1 ORDER BY rank LIMIT 8", -1, &st, nullptr);
      std::vector<double> ours, theirs, worst;
      const std::string typed = "kernel42.example";
      for (int r = 0; r <= runs; ++r) {
        double mine = 0, fts = 0, top = 0;
        // A visit before the typing starts, as in use: the first keystroke brings the
        // suggestions' index up to date.
        auto& visited = store.entries().begin()->second;
        visited.visits += 1;
        // Each round stores a different newest time, such as now - 3 for r=3, and last must follow
        // it. These edits change the shared store, so the history search is measured before them.
        visited.times.back() = now - static_cast<std::uint64_t>(r);
        visited.last = visited.times.back();
        for (std::size_t k = 1; k <= typed.size(); ++k) {
          auto prefix = typed.substr(0, k);
          auto t0 = Clock::now();
          auto answer = hist::suggest(store, prefix, 8, now);
          auto t1 = Clock::now();
          std::string word;
          // Punctuation becomes a space and the ends are trimmed, then the whole is quoted with a
          // star after it. "kernel42.ex" turns into "kernel42 ex"*, a phrase whose last word is
          // matched as a prefix.
          for (char c : prefix) word += std::isalnum(static_cast<unsigned char>(c)) ? c : ' ';
          auto t = std::string("\"") + std::string(kivo::text::trim(word)) + "\"*";
          run_query(st, t);
          auto t2 = Clock::now();
          mine += ms(t1 - t0);
          fts += ms(t2 - t1);
          top = std::max(top, ms(t1 - t0));
        }
        if (r == 0) continue;
        // A round counts as its mean per keystroke, so 32 ms over the 16 prefixes gives 2 ms. The
        // slowest figure printed later is the median of the rounds' maxima, not the single worst
        // keystroke.
        ours.push_back(mine / static_cast<double>(typed.size()));
        theirs.push_back(fts / static_cast<double>(typed.size()));
        worst.push_back(top);
      }
      // The statement has to be finalized before sqlite3_close, which refuses to close a
      // connection with statements left open.
      sqlite3_finalize(st);
      std::printf("suggestions per keystroke: kivo %.2f ms (slowest %.2f ms), FTS5 prefix %.2f ms, ratio %.2f (goal ≤ 1.5, each < 16 ms)\n",
                  median(ours), median(worst), median(theirs), median(ours) / median(theirs));
    }
    sqlite3_close(db);
  }

  if (only.empty() || only == "import") {
    auto file = fs::path(work) / "bookmarks-50000.html";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the first read.
    std::ofstream(file, std::ios::binary) << html_of(50'000);
    std::vector<double> ours;
    std::size_t added = 0;
    for (int r = 0; r <= runs; ++r) {
      auto t0 = Clock::now();
      auto text = bm::read_text(file);
      auto set = bm::parse_html(*text);
      // Each round merges into a new tree; a reused one would already hold the bookmarks of the
      // round before.
      auto tree = bm::Tree::make_default();
      auto merged = bm::merge_import_as(tree, "“bookmarks”", std::move(*set), now, false);
      auto t1 = Clock::now();
      if (r == 0) continue;
      added = merged ? merged->added : 0;
      ours.push_back(ms(t1 - t0));
    }
    std::string cmd = fmt::format("{} '{}' '{}' {}", python, script, file.string(), runs);
    std::FILE* p = ::popen(cmd.c_str(), "r");
    double theirs = 0;
    std::size_t links = 0;
    // Both numbers, milliseconds and the link count, must be read. If the pipe did not open, the
    // short circuit keeps fscanf from using a null stream.
    if (!p || std::fscanf(p, "%lf %zu", &theirs, &links) != 2) {
      std::fprintf(stderr, "the Python side gave no figure\n");
      ok = false;
    }
    if (p) ::pclose(p);
    std::printf("import of 50,000 bookmarks: kivo %.1f ms (added %zu), Python html.parser %.1f ms (%zu links), ratio %.2f (goal ≤ 0.5)\n",
                median(ours), added, theirs, links, theirs > 0 ? median(ours) / theirs : 0.0);
  }
  // The exit code reports a history total of zero or a missing Python figure. A ratio beyond its
  // goal is printed but does not make the program fail.
  return ok ? 0 : 1;
}
