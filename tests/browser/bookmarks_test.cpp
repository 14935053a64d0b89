// The bookmark tree, its file, the stored-text rules, bookmark HTML and the merge of imports.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <regex>

#include "../support/temp_dir.hpp"
#include "browser/model/bookmarks.hpp"
#include "platform/text.hpp"

namespace kivo::browser::bookmarks {
namespace {

namespace fs = std::filesystem;

// Opening the stream truncates an existing file, so a second call on the same path replaces the
// first text. The stream is a temporary that closes at the end of the statement, so the bytes are
// on disk before a test reads them back.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so comparing it with expected text fails
// instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Neither the lookup nor its child list is checked here: the id must name a folder that exists.
// The reference points into the tree, so take it after the last change to the tree and not before.
const std::vector<Node>& kids(const Tree& t, std::string_view id) { return *Tree::walk(t.roots, id)->children; }

TEST(BookmarkTree, DefaultTreeAndAdding) {
  auto t = Tree::make_default();
  EXPECT_EQ(t.version, 1u);
  ASSERT_EQ(t.roots.size(), 2u);
  EXPECT_EQ(t.roots[0].id, "bar");
  EXPECT_EQ(t.roots[0].title, "Bookmarks bar");
  EXPECT_EQ(t.roots[1].title, "Other bookmarks");
  // With no parent and no index the bookmark goes to the end of the bar, and with no title it is
  // named after its address. The number before the flag is the creation time in milliseconds.
  auto a = t.add_as(std::nullopt, std::nullopt, std::nullopt, "example.com", 5, false);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(std::regex_match(a->id, std::regex("b[0-9a-f]{12}")));
  EXPECT_EQ(*a->url, "https://example.com/");
  EXPECT_EQ(a->title, "example.com");
  auto first = t.add_as("bar", 0, std::string("  First\t one "), "https://a.test/x?q#f", 6, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "First one");
  // An index past the end means the end: with two children present, 99 lands at position 2. The
  // blank title counts as none, and the one made from the address leaves out the port, the query
  // and the fragment.
  auto last = t.add_as("bar", 99, std::string(" "), "https://a.test:8080/path?q#f", 7, false);
  EXPECT_EQ(last->title, "a.test/path");
  const auto& bar = kids(t, "bar");
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[0].id, first->id);
  EXPECT_EQ(bar[2].id, last->id);
  // The id exists but belongs to a bookmark, and the refusal is worded as for a folder that isn't
  // there.
  EXPECT_EQ(t.add_as(a->id, std::nullopt, std::nullopt, "b.test", 1, false).error(),
            "no bookmark folder " + a->id + " (list them with bookmarks.list)");
  // Cleaning takes out the spaces, the tab and the control character, which leaves nothing. Unlike
  // a bookmark, a folder has no address to take a name from.
  EXPECT_EQ(t.add_folder(std::nullopt, std::nullopt, " \t\x01 ", 1).error(), "a folder needs a name");
}

TEST(BookmarkTree, InsertGivesFreshIdsAndKeepsTheLimit) {
  auto t = Tree::make_default();
  // Two kinds of id clash are set up below: the first child takes the id of a root, and the second
  // shares its id with the folder that holds it.
  auto folder = Node::make_folder("F", {Node::link("a", "https://a/", 0), Node::link("b", "https://b/", 0)}, 0);
  (*folder.children)[0].id = "bar";
  (*folder.children)[1].id = "same";
  folder.id = "same";
  auto stored = t.insert("other", std::nullopt, folder);
  ASSERT_TRUE(stored);
  // The folder's own id is free in the tree, so it stays. Each child's id is taken by then, one by
  // the root and one by the folder itself, so both are replaced.
  EXPECT_EQ(stored->id, "same");
  EXPECT_NE((*stored->children)[0].id, "bar");
  EXPECT_NE((*stored->children)[1].id, "same");
  // 99,999 nodes below the roots: one more fits, the next does not.
  auto big = Tree::make_default();
  std::vector<Node> many(kMaxNodes - 1, Node::link("x", "https://x/", 0));
  // The nodes are copies of one link and share its id. They are moved straight into the root
  // without insert, which would have replaced clashing ids, so they get distinct ones here.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].id = "n" + std::to_string(i);
  *big.roots[1].children = std::move(many);
  EXPECT_TRUE(big.add_as(std::nullopt, std::nullopt, std::nullopt, "https://y/", 0, false));
  EXPECT_EQ(big.add_as(std::nullopt, std::nullopt, std::nullopt, "https://z/", 0, false).error(),
            "kivo keeps at most 100000 bookmarks");
}

// Folders as deep as the operations let them go come back from the file at the next start;
// one level more is refused by every operation that places a node, and leaves the tree as it was.
TEST(BookmarkTree, NestingStaysWithinWhatTheFileReadsBack) {
  // Turns each operation's result into one string, so that the table can hold a success and a
  // refusal in the same field.
  auto outcome = [](const auto& r) { return r ? std::string("placed") : r.error(); };
  auto t = Tree::make_default();
  std::vector<std::string> chain;  // chain[i] is held by i + 1 folders, the bar counted
  std::string parent = "bar";
  // Each folder goes into the one made before it. The first is held by the bar alone, the last by
  // exactly kMaxNesting folders, so every add succeeds and nothing more fits inside the last.
  for (std::size_t i = 0; i < kMaxNesting; ++i) {
    auto f = t.add_folder(parent, std::nullopt, fmt::format("F{}", i), 1);
    ASSERT_TRUE(f) << i << ": " << f.error();
    chain.push_back(parent = f->id);
  }
  auto pair = *t.add_folder("other", std::nullopt, "Pair", 1);
  auto link = *t.add_as(pair.id, std::nullopt, std::nullopt, "https://pair.test/", 1, false);
  auto loose = *t.add_as("other", std::nullopt, std::nullopt, "https://loose.test/", 1, false);
  // A child of "above" is held by kMaxNesting folders, so a single bookmark still fits there, but
  // a folder with a link inside does not: the link would be one too deep. Under "two_above" that
  // same folder fits, with its link exactly at the bound.
  const auto deepest = chain.back(), above = chain[kMaxNesting - 2], two_above = chain[kMaxNesting - 3];
  const auto refusal = fmt::format("kivo keeps bookmarks at most {} folders deep", kMaxNesting);
  const auto before = file_text(t);
  struct Case {
    const char* what;
    // Takes the tree by reference because it runs on a copy that is compared with the untouched
    // text afterwards.
    std::function<std::string(Tree&)> op;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"folder into the deepest", [&](Tree& x) { return outcome(x.add_folder(deepest, 0, "more", 1)); }, refusal},
           {"bookmark into the deepest",
            [&](Tree& x) { return outcome(x.add_as(deepest, 0, std::nullopt, "https://d.test/", 1, false)); }, refusal},
           {"subtree of two levels one above",
            [&](Tree& x) { return outcome(x.insert(above, 0, Node::make_folder("S", {Node::link("l", "https://l/", 1)}, 1))); },
            refusal},
           {"appended bookmark into the deepest",
            [&](Tree& x) {
              auto r = x.append_all(deepest, {Node::link("l", "https://l/", 1)});
              return r ? std::string("placed") : r.error();
            },
            refusal},
           {"folder of two levels moved one above", [&](Tree& x) { return outcome(x.move_to(pair.id, above, 0)); }, refusal},
           {"bookmark moved into the deepest", [&](Tree& x) { return outcome(x.move_to(loose.id, deepest, 0)); }, refusal},
           // The bound is exact: what reaches the deepest level and no further is placed.
           {"folder of two levels moved two above", [&](Tree& x) { return outcome(x.move_to(pair.id, two_above, 0)); }, "placed"},
           {"bookmark one above", [&](Tree& x) { return outcome(x.move_to(loose.id, above, 0)); }, "placed"},
       }) {
    // A fresh copy for each case, so one that places a node does not change the depths the next
    // case relies on.
    auto copy = t;
    EXPECT_EQ(c.op(copy), c.want) << c.what;
    // Compares the whole file text, so a node removed from its old place before a move was refused
    // would show up here. Comparing inside EXPECT_TRUE keeps two very deep documents out of the
    // failure message.
    if (c.want != "placed") EXPECT_TRUE(file_text(copy) == before) << c.what << " changed the tree";
  }
  // These two moves repeat the accepted cases on the real tree, so the file written next holds
  // both a nested link and a loose bookmark exactly at the bound.
  ASSERT_TRUE(t.move_to(pair.id, two_above, std::nullopt));
  ASSERT_TRUE(t.move_to(loose.id, above, std::nullopt));
  // A restart reads every level back, and nothing is set aside as broken.
  testing::TempDir dir;
  auto path = dir / "bookmarks.json";
  write(path, file_text(t));
  bool kept = false;
  auto back = load(path, 9, &kept);
  // The number given to load becomes part of the name of the copy set aside, so this is the file a
  // failed read would have left.
  EXPECT_FALSE(fs::exists(dir / "bookmarks.broken-9.json"));
  EXPECT_TRUE(file_text(back) == file_text(t)) << "the tree read back differs";
  ASSERT_TRUE(Tree::walk(back.roots, deepest));
  // This link sits inside the pair at the deepest level allowed, so finding it shows that the
  // reader accepts the full depth the operations do.
  EXPECT_TRUE(Tree::walk(back.roots, link.id));
}

TEST(BookmarkTree, RemoveMoveUpdateRefusals) {
  auto t = Tree::make_default();
  auto f = *t.add_folder("bar", std::nullopt, "Work", 1);
  auto inner = *t.add_folder(f.id, std::nullopt, "Inner", 1);
  auto a = *t.add_as("bar", std::nullopt, std::string("A"), "https://a.test/", 1, false);
  auto b = *t.add_as("bar", std::nullopt, std::string("B"), "https://b.test/", 1, false);
  EXPECT_EQ(t.remove("bar").error(), "the Bookmarks bar and Other bookmarks can't be removed");
  EXPECT_EQ(t.move_to("other", "bar", std::nullopt).error(), "the Bookmarks bar and Other bookmarks can't be moved");
  // "Inner" lies inside the folder being moved, so the move would cut the whole branch off from
  // the roots. The next line is the same refusal for the folder as its own target.
  EXPECT_EQ(t.move_to(f.id, inner.id, std::nullopt).error(), "a folder can't move into itself");
  EXPECT_EQ(t.move_to(f.id, f.id, std::nullopt).error(), "a folder can't move into itself");
  EXPECT_EQ(t.update_as("other", std::string("x"), std::nullopt, false).error(),
            "the Bookmarks bar and Other bookmarks keep their names");
  EXPECT_EQ(t.update_as(f.id, std::nullopt, std::string("https://x/"), false).error(), "a folder has no address");
  // A blank name is refused here, while add_as takes a blank title and makes one from the address.
  EXPECT_EQ(t.update_as(a.id, std::string("  "), std::nullopt, false).error(), "the name is empty");
  EXPECT_EQ(t.remove("nope").error(), "no bookmark nope (list them with bookmarks.list)");
  // Moving within a folder from position 0 to index 1 lands after the child that followed.
  auto moved = t.move_to(f.id, "bar", 1);
  ASSERT_TRUE(moved);
  // The index counts positions after the node has been taken out: [Work, A, B] becomes [A, B], and
  // inserting at 1 gives [A, Work, B].
  EXPECT_EQ(kids(t, "bar")[0].id, a.id);
  EXPECT_EQ(kids(t, "bar")[1].id, f.id);
  auto removed = t.remove(f.id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->parent, "bar");
  EXPECT_EQ(removed->index, 1u);
  // The count includes the folder itself: "Work" and "Inner" make 2.
  EXPECT_EQ(removed->node.count(), 2u);
  // What remove returned is enough to undo it. The ids are free again after the removal, so insert
  // keeps them for the folder and for what it holds.
  auto back = t.insert(removed->parent, removed->index, removed->node);
  EXPECT_EQ(back->id, f.id);
  EXPECT_EQ((*back->children)[0].id, inner.id);
  EXPECT_EQ(kids(t, "bar")[1].id, f.id);
  (void)b;
}

TEST(BookmarkTree, SearchInTreeOrderWithPaths) {
  auto t = Tree::make_default();
  auto f = *t.add_folder("bar", std::nullopt, "Docs", 1);
  t.add_as(f.id, std::nullopt, std::string("Rust Book"), "https://doc.rust-lang.org/book/", 1, false);
  t.add_as("other", std::nullopt, std::string("News"), "https://news.test/", 1, false);
  // Every word must match, but not in the same field: "book" is in the title, while "rust-lang"
  // occurs only in the address.
  auto r = t.search("BOOK rust-lang", 50);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["path"], "Bookmarks bar \xE2\x80\xBA Docs");
  EXPECT_EQ(r[0]["folder"], false);
  // The order of the keys is part of the result. A JSON object that sorts its keys would give
  // "folder" first and fail here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "url", "folder", "path"}));
  // A query without words matches each node below the roots, folders included: "Docs", "Rust Book"
  // and "News". The two roots are not listed themselves.
  auto all = t.search("  ", 50);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["title"], "Docs");
  EXPECT_EQ(all[0]["url"], nullptr);
  EXPECT_EQ(t.search("", 1).size(), 1u);
  // A word matches anywhere inside the text, not just at its start, and an entry that matches in
  // both title and address is listed once.
  EXPECT_EQ(t.search("ook", 50).size(), 1u);
  // Letter case counts for no script: words and titles are lowered by the Unicode tables.
  t.add_as("other", std::nullopt, std::string("Éducation Überblick"), "https://schule.test/", 1, false);
  for (const char* q : {"ÜBERBLICK", "éducation", "ÉDUC über"}) {
    auto hit = t.search(q, 50);
    ASSERT_EQ(hit.size(), 1u) << q;
    EXPECT_EQ(hit[0]["title"], "Éducation Überblick") << q;
  }
}

TEST(BookmarkFile, WritesTwoSpaceLayoutAndReadsItBack) {
  auto t = Tree::make_default();
  // The node is built by hand and pushed straight into the bar because ids given by the tree
  // differ from run to run, and the comparison below needs a fixed one.
  auto n = Node::link("A \"q\"", "https://a.test/", 12);
  n.id = "b000000000001";
  Tree::walk_mut(t.roots, "bar")->children->push_back(n);
  // The text is compared byte for byte: "children" comes before "added", a bookmark has "url" and
  // no "children", an empty folder keeps its "[]", and no newline follows the last brace.
  EXPECT_EQ(file_text(t),
            "{\n"
            "  \"version\": 1,\n"
            "  \"roots\": [\n"
            "    {\n"
            "      \"id\": \"bar\",\n"
            "      \"title\": \"Bookmarks bar\",\n"
            "      \"children\": [\n"
            "        {\n"
            "          \"id\": \"b000000000001\",\n"
            "          \"title\": \"A \\\"q\\\"\",\n"
            "          \"url\": \"https://a.test/\",\n"
            "          \"added\": 12\n"
            "        }\n"
            "      ],\n"
            "      \"added\": 0\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"other\",\n"
            "      \"title\": \"Other bookmarks\",\n"
            "      \"children\": [],\n"
            "      \"added\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  testing::TempDir dir;
  auto path = dir / "bookmarks.json";
  write(path, file_text(t));
  // Writing what was loaded must give the same text, so a start without changes does not alter the
  // file.
  EXPECT_EQ(file_text(load(path, 1)), file_text(t));
}

// A store the user keeps elsewhere and links in is read through the link: its bookmarks load
// and nothing is set aside as broken.
TEST(BookmarkFile, ALinkedStoreLoadsThroughItsLink) {
  testing::TempDir dir;
  auto t = Tree::make_default();
  ASSERT_TRUE(t.insert("bar", std::nullopt, Node::link("Kept", "https://kept.test/", 5)).has_value());
  write(dir / "dotfiles" / "bookmarks.json", file_text(t));
  fs::create_symlink(dir / "dotfiles" / "bookmarks.json", dir / "bookmarks.json");
  bool kept = false;
  // Had the link not been followed, the store would count as missing and load would give the
  // default tree without "Kept", which the comparison below catches.
  auto back = load(dir / "bookmarks.json", 11, &kept);
  EXPECT_TRUE(file_text(back) == file_text(t)) << "the linked store did not load";
  EXPECT_FALSE(fs::exists(dir / "bookmarks.broken-11.json"));
}

TEST(BookmarkFile, LoadKeepsUnreadableFilesAsideAndRestoresRoots) {
  testing::TempDir dir;
  auto path = dir / "bookmarks.json";
  // A missing file is no error: the default tree comes back, and loading does not create the file.
  EXPECT_EQ(load(path, 1).roots.size(), 2u);
  EXPECT_FALSE(fs::exists(path));
  // In order: broken JSON, a negative time, a root with nothing but an id, and a repeated key. The
  // last is refused even though its values agree, where a lenient parser would simply take one of
  // them.
  for (std::string bad : {"{", R"({"version":1,"roots":[{"id":"bar","title":"x","added":-1}]})",
                          R"({"version":1,"roots":[{"id":"bar"}]})",
                          R"({"version":1,"version":2,"roots":[]})"}) {
    write(path, bad);
    bool kept = false;
    auto t = load(path, 77, &kept);
    EXPECT_TRUE(kept);
    EXPECT_EQ(file_text(t), file_text(Tree::make_default())) << bad;
    // The same number is used in each round, so the copy of one bad text replaces the copy from
    // the round before.
    EXPECT_EQ(read(dir / "bookmarks.broken-77.json"), bad);
    // The unreadable file is copied aside, not moved: the original is still in its place with the
    // same bytes.
    EXPECT_EQ(read(path), bad);
  }
  // A store larger than the cap on other browsers' files is still the user's own store.
  {
    std::string big = R"({"version":1,"roots":[{"id":"bar","title":"Bookmarks bar","added":0,"children":[)";
    // Each address is 8015 characters, long enough to pass the size cap with few entries and still
    // under the 8192 allowed for an address.
    const std::string url = "https://a.test/" + std::string(8000, 'x');
    std::size_t n = 0;
    // The loop ends once the text is past kMaxFile, before the closing part is added, so the
    // finished file is certainly over the cap. By then n is both the next unused id and the number
    // of entries expected back.
    while (big.size() <= kMaxFile) {
      if (n) big += ',';
      big += fmt::format(R"({{"id":"b{}","title":"t","url":"{}","added":0}})", n++, url);
    }
    big += R"(]},{"id":"other","title":"Other bookmarks","added":0,"children":[]}]})";
    write(path, big);
    bool kept = false;
    auto t = load(path, 78, &kept);
    EXPECT_FALSE(fs::exists(dir / "bookmarks.broken-78.json"));
    ASSERT_EQ(t.roots.size(), 2u);
    ASSERT_TRUE(t.roots[0].children);
    EXPECT_EQ(t.roots[0].children->size(), n);
  }
  // A readable file may have a version other than 1, fields load does not know, and a root without
  // "added". The version is kept, and the absent bar is put back in front of the root that was
  // there.
  write(path, R"({"version":7,"extra":1,"roots":[{"id":"other","title":"O","children":[],"x":1}]})");
  auto t = load(path, 1);
  EXPECT_EQ(t.version, 7u);
  ASSERT_EQ(t.roots.size(), 2u);
  EXPECT_EQ(t.roots[0].id, "bar");
  EXPECT_EQ(t.roots[1].title, "O");
}

TEST(BookmarkText, AddressRules) {
  struct Case {
    std::string in;
    // Whether javascript: addresses are accepted; the other schemes are treated alike either way.
    bool scripts;
    std::string out;  // the address, or "!" and the refusal
  };
  const std::string agents =
      "!javascript: addresses can't be bookmarked by agents — a bookmarklet runs in the user's signed-in pages, so "
      "only the user adds one (Bookmark manager, or an import)";
  std::vector<Case> cases = {
      {"example.com", false, "https://example.com/"},
      {"localhost:3000/x", false, "http://localhost:3000/x"},
      {"127.0.0.1:8080", false, "http://127.0.0.1:8080/"},
      {"HTTPS://Example.COM/A", false, "https://example.com/A"},
      {"file:///tmp/a.html", false, "file:///tmp/a.html"},
      {"mailto:a@b.test", false, "!mailto: addresses can't be bookmarked (only web pages and files)"},
      {"about:blank", false, "!about: addresses can't be bookmarked (only web pages and files)"},
      {"ftp://a.test/", false, "!ftp: addresses can't be bookmarked (only web pages and files)"},
      {"   ", false, "!the address is empty"},
      {"https://[x", false, "!not a web address: https://[x"},
      {"  JavaScript:alert(1)", true, "javascript:alert(1)"},
      {"javascript:alert(1)", false, agents},
      {"javascript:   ", true, "!the bookmarklet has no code"},
      {"https://a.test/" + std::string(8192 - 15, 'x'), false, "https://a.test/" + std::string(8192 - 15, 'x')},
      {"https://a.test/" + std::string(8193 - 15, 'x'), false, "!the address is too long"},
      // Short as typed and kept whole, though spelling each quote as %22 takes it past the bound.
      {"https://a.test/" + std::string(3000, '"'), false, [] {
         std::string out = "https://a.test/";
         // Each quote grows to three characters, so 3015 typed become 15 + 9000 = 9015. The bound
         // of 8192 is therefore measured on the input and not on the result.
         for (int i = 0; i < 3000; ++i) out += "%22";
         return out;
       }()},
  };
  for (const auto& c : cases) {
    // The "!" in front of a refusal keeps it from passing for an address that happens to read the
    // same.
    auto got = normalize_url_as(c.in, c.scripts);
    EXPECT_EQ(got ? *got : "!" + got.error(), c.out) << c.in;
  }
  // Leading blanks and letter case don't hide the scheme, but a space before the colon, as in the
  // next line, makes it something else.
  EXPECT_TRUE(is_bookmarklet(" \tJAVASCRIPT:x"));
  EXPECT_FALSE(is_bookmarklet("javascript :x"));
  // Runs of blanks become one space and the ends are trimmed. The last two bytes are the control
  // character U+0085 in UTF-8, which goes too.
  EXPECT_EQ(clean_title(" a\tb\n\n c \xC2\x85"), "a b c");
  EXPECT_EQ(text::char_count(clean_title(std::string(2000, 'x'))), 1024u);
  EXPECT_EQ(title_for("javascript:void 0"), "Bookmarklet");
  EXPECT_EQ(title_for("https://a.test/"), "a.test");
  EXPECT_EQ(title_for("not a url"), "not a url");
  EXPECT_EQ(*bookmarklet_code("javascript:document.title=%22X%22"), "document.title=\"X\"");
  EXPECT_FALSE(bookmarklet_code("javascript:  "));
  // A null code means that the address holds none. Blanks spelled as %20 count as blank after
  // decoding, broken escapes and "+" stay as typed, and a byte that is not UTF-8 becomes U+FFFD.
  struct Code {
    const char* address;
    const char* code;
  } codes[] = {
      {"javascript:%20%20", nullptr},
      {"javascript:a%2", "a%2"},
      {"javascript:a%zz+b", "a%zz+b"},
      {"javascript:x='%E2%80%BA'", "x='\xE2\x80\xBA'"},
      {"javascript:x='%FF'", "x='\xEF\xBF\xBD'"},
  };
  for (const auto& c : codes) {
    auto got = bookmarklet_code(c.address);
    if (!c.code) EXPECT_FALSE(got) << c.address;
    else EXPECT_EQ(got.value_or("(none)"), c.code) << c.address;
  }
  // The single quote stays as it is: export_html puts attribute values in double quotes, so it
  // can't end one.
  EXPECT_EQ(escape("<a & \"b\" 'c'>"), "&lt;a &amp; &quot;b&quot; 'c'&gt;");
}

TEST(BookmarkHtml, ExportThenImportKeepsTheTree) {
  auto t = Tree::make_default();
  auto f = *t.add_folder("bar", std::nullopt, "Dev <tools>", 5000);
  // The odd 123 milliseconds are there to be lost: the HTML holds whole seconds, so
  // 1,700,000,000,123 is written as 1700000000 and read back as 1,700,000,000,000.
  t.add_as(f.id, std::nullopt, std::string("A & B"), "https://a.test/?x=1&y=2", 1'700'000'000'123ull, false);
  t.add_as("other", std::nullopt, std::string("Other \"one\""), "https://o.test/", 2000, false);
  auto html = export_html(t);
  EXPECT_NE(html.find("<DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>"), std::string::npos);
  EXPECT_NE(html.find("HREF=\"https://a.test/?x=1&amp;y=2\" ADD_DATE=\"1700000000\">A &amp; B</A>"), std::string::npos);
  auto back = parse_html(html);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->bar.size(), 1u);
  EXPECT_EQ(back->bar[0].title, "Dev <tools>");
  // The folder was made at 5000, but the time of a folder does not survive the trip through HTML.
  EXPECT_EQ(back->bar[0].added, 0u);
  EXPECT_EQ((*back->bar[0].children)[0].url, "https://a.test/?x=1&y=2");
  EXPECT_EQ((*back->bar[0].children)[0].added, 1'700'000'000'000ull);
  ASSERT_EQ(back->other.size(), 1u);
  EXPECT_EQ(back->other[0].title, "Other \"one\"");
}

TEST(BookmarkHtml, ScannerRules) {
  EXPECT_EQ(parse_html("<p>hello</p>").error(),
            "not a bookmarks HTML file (export one from a browser: Bookmarks \xE2\x80\xBA Export)");
  // One list is open already, and 65 headed lists inside it are one more than the scanner takes;
  // 64 are still read.
  std::string deep = "<DL><p>";
  for (int i = 0; i < 65; ++i) deep += "<DT><H3>f</H3><DL>";
  EXPECT_EQ(parse_html(deep).error(), "the bookmarks file nests too deep");
  // Tag and attribute names count in any letter case, and values may stand in single quotes,
  // double quotes or none.
  auto got = parse_html(
      "<dl><dt><h3 personal_toolbar_folder=TRUE>Bar</h3><dl><dt><a href='https://x/' add_date=\"+3\">X</a></dl>"
      "<dt><H3>Other bookmarks</H3><DL><DT><A HREF=https://y/ ADD_DATE=99999999999999999999>Y &amp;lt; &#x41;</A>"
      "<DT><A>no href</A></DL></dl>");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->bar.size(), 1u);
  // ADD_DATE is in seconds and may carry a plus sign: "+3" becomes 3000 milliseconds.
  EXPECT_EQ(got->bar[0].added, 3000u);
  // The heading "Other bookmarks" adds no folder of its own, so its link lands directly in the
  // list. The anchor without HREF is dropped.
  ASSERT_EQ(got->other.size(), 1u);
  // References are decoded once: "&amp;lt;" gives "&lt;" and is not decoded again to "<".
  EXPECT_EQ(got->other[0].title, "Y &lt; A");
  // The number does not fit in 64 bits, and such a date reads as no date at all.
  EXPECT_EQ(got->other[0].added, 0u);
  // Only a whole attribute name matches, so "xhref" is passed over although it ends in the name
  // asked for.
  EXPECT_EQ(attr("a xhref=\"no\" href=\"yes\"", "HREF"), "yes");
  EXPECT_FALSE(attr("a", "href"));
  // The length is given because the text holds a zero byte, where a plain literal would end: 1 + 1
  // + 8 + 7 + 1 = 18. A surrogate such as D800 is no character and stays as written.
  EXPECT_EQ(decode_entities("&nbsp;&#0;&#xD800;&bogus;&"), std::string(" \0&#xD800;&bogus;&", 18));
}

TEST(BookmarkHtml, NestingHeadingsAndReferences) {
  std::string deep = "<DL><p>";
  for (int i = 0; i < 64; ++i) deep += "<DT><H3>f</H3><DL>";
  EXPECT_TRUE(parse_html(deep + "<DT><A HREF=\"https://d/\">d</A>"));

  // A toolbar folder inside another still becomes the bar, leaving its place empty; a list
  // without a heading is a "Folder"; a heading that opened no list is forgotten; markup
  // inside an anchor is part of its title.
  auto got = parse_html(
      "<DL><DT><H3>Outer</H3><DL><DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">T</H3><DL><DT><A HREF=\"https://t/\">t</A>"
      "</DL></DL><DL><A HREF=\"https://f/\">f</A></DL><H3>one</H3><A HREF=\"https://a/\"><b>B</b></A><H3>two</H3><DL>"
      "</DL></DL></DL>");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->bar.size(), 1u);
  EXPECT_EQ(got->bar[0].url, "https://t/");
  // "Outer", the unnamed list, the anchor and "two" remain. The heading "one" has no list after
  // it, so it neither becomes a folder nor lends its name to the next one.
  ASSERT_EQ(got->other.size(), 4u);
  EXPECT_EQ(got->other[0].title, "Outer");
  EXPECT_TRUE(got->other[0].children->empty());
  EXPECT_EQ(got->other[1].title, "Folder");
  EXPECT_EQ(got->other[2].title, "<b>B</b>");
  EXPECT_EQ(got->other[3].title, "two");

  // A reference that can't be resolved stays exactly as typed: an unknown name, a number without
  // digits or with a stray letter, or a value above the last code point, 10FFFF. Names count in
  // lower case only, so "&AMP;" is left alone.
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"&amp;amp;", "&amp;"},
           {"&lt;b&gt;", "<b>"},
           {"&#65;&#x41;&#X+41;&#+65;", "AAAA"},
           {"&quot;&apos;&#39;", "\"''"},
           {"&abcdefghij;", "&abcdefghij;"},
           {"&#;&#x;&#+;&#6a;", "&#;&#x;&#+;&#6a;"},
           {"&#x110000;", "&#x110000;"},
           {"&AMP;", "&AMP;"},
       })
    EXPECT_EQ(decode_entities(in), out) << in;
}

TEST(BookmarkHtml, ExportOfAnEmptyTreeAndEscapes) {
  auto t = Tree::make_default();
  // The bar is written even when empty, because its heading marks where the toolbar goes. The
  // other root has no heading, and its items follow at the top level.
  EXPECT_EQ(export_html(t),
            "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<!-- Exported by kivo. -->\n"
            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n"
            "<H1>Bookmarks</H1>\n<DL><p>\n    <DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>\n"
            "    <DL><p>\n    </DL><p>\n</DL><p>\n");
  // 1999 milliseconds is written as 1, since the seconds are cut off and not rounded.
  t.add_as("other", std::nullopt, std::string("it's & \"q\" <"), "https://o.test/", 1999, false);
  EXPECT_NE(export_html(t).find("    <DT><A HREF=\"https://o.test/\" ADD_DATE=\"1\">it's &amp; &quot;q&quot; &lt;</A>\n"),
            std::string::npos);
}

TEST(BookmarkMerge, SecondImportAddsNothingAndNewItemsLandInTheImportFolder) {
  auto t = Tree::make_default();
  // Builds the same import afresh for each merge, since a merge takes over the set it is given.
  auto set = [] {
    Imported i;
    i.bar.push_back(Node::link("Bar one", "https://bar.test/", 0));
    i.other.push_back(Node::make_folder("  ", {Node::link("", "https://o.test/a", 9)}, 0));
    i.other.push_back(Node::link("mail", "mailto:x@y", 0));
    i.other.push_back(Node::link("js", "javascript:alert(1)", 0));
    i.other.push_back(Node::make_folder("Empty", {}, 0));
    return i;
  };
  auto first = merge_import_as(t, "Chrome", set(), 500, false);
  ASSERT_TRUE(first) << first.error();
  // Only bookmarks are counted: the bar link and the one inside the unnamed folder are added,
  // while the mailto: and javascript: ones are skipped. Folders count in neither number.
  EXPECT_EQ(first->added, 2u);
  EXPECT_EQ(first->skipped, 2u);
  // The bar was empty before this import, so its item goes straight onto it. Its time of 0 means
  // unknown and becomes the time of the import.
  EXPECT_EQ(kids(t, "bar")[0].url, "https://bar.test/");
  EXPECT_EQ(kids(t, "bar")[0].added, 500u);
  const auto* folder = Tree::walk(t.roots, first->folder);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->title, "Imported from Chrome");
  EXPECT_EQ((*folder->children)[0].title, "Folder");
  // A blank title gets the one made from the address, as with a bookmark added by hand.
  EXPECT_EQ((*(*folder->children)[0].children)[0].title, "o.test/a");
  auto before = file_text(t);
  auto second = merge_import_as(t, "Chrome", set(), 600, false);
  EXPECT_EQ(second->added, 0u);
  // The two bookmarks already stored and the two refused ones make 4. The unchanged file text
  // below also shows that no second import folder was left behind.
  EXPECT_EQ(second->skipped, 4u);
  EXPECT_EQ(file_text(t), before);
  auto more = set();
  more.bar.push_back(Node::link("Bar two", "https://bar2.test/", 0));
  auto third = merge_import_as(t, "Chrome", std::move(more), 700, true);
  EXPECT_EQ(third->added, 2u);  // the new bar item (in a "Bookmarks bar" folder) and the bookmarklet
  // Looked up again because the merge may have moved the nodes in memory, which would leave the
  // earlier pointer dangling.
  folder = Tree::walk(t.roots, third->folder);
  EXPECT_EQ(folder->children->back().url, "javascript:alert(1)");
  // Position 1, right after "Folder", shows that the import folder of the first run is used again
  // and that "Empty" was never stored. The bar has items by now, so the new one goes into this
  // folder and not onto the bar itself.
  EXPECT_EQ((*folder->children)[1].title, "Bookmarks bar");
  // Nothing usable: the new folder is made and removed again.
  Imported junk;
  junk.other.push_back(Node::link("x", "ftp://x/", 0));
  auto none = merge_import_as(t, "Elsewhere", std::move(junk), 1, false);
  EXPECT_EQ(none->added, 0u);
  // The result still carries the id of the folder made for this import, so a caller must expect
  // that it leads nowhere when nothing was added.
  EXPECT_FALSE(Tree::walk(t.roots, none->folder));
}

TEST(BookmarkFiles, ReadTextAndLabels) {
  testing::TempDir dir;
  EXPECT_EQ(read_text(dir / "missing.html").error(), "No such file or directory");
  // One byte over the cap is refused, while the file of exactly kMaxFile bytes below is read in
  // full.
  write(dir / "big.html", std::string(kMaxFile + 1, 'x'));
  EXPECT_EQ(read_text(dir / "big.html").error(), "the bookmarks file is larger than expected");
  write(dir / "exact.html", std::string(kMaxFile, 'x'));
  EXPECT_EQ(read_text(dir / "exact.html").value().size(), kMaxFile);
  // A file kivo may not read says what to do instead (the tests run as a user who may read it).
  for (int err : {EACCES, EPERM})
    EXPECT_EQ(io_error(err),
              "kivo may not read this file (check its permissions, or the sandbox the other browser keeps it in). "
              "Or export the bookmarks from that browser and import the file.");
  // The label is the file name without its extension, in curly quotes. The literal is split
  // because "b" is a hexadecimal digit and would otherwise be read as part of the escape before
  // it.
  EXPECT_EQ(file_label("/x/bookmarks.html"), "\xE2\x80\x9C" "bookmarks" "\xE2\x80\x9D");
  EXPECT_EQ(extension_of("/x/a.HTM"), "htm");
  // A name that is only a dot and letters has no extension: the leading dot belongs to the name.
  EXPECT_FALSE(extension_of("/x/.html"));
  EXPECT_FALSE(extension_of("/x/.."));
  // A trailing separator or "." names no component of its own.
  EXPECT_EQ(extension_of("/x/bookmarks.html/"), "html");
  EXPECT_EQ(extension_of("/x/bookmarks.Htm/."), "htm");
  EXPECT_FALSE(extension_of("/x/../"));
  EXPECT_FALSE(extension_of("/"));
}

}  // namespace
}  // namespace kivo::browser::bookmarks
