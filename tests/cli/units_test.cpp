// The pure pieces of the server and the command line: names, searches, results, hints,
// help rendering, output helpers and the dispatch decision.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "control/cli.hpp"
#include "control/mcp/mcp.hpp"
#include "support.hpp"

namespace kivo::cli_test {
namespace {

namespace mcp = control::mcp;
namespace cli = control::cli;
using control::protocol::RpcError;

// Each check pairs an input with the exact text it must give. The lengths sit on the limits
// themselves, so moving a limit by one breaks a line here.
TEST(Names, ToolNameSafeIdAndTail) {
  EXPECT_EQ(mcp::tool_name("browser.tabs"), "browser_tabs");
  EXPECT_EQ(mcp::tool_name("Git.Log"), "Git_Log");
  // é takes two bytes in UTF-8 but gives a single underscore, so replacement counts characters and
  // not bytes. Case is kept, as `Git_Log` shows.
  EXPECT_EQ(mcp::tool_name("t\u00e9l"), "t_l");
  // Names stop at 64 characters: 70 letters go in and the first 64 come out.
  EXPECT_EQ(mcp::tool_name(std::string(70, 'a')), std::string(64, 'a'));

  // 128 characters is the longest id accepted; the list below holds 129 to pin the other side of
  // the edge.
  for (const std::string& ok : std::vector<std::string>{"pty-3", "a.b:c_d", std::string(128, 'x')}) EXPECT_TRUE(mcp::safe_id(ok)) << ok;
  // A single dot passes above, yet two in a row are refused, as are the empty id, a slash, a space
  // and a letter outside ASCII.
  for (const std::string& bad : std::vector<std::string>{"", std::string(129, 'x'), "a..b", "a/b", "a b", "\u00e9"})
    EXPECT_FALSE(mcp::safe_id(bad)) << bad;

  // Exactly 200,000 bytes is still within the limit, so the text comes back with no note in front.
  EXPECT_EQ(mcp::tail(std::string(200'000, 'a')), std::string(200'000, 'a'));
  // One byte over the limit: the first byte goes, the last 200,000 stay, and the note comes on top
  // of that limit rather than being counted in it.
  EXPECT_EQ(mcp::tail("b" + std::string(200'000, 'a')), "(\u2026 1 earlier bytes cut)\n" + std::string(200'000, 'a'));
  // The cut lands inside "é" (two bytes): it moves to the next character.
  auto cut = mcp::tail("\u00e9" + std::string(199'999, 'a'));
  // The text is 2 + 199,999 = 200,001 bytes. Dropping one byte would leave the second half of é at
  // the front, so two are dropped, the note says 2, and 199,999 bytes remain.
  EXPECT_EQ(cut, "(\u2026 2 earlier bytes cut)\n" + std::string(199'999, 'a'));
}

// Follows one small list of actions from query words through the search to the rows shown, then
// checks the helpers that shorten json values for display.
TEST(Names, SearchRowsAndPick) {
  // The entries differ in which members they have: the last one has an id alone, so a search must
  // cope with a missing title and group.
  std::vector<json> actions = {
      json{{"id", "browser.tabs"}, {"title", "List Tabs"}, {"group", "Web"}},
      json{{"id", "terminal.read"}, {"title", "Read terminal"}, {"confirm", true}},
      json{{"id", "git.log"}},
  };
  // Search results are pointers to json, not copies, so `actions` has to outlive them. Comparing
  // ids keeps the checks short and also fixes the order of the results.
  auto ids = [](const std::vector<const json*>& v) {
    std::vector<std::string> out;
    for (auto* a : v) out.push_back((*a)["id"]);
    return out;
  };
  // The words match in any order and any case: the query becomes `tabs` and `list`, and both are
  // found in the title "List Tabs". Extra spaces give no empty words.
  EXPECT_EQ(ids(mcp::search_actions(actions, mcp::query_words("  Tabs   LIST "), mcp::SearchFields::tool)),
            std::vector<std::string>{"browser.tabs"});
  // "web" occurs just in the group of the first action, so this hit proves that the tool search
  // reads the group.
  EXPECT_EQ(ids(mcp::search_actions(actions, {"web"}, mcp::SearchFields::tool)), std::vector<std::string>{"browser.tabs"});
  // The same word finds nothing with the command line's fields, which leave the group out.
  EXPECT_TRUE(mcp::search_actions(actions, {"web"}, mcp::SearchFields::command_line).empty());
  EXPECT_EQ(ids(mcp::search_actions(actions, mcp::query_words("TERMINAL read"), mcp::SearchFields::tool)),
            std::vector<std::string>{"terminal.read"});
  // This action has no title, so the match has to come from its id.
  EXPECT_EQ(ids(mcp::search_actions(actions, {"git"}, mcp::SearchFields::tool)), std::vector<std::string>{"git.log"});
  // With no words there is nothing to fail on, so all three actions are returned.
  EXPECT_EQ(mcp::search_actions(actions, {}, mcp::SearchFields::tool).size(), 3u);

  // With `false` the rows are short ones. `available` is absent from the descriptor but is still
  // written, as null, so a reader can tell "not stated" from a real value.
  auto rows = mcp::listing_rows(mcp::search_actions(actions, {"read"}, mcp::SearchFields::tool), false);
  EXPECT_EQ(rows, json::parse(R"([{"available":null,"confirm":true,"id":"terminal.read","title":"Read terminal"}])"));

  // Full rows are the descriptors as listed.
  EXPECT_EQ(mcp::listing_rows(mcp::search_actions(actions, {"read"}, mcp::SearchFields::tool), true),
            json::array({actions[1]}));

  // 35 entries against a limit of 30. `where` is null and `x` is not asked for, so both must be
  // gone from the picked entries.
  json terminals = json::array();
  for (int i = 0; i < 35; ++i) terminals.push_back(json{{"id", i}, {"where", nullptr}, {"x", 1}});
  auto picked = mcp::pick(terminals, {"id", "where"}, 30);
  // 30 entries plus one closing text make 31. The check is fatal because the lines below index up
  // to 30.
  ASSERT_EQ(picked.size(), 31u);
  EXPECT_EQ(picked[0], json::parse(R"({"id":0})"));
  // The last element is a plain text and not an object: 35 - 30 = 5 entries were left out.
  EXPECT_EQ(picked[30], "\u2026 5 more");
  // Input that is no list, here null, is given back as null instead of becoming an empty list.
  EXPECT_EQ(mcp::pick(nullptr, {"id"}, 1), nullptr);

  // Parts come in the order of the keys asked for, not in the object's own order, and `activity`
  // is skipped because its value is a number and not text.
  EXPECT_EQ(mcp::text_parts(json{{"status", "running"}, {"program", "vim"}, {"activity", 3}},
                            {"status", "activity", "program"}),
            (std::vector<std::string>{"running", "vim"}));
  // `a` is null and `b` is missing; both are left out, so the result is an empty object.
  EXPECT_TRUE(mcp::select_keys(json{{"a", nullptr}}, {"a", "b"}).empty());
}

TEST(Names, SearchLowersByUnicodeAndSplitsAtAnyWhiteSpace) {
  // Words and texts in any script compare in lower case; a query's words end at any white space.
  struct Case {
    // Printed by the trace in the loop, since the titles and queries are hard to tell apart in a
    // failure message.
    const char* what;
    std::string title;
    std::string query;
    bool match;
  };
  const std::vector<Case> cases = {
      {"Latin Extended-B", "\u01C4emal", "\u01C6emal", true},
      {"Latin Extended-B, the other way", "\u0243ar", "\u0180AR", true},
      {"Armenian", "\u0531\u0532", "\u0561\u0562", true},
      {"Cyrillic", "\u0416\u0443\u0440\u043D\u0430\u043B", "\u0436\u0443\u0440\u043D\u0430\u043B", true},
      {"a dotted capital I", "\u0130zmir", "i\u0307zmir", true},
      {"a no-break space between words", "Read terminal", "terminal\u00A0READ", true},
      {"an ideographic space between words", "Read terminal", "read\u3000terminal", true},
      {"an em space around words", "Read terminal", "\u2003terminal\u2003read\u2003", true},
      {"a word not there", "Read terminal", "read\u00A0board", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The id `x.y` contains none of the queried words, so a match can come from the title alone.
    std::vector<json> actions = {json{{"id", "x.y"}, {"title", k.title}}};
    EXPECT_EQ(mcp::search_actions(actions, mcp::query_words(k.query), mcp::SearchFields::tool).size(), k.match ? 1u : 0u);
  }
  // Spaces at both ends and a double space between the words leave no empty entries; U+2028, the
  // line separator, counts as white space too.
  EXPECT_EQ(mcp::query_words("\u00A0Tabs\u3000\u3000LIST\u2028"), (std::vector<std::string>{"tabs", "list"}));
  // The letter is lowered but keeps its accent, so Ä becomes ä and not a.
  EXPECT_EQ(mcp::query_words("\u00C4rger"), (std::vector<std::string>{"\u00E4rger"}));
  // A query of nothing but white space gives no words, which the search treats as no filter.
  EXPECT_TRUE(mcp::query_words("\u00A0 \u3000").empty());
}

// Checks how an action's answer becomes a tool result: a text part first, then images and PDFs
// taken out of the json as attachments of their own.
TEST(Results, RenderAndAttachments) {
  // An action that returns nothing still needs some text in its result, so null reads as "OK".
  EXPECT_EQ(mcp::render(nullptr), "OK");
  // A plain text is passed on as it is, without the outer quotes or escapes that json would add.
  EXPECT_EQ(mcp::render("text \"q\""), "text \"q\"");
  // Objects print with sorted keys and two spaces of indent, so `b` moves behind `a` and equal
  // values give equal text.
  EXPECT_EQ(mcp::render(json{{"b", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  // The braces `{1, json{...}}` build a list and not an object, because their elements are not
  // pairs that start with a text.
  EXPECT_EQ(mcp::render(json{{"list", {1, json{{"k", true}}}}}), "{\n  \"list\": [\n    1,\n    {\n      \"k\": true\n    }\n  ]\n}");

  const json image = {{"mimeType", "image/png"}, {"data", "AAAA"}, {"width", 3}};
  auto one = mcp::ok_result(json{{"shot", image}});
  // One text part and one image. The check is fatal because the next lines read both parts by
  // index.
  ASSERT_EQ(one["content"].size(), 2u);
  // The attachment holds the data and its type; `width` is not carried over and stays in the text,
  // as checked below.
  EXPECT_EQ(one["content"][1], json::parse(R"({"data":"AAAA","mimeType":"image/png","type":"image"})"));
  auto text = one["content"][0]["text"].get<std::string>();
  // The base64 data in the text is replaced by a note that names the attachment by number, counted
  // from 1, so the reader can match the two.
  EXPECT_NE(text.find("\"data\": \"(image 1 attached to this result)\""), std::string::npos);
  EXPECT_NE(text.find("\"width\": 3"), std::string::npos);

  json ten = json::array();
  for (int i = 0; i < 10; ++i) ten.push_back(image);
  auto many = mcp::ok_result(ten);
  // The ninth and tenth images are over the limit of eight, so they are not attached.
  EXPECT_EQ(many["content"].size(), 9u);  // the text and eight attachments
  // The images over the limit keep their data in the text, so nothing is dropped without a trace.
  EXPECT_NE(many["content"][0]["text"].get<std::string>().find("AAAA"), std::string::npos);

  // The image sits under five nested `x` members, deeper than the search for attachments goes, so
  // the result has the text part alone. Directly under `shot`, as above, it was found.
  json deep = image;
  for (int i = 0; i < 5; ++i) deep = json{{"x", deep}};
  EXPECT_EQ(mcp::ok_result(deep)["content"].size(), 1u);

  struct Case {
    json value;
    // Counts all content parts, the text included: 2 means the value was attached and 1 means it
    // was left in the text.
    std::size_t items;
  };
  // The type must begin with `image/`, slash included, and the data must not be empty. What
  // follows the slash is not checked, so a bare `image/` is attached.
  for (const auto& k : std::vector<Case>{{json{{"mimeType", "image/"}, {"data", "A"}}, 2},
                                         {json{{"mimeType", "image"}, {"data", "A"}}, 1},
                                         {json{{"mimeType", "image/png"}, {"data", ""}}, 1}})
    EXPECT_EQ(mcp::ok_result(k.value)["content"].size(), k.items) << k.value.dump();

  // Images and PDFs share one count: the image is 1, so the PDF is 2, both in its address and in
  // the note. Index 2 in `content` fits because the text takes index 0.
  auto mixed = mcp::ok_result(json::array({image, json{{"mimeType", "application/pdf"}, {"data", "JVBE"}}}));
  EXPECT_EQ(mixed["content"][2]["resource"]["uri"], "kivo://pdf/2");
  EXPECT_NE(mixed["content"][0]["text"].get<std::string>().find("(PDF attached to this result as resource 2)"),
            std::string::npos);
}

// Runs each error through its short kind, its next step for both kinds of caller, and the finished
// tool result, so that the three can't drift apart.
TEST(Results, KindsAndHints) {
  struct Case {
    std::int64_t code;
    std::string message;
    std::string kind;
    // No value means that no next step is offered, and then the result must not have one either.
    std::optional<std::string> tool_hint;
    std::optional<std::string> cli_hint;
  };
  // The code alone does not settle the outcome. -32005 gives no hint when the message already says
  // to open kivo, a hint about windows when none is ready, and "cut off" when the call may have
  // run. The pause text is compared with its case: "paused by an agent" and "Paused by an agent"
  // give different kinds. A code with no entry of its own, such as -31999, is plain "failed".
  const std::vector<Case> cases = {
      {-32009, "paused by an agent (x)", "paused by an agent \u2014 nothing ran; activity.resume lifts it, do not retry in a loop",
       std::nullopt, std::nullopt},
      {-32009, "Paused by an agent", "paused by the user \u2014 nothing ran; wait until they resume, do not retry in a loop",
       std::nullopt, std::nullopt},
      {-32005, "kivo is not running (no control endpoint). Open kivo, then try again.", "kivo not reachable",
       std::nullopt, std::nullopt},
      {-32001, "invalid kivo control token", "kivo not reachable",
       "This terminal's access to kivo ended (its window closed, or access was reset): start the agent again in a kivo "
       "terminal.",
       "This terminal's access to kivo ended (its window closed, or access was reset): start the agent again in a kivo "
       "terminal."},
      {-32005, "No kivo window is ready", "kivo not reachable",
       "Ask the user to open a kivo window, then retry (`kivo_status` lists the windows).",
       "Ask the user to open a kivo window, then retry (`kivo status` lists the windows)."},
      {-32004, "slow", "timed out", "kivo may be busy: check with `kivo_status`, then retry once.",
       "kivo may be busy: check with `kivo status`, then retry once."},
      {-32602, "no window named x", "invalid arguments",
       "`kivo_run {action: \"app.windows\"}` lists the windows; pass one label as `window`.",
       "`kivo app.windows` lists the windows; pass one label as --window."},
      {-32602, "bad id", "invalid arguments", "`kivo_actions {prefix: \"<action id>\"}` shows its argument schema.",
       "`kivo describe <action>` shows its arguments."},
      {-32000, "project foo is not open", "failed",
       "Open the project: `project_open {path: \"/absolute/path/to/project\"}`, then retry.",
       "Open the project: `kivo project.open path=/absolute/path/to/project`, then retry."},
      {-32003, "no", "refused \u2014 do not retry without asking the user", std::nullopt, std::nullopt},
      {-31999, "odd", "failed", std::nullopt, std::nullopt},
      // A call its page lost is neither unreachable kivo nor a window to pick again: it may have run.
      {-32005,
       "the kivo window `main` reloaded during the call, so the call may have run: check whether it took effect before "
       "retrying it",
       "cut off \u2014 the call may have run",
       "Read back what the call changes (a file, a terminal's output) and retry only what did not happen.",
       "Read back what the call changes (a file, a terminal's output) and retry only what did not happen."},
      {-32006,
       "window `main` reloaded during the call, so the call may have run: check whether it took effect before retrying "
       "it (app.windows lists the open ones: w2)",
       "cut off \u2014 the call may have run",
       "Read back what the call changes (a file, a terminal's output) and retry only what did not happen.",
       "Read back what the call changes (a file, a terminal's output) and retry only what did not happen."},
  };
  for (const auto& k : cases) {
    RpcError e = RpcError::make(k.code, k.message);
    EXPECT_EQ(mcp::kind_of(e), k.kind) << k.message;
    // `false` asks for the wording of an MCP client, with tools such as `kivo_status`; `true`
    // gives the same advice as shell commands, such as `kivo status`.
    EXPECT_EQ(mcp::next_step(e, false), k.tool_hint) << k.message;
    EXPECT_EQ(mcp::next_step(e, true), k.cli_hint) << k.message;
    // The result built for MCP uses the tool wording, so its hint is checked against `tool_hint`
    // and not against `cli_hint`.
    auto r = mcp::error_result(e);
    EXPECT_EQ(r["isError"], true);
    // The structured part leaves `next` out when there is no hint, rather than setting it to null,
    // and the text on the next line follows the same rule.
    EXPECT_EQ(r["structuredContent"]["error"].contains("next"), k.tool_hint.has_value());
    EXPECT_EQ(r["content"][0]["text"].get<std::string>().find(" Next: ") != std::string::npos, k.tool_hint.has_value());
  }
}

// Feeds the map renderer its normal answers and malformed ones. Odd input must still give
// markdown, with empty places where a member is missing or has the wrong type.
TEST(Help, MapShapes) {
  // The area form prints this table head even when there are no actions, so the malformed cases
  // below end with it.
  const std::string head = "\n| action | args (`?` optional) | what it does |\n|---|---|---|\n";
  struct Case {
    const char* name;
    json answer;
    std::string markdown;
  };
  // The form depends on the members: a list in `areas` without an `area` gives the overview, or
  // the one-line error when `error` is there too; other shapes fall to the area form. A missing
  // text prints as nothing, while a missing count prints as null. A bar in arguments, summary or
  // flags becomes a slash, since it would otherwise end the table cell: `a|b` prints as `a/b`.
  // Flags that are not text, and a `tool` that is not `true`, are ignored.
  const std::vector<Case> cases = {
      {"overview, no typed tools",
       json::parse(R"({"areas":[{"area":"git","title":"Git","summary":"s","actions":3,"start":["git.status"],"typedTools":[]}]})"),
       "## Areas\n\n- **Git** (`git`, 3 actions): s\n  Start with `git.status`.\n"},
      // An area with an empty (or missing) place to start still has its start line, and its
      // typed tools follow on that line.
      {"overview, empty start and typed tools",
       json::parse(R"({"areas":[{"area":"browser","title":"Browser","summary":"b","actions":90,"start":[],"typedTools":[]},)"
                   R"({"area":"app","title":"App","summary":"a","actions":2,"typedTools":["state.snapshot"]}]})"),
       "## Areas\n\n- **Browser** (`browser`, 90 actions): b\n  Start with .\n"
       "- **App** (`app`, 2 actions): a\n  Start with . Typed tools: `state.snapshot`.\n"},
      {"overview, missing members, code lists skip what is not text, the next step",
       json::parse(R"({"areas":[{"start":["a.b",7,null,"c.d"],"typedTools":[{"x":1},"e.f"]},"odd"],"next":"Then ask."})"),
       "## Areas\n\n- **** (``, null actions): \n  Start with `a.b`, `c.d`. Typed tools: `e.f`.\n"
       "- **** (``, null actions): \n  Start with .\n\nThen ask.\n"},
      {"overview, a count written as JSON",
       json::parse(R"({"areas":[{"area":"x","title":"X","summary":"y","actions":"many"}],"next":5})"),
       "## Areas\n\n- **X** (`x`, \"many\" actions): y\n  Start with .\n"},
      {"unknown area", json::parse(R"({"error":"no area \u201cx\u201d","areas":["git","app"]})"),
       "no area \u201cx\u201d. Areas: `git`, `app`\n"},
      {"unknown area, no areas to offer", json::parse(R"({"error":"no area","areas":[]})"), "no area. Areas: \n"},
      {"one area, flags and typed tool, bars kept out of the cells, commands",
       json::parse(R"({"area":"git","title":"Git","summary":"S","actions":[{"id":"g.x","args":"a|b","summary":"do","flags":"changes","tool":true}],"commands":[{"id":"c1"},{}]})"),
       "## Git (`git`)\n\nS\n" + head + "| `g.x` | a/b | do _(changes)_ **typed tool** |\n\n"
       "Palette commands (no arguments; most change what the user sees): `c1`, ``\n"},
      {"one area, tips (one not text), flags and tool of other types, an id with a bar",
       json::parse(R"({"area":"b","title":"B","summary":"sum","tips":["first",3],"start":["b.x"],)"
                   R"("actions":[{"id":"b|x","args":"?n","summary":"one | two","flags":1,"tool":"yes"},)"
                   R"({"id":"b.y","summary":"why","flags":"read|only","tool":false}],"commands":[]})"),
       "## B (`b`)\n\nsum\n\n- first\n- \n" + head +
           "| `b|x` | ?n | one / two |\n| `b.y` |  | why _(read/only)_ |\n"},
      {"areas beside an area is the area form", json::parse(R"({"area":"a","title":"T","summary":"s","areas":["x"]})"),
       "## T (`a`)\n\ns\n" + head},
      {"areas that are no list", json::parse(R"({"error":"e","areas":"git"})"), "##  (``)\n\n\n" + head},
      {"empty tips, actions that are no list", json::parse(R"({"area":"a","tips":[],"actions":{"id":"x"}})"),
       "##  (`a`)\n\n\n" + head},
      {"a number", json(5), "##  (``)\n\n\n" + head},
      {"null", json(nullptr), "##  (``)\n\n\n" + head},
      {"a list", json::parse(R"([{"area":"git"}])"), "##  (``)\n\n\n" + head},
      {"a text", json("app"), "##  (``)\n\n\n" + head},
  };
  // The name is printed on failure because several cases expect the same markdown.
  for (const auto& c : cases) EXPECT_EQ(mcp::help_markdown(c.answer), c.markdown) << c.name;
}

TEST(Help, GuideCarriesTheMapOrTheReason) {
  const std::string guide(mcp::agent_guide());
  // Cuts the white space at the guide's end, so the joined text has exactly one blank line before
  // the map, however the guide itself ends.
  const std::string trimmed = guide.substr(0, guide.find_last_not_of(" \t\r\n") + 1);
  // A success value is the map as markdown and is appended unchanged, with its own line break.
  EXPECT_EQ(mcp::guide_markdown(std::string("## Areas\n\n- x\n")), trimmed + "\n\n## Areas\n\n- x\n");
  // When the map can't be fetched, the guide is still printed and the reason takes the map's
  // place, so the rules can be read without a running kivo.
  EXPECT_EQ(mcp::guide_markdown(fail(std::string("not running"))),
            trimmed + "\n\n(The map of actions by area needs the running kivo: not running)\n");
}

// Pins the guide's wording as well as its layout, so an edit to the guide has to be made here too.
TEST(Help, GuideSectionsAndRules) {
  const std::string guide(mcp::agent_guide());
  EXPECT_TRUE(guide.starts_with("# kivo for agents\n\n"));
  EXPECT_NE(guide.find("Agents drive the running kivo through MCP (`kivo mcp`) or the `kivo` command; both run the "
                       "same actions."),
            std::string::npos);
  // Each search starts where the last heading was found, so the loop passes only if the headings
  // stand in this order. It stops the test on a missing heading, which `section` below relies on.
  std::size_t at = 0;
  for (const char* heading : {"\n## Calling actions\n", "\n## Areas\n", "\n## Workspaces\n", "\n## Rules\n"}) {
    auto found = guide.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found;
  }
  // Returns the text after a heading up to the next heading of the same level, or to the end for
  // the last section. The heading must exist, because its position is used unchecked.
  auto section = [&](const char* heading) {
    auto from = guide.find(heading) + std::strlen(heading);
    auto to = guide.find("\n## ", from);
    return guide.substr(from, to == std::string::npos ? std::string::npos : to - from);
  };
  // Takes the lines that start with "- " and drops that mark. Indented or wrapped lines are
  // skipped, so a point has to stand on one line to be compared whole.
  auto points = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.starts_with("- ")) out.push_back(l.substr(2));
    return out;
  };
  EXPECT_EQ(points(section("\n## Calling actions\n")).size(), 5u);
  std::vector<std::string> areas;
  // An area's name is the text before the first colon. A point without a colon would be taken
  // whole and so fail the comparison below.
  for (const auto& p : points(section("\n## Areas\n"))) areas.push_back(p.substr(0, p.find(':')));
  EXPECT_EQ(areas, (std::vector<std::string>{"Terminals", "Browser", "Web apps", "Browser DevTools",
                                             "Blocking and bookmarks", "Boards", "Git and PRs", "kivo's own UI"}));
  // These phrases may stand anywhere in the guide, but each must be unbroken, as a line break
  // inside one would hide it from the search.
  for (const char* words :
       {"CLI `--out shot.png`", "Snapshot once, then act by ref", "the browser's page actions, `app` for `tab`",
        "Agents never type passwords: `handoff`.", "one undoable step",
        "Code-host writes (comments, reviews, merges) are seen by other people.", "`app.screenshot`", "`app.toasts`",
        "Workspaces organise, they do not isolate: any open project can be named by its root path.",
        "`project.open {path}`"})
    EXPECT_NE(guide.find(words), std::string::npos) << words;
  const auto rules = points(section("\n## Rules\n"));
  // Fatal, because the checks below read the rules by index up to 6.
  ASSERT_EQ(rules.size(), 7u);
  EXPECT_EQ(rules[0], "Actions that change something return what they changed; read it back with the matching read "
                      "(`state.snapshot`, `stage.views`, `app.windows`, `terminal.list`, `board.state`, `settings.get`).");
  EXPECT_EQ(rules[1], "Actions run without asking: kivo shows what you do in its Activity panel (`activity.list` reads "
                      "it); the user can undo changes or pause all agents (calls then fail with \"paused by the user\": "
                      "wait, do not retry in a loop).");
  EXPECT_EQ(rules[2], "Never for agents, refused with what to do instead: secrets and passwords, kivo's agent-access "
                      "settings, the microphone, answering kivo's own prompts.");
  EXPECT_EQ(rules[3], "If the user opted in to \"Ask before\", some calls wait for their OK. A rejection is final: do "
                      "not retry without asking. An unanswered card is withdrawn before the call times out: tell the "
                      "user what you need, then retry once.");
  EXPECT_EQ(rules[4], "Do not take the user's focus unless asked (`show` / `focus` arguments).");
  EXPECT_EQ(rules[5], "Errors end with what to do next. kivo not running: ask the user to open kivo. Outside a kivo "
                      "terminal, agents need Settings \u203a Connect agents \u203a \"Allow agents outside kivo\", which "
                      "only the user turns on (`kivo settings open agents` shows them that page).");
  // Just the list of exit codes is pinned in this rule. It has to agree with `cli::exit_code`,
  // which the `OutputHelpers` test checks number by number.
  EXPECT_NE(rules[6].find("0 ok, 1 failed, 2 usage / unknown action / invalid arguments, 3 kivo not reachable, 4 "
                          "refused (paused, a hard limit, a no or no answer under \"Ask before\")"),
            std::string::npos);
}

// Takes the usage text apart by its columns and compares syntax, options and descriptions as
// separate lists, so both the wording and the alignment are held in place.
TEST(Help, UsageEntriesAndExamplesInOrder) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(mcp::cli_help())};
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Collects the lines under a title up to the first blank line, so a blank line inside a block
  // would cut it short. Indentation is kept, because the parsing below depends on it.
  auto block = [&](const std::string& title) {
    auto it = std::find(lines.begin(), lines.end(), title);
    EXPECT_NE(it, lines.end()) << title;
    std::vector<std::string> out;
    for (++it; it != lines.end() && !it->empty(); ++it) out.push_back(*it);
    return out;
  };
  const auto usage = block("Usage:");
  const std::vector<std::string> syntax = {
      "kivo guide [area]", "kivo session-start", "kivo help [area]", "kivo status", "kivo actions [words...] [--json]",
      "kivo describe <action>", "kivo run <action> [key=value...]", "kivo <action> [key=value...]", "kivo mcp",
      "kivo setup <agent>", "kivo agent status|setup|remove", "kivo settings open [section]"};
  // Each entry's description starts in one column, and its continuation lines start there too.
  std::vector<std::string> entries, descriptions, options;
  // The column is measured on the first entry instead of being fixed. The search starts at 2 to
  // pass the indent: "  kivo guide [area]" is 19 characters, so the gap is found at 19, and the
  // first character after it that is no space gives the column.
  const std::size_t column = usage[0].find_first_not_of(' ', usage[0].find("  ", 2));
  for (const auto& l : usage) {
    // This test must come before the one for eight spaces: a continuation line is indented further
    // and would pass that one too, and so be taken for an option.
    if (l.starts_with(std::string(column, ' '))) {
      ASSERT_FALSE(descriptions.empty()) << l;
      // The text has to start exactly in the column; a deeper indent fails here.
      EXPECT_NE(l[column], ' ') << l;
      // Wrapped lines are joined with one space, so the expected descriptions don't depend on
      // where the help breaks its lines.
      descriptions.back() += " " + l.substr(column);
      continue;
    }
    // Option lines are indented by eight spaces and are not split into syntax and description,
    // which is why the `--out` entry is expected with its explanation.
    if (l.starts_with("        ")) {
      options.push_back(l.substr(8));
      continue;
    }
    ASSERT_TRUE(l.starts_with("  kivo ")) << l;
    // The syntax part has single spaces only, so the first double space after the indent marks its
    // end.
    auto gap = l.find("  ", 2);
    // The length is `gap - 2` because the text starts at 2, behind the indent.
    entries.push_back(l.substr(2, gap - 2));
    auto desc = l.find_first_not_of(' ', gap);
    EXPECT_EQ(desc, column) << l;
    descriptions.push_back(l.substr(desc));
  }
  EXPECT_EQ(entries, syntax);
  EXPECT_EQ(options, (std::vector<std::string>{
                         "[--args '<json>' | --args -]", "[--window <label>] [--timeout <seconds>]",
                         "[--out <file>] save an image (screenshots) or page text (snapshot, read) to a file"}));
  // The options follow the entry of `kivo run`.
  auto run = std::find_if(usage.begin(), usage.end(), [](const auto& l) { return l.starts_with("  kivo run "); });
  // Fatal, because the iterator is read on the next line.
  ASSERT_NE(run, usage.end());
  // Two lines down and not one, because the description of `kivo run` takes a second line before
  // its options start.
  EXPECT_TRUE((run + 2)->starts_with("        [--args"));
  EXPECT_EQ(descriptions, (std::vector<std::string>{
                              "Short reference for agents: how to call actions, the rules; with an area, that "
                              "area's actions (like kivo help <area>)",
                              "Where this session runs in kivo (what the agent hook prints)",
                              "Map of actions by area (browser, webapps, terminals, files, git, layout, boards, "
                              "settings, app); one area in detail",
                              "Is kivo running, and how this terminal is identified",
                              "List actions (filter by words); --json: full descriptors",
                              "Show an action's description and argument schema",
                              "Run an action. Values are parsed as JSON when valid (numbers, true/false, arrays\u2026), "
                              "otherwise strings.",
                              "Same as `kivo run <action>`",
                              "Run the kivo MCP server on stdio (tools, prompts, resources)",
                              "Print setup for claude-code | codex | opencode | claude-desktop",
                              "Connect AI agents to kivo (MCP server, skill, hook), show what kivo installed, update "
                              "or undo it; `kivo agent --help` for details",
                              "Show a page of kivo's Settings to the user (`agents`: Connect agents). Changes "
                              "nothing: access switches are the user's"}));
  // `block` does not strip the lines, so the two leading spaces belong to the expected text.
  EXPECT_EQ(block("Examples:"),
            (std::vector<std::string>{"  kivo state.snapshot", "  kivo terminal.run command='npm test'",
                                      "  kivo browser.open url=localhost:3000 'session={\"kind\":\"clean\"}'",
                                      "  kivo browser.screenshot --out shot.png", "  kivo board.read",
                                      "  kivo git.status", "  kivo help browser"}));
  // The help ends without a line break.
  EXPECT_TRUE(std::string(mcp::cli_help()).ends_with("when the user opted in to being asked)."));
}

// Compares the opening and closing lines one by one, so unlike the usage test above it also fixes
// where these paragraphs break.
TEST(Help, TitleAndClosingLineForLine) {
  const std::vector<std::string> title = {
      "kivo \u2014 drive the running kivo app (terminals, boards, the built-in browser and its screenshots,",
      "git, pull requests, web apps, files) from a terminal or an AI agent.",
  };
  const std::vector<std::string> closing = {
      "Inside a kivo terminal this works with no setup (after a kivo restart it finds the new kivo through",
      "its endpoint file when \"Allow agents outside kivo\" is on; else open a new kivo terminal).",
      "Elsewhere it needs \"Allow agents outside kivo\" (Settings > Connect agents), which only the user",
      "turns on (`kivo settings open agents` shows them the page). Errors end with",
      "what to do next. Exit codes: 0 ok, 1 action failed (or not available right now: the message",
      "says what it needs), 2 usage / unknown action / invalid arguments, 3 kivo not reachable, 4",
      "refused (agents paused, a hard limit, or a no when the user opted in to being asked).",
  };
  std::vector<std::string> lines;
  std::istringstream in{std::string(mcp::cli_help())};
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // More than 2 + 7 + 2 = 11 lines are needed, which keeps the two ranges apart and the indexes
  // below within the text.
  ASSERT_GT(lines.size(), title.size() + closing.size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), title);
  EXPECT_EQ(lines[2], "");
  // The 7 here, and the 8 for the blank line before it, come from the size of `closing`; they have
  // to change together with that list.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 7, lines.end()), closing);
  EXPECT_EQ(lines[lines.size() - 8], "");
}

TEST(Initialize, LabelRoleAndInstructions) {
  mcp::State state;
  mcp::McpConfig config;
  // The same state is used for each call, so a label left over from the call before would show up
  // as a wrong result.
  auto label = [&](json params) {
    mcp::initialize(params, state, config);
    return state.client;
  };
  EXPECT_EQ(label(json::object()), "mcp-client");
  EXPECT_EQ(label(json{{"clientInfo", {{"name", "claude"}, {"version", "2.1"}}}}), "claude 2.1");
  // `clientInfo` is a text and not an object: the label falls back to the default and does not
  // keep "claude 2.1" from the line above.
  EXPECT_EQ(label(json{{"clientInfo", "x"}}), "mcp-client");
  // A version that is present but empty still adds the separating space; a missing one, as in the
  // next check, adds nothing.
  EXPECT_EQ(label(json{{"clientInfo", {{"name", "n"}, {"version", ""}}}}), "n ");
  // The label is cut at 80 characters, not bytes: 79 letters and two é are 81 characters, so one é
  // goes, and the 81 bytes that remain still end in a whole character.
  EXPECT_EQ(label(json{{"clientInfo", {{"name", std::string(79, 'a') + "\u00e9\u00e9"}}}}),
            std::string(79, 'a') + "\u00e9");
  const auto plain = mcp::instructions(std::nullopt);
  const auto orchestrator = mcp::instructions(std::string("orchestrator"));
  // Fatal, so that the text cut off at `plain.size()` on the next line is really the part added
  // for the role.
  ASSERT_TRUE(orchestrator.starts_with(plain));
  EXPECT_TRUE(orchestrator.substr(plain.size()).starts_with("\n\nYou are the kivo orchestrator: "));
  // Four gaps between the five paragraphs, at two line breaks each, make 8.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 8);  // five paragraphs, no final line break
  // Roles are compared with their case, so "Orchestrator" is an unknown role and gets the plain
  // text.
  EXPECT_EQ(mcp::instructions(std::string("Orchestrator")), mcp::instructions(std::nullopt));
  auto result = mcp::initialize(json::object(), state, config);
  EXPECT_FALSE(result["capabilities"].contains("logging"));
}

TEST(CommandLine, DispatchDecision) {
  TempDir dir;
  // The stream is a temporary and closes at the end of this statement, so the file is there before
  // the cases run. Its name looks like an action on purpose.
  std::ofstream(dir.path() / "git.status").put('x');
  // The decision checks for files relative to the working folder, so the test moves into its own
  // folder and must move back before that folder is removed.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    // The first element is the name the program was started by, which counts in the decision.
    std::vector<std::string> args;
    bool claimed;
  };
  // Started as `kivo` or `kivo.sh`, a call belongs to the command line whatever follows. Under
  // another name the first argument decides: a known word such as `mcp`, or a lower-case action id
  // such as `git.diff`. An existing file wins, so `git.status` is not claimed. `foo.bar` has no
  // known area, `git.` has nothing after the dot, and `./git.diff` is a path.
  const std::vector<Case> cases = {
      {{"/usr/bin/kivo"}, true},          {{"kivo.sh", "notes.md"}, true},  {{"kivo-desktop"}, false},
      {{"kd", "notes.md"}, false},        {{"kd", "browser.pdf"}, true},    {{"kd", "git.diff"}, true},
      {{"kd", "Git.status"}, false},      {{"kd", "foo.bar"}, false},       {{"kd", "./git.diff"}, false},
      {{"kd", "-x"}, false},              {{"kd", "git.status"}, false},    {{"kd", "mcp"}, true},
      {{"kd", "cli"}, true},              {{"kd", "--version"}, true},      {{"kd", "git."}, false},
      {{"kd", "terminal.re-ad"}, false},  {{"kd", "https://x.y"}, false},   {{"kd", "--worker"}, false},
  };
  // Checks that don't stop the test are used here, so the line that restores the working folder is
  // still reached after a failure.
  for (const auto& k : cases) EXPECT_EQ(cli::is_cli_call(k.args), k.claimed) << k.args.back();
  std::filesystem::current_path(old);
}

TEST(CommandLine, OutputHelpers) {
  std::ostringstream s;
  cli::print_json(s, json{{"b", 1}, {"a", {true}}});
  // Unlike the rendered tool text, the output ends with a line break, as a terminal expects.
  EXPECT_EQ(s.str(), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}\n");

  // Case, hyphens and underscores don't matter, so three spellings lead to `codeHosting`. `Agents`
  // is another name for `agentControl`. Empty and unknown names give no value.
  for (auto [name, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"Code-Hosting", "codeHosting"}, {"code_hosting", "codeHosting"}, {"CODEHOSTING", "codeHosting"},
           {"Agents", "agentControl"}, {"web-apps", "webapps"}, {"", std::nullopt}, {"nope", std::nullopt}})
    EXPECT_EQ(cli::settings_section(name), want) << name;

  // A value the caller set is kept, even when it is false; the default of true is filled in only
  // where `data` is missing, as the second half shows.
  json args = {{"data", false}};
  cli::pdf_data_for_out("browser.pdf", args);
  EXPECT_EQ(args["data"], false);
  json none = json::object();
  cli::pdf_data_for_out("webapps.pdf", none);
  EXPECT_EQ(none["data"], true);

  TempDir dir;
  // "!!!!" is not valid base64, so decoding fails and the error names the option. The decoder's
  // own message follows, so just the start is compared.
  json bad = {{"result", {{"mimeType", "application/pdf"}, {"data", "!!!!"}}}};
  auto saved = cli::save_image(bad, (dir.path() / "x.pdf").string());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("--out: bad PDF data: ")) << saved.error();
  // Two images but one file name. Saving edits the json in place: the data is removed and `saved`
  // holds the path, so the base64 doesn't end up on the terminal.
  json notes = {{"a", {{"mimeType", "image/png"}, {"data", b64("one")}}}, {"b", {{"mimeType", "image/png"}, {"data", b64("two")}}}};
  ASSERT_TRUE(cli::save_image(notes, (dir.path() / "x.png").string()));
  EXPECT_EQ(notes["b"]["saved"], (dir.path() / "x.png").string());  // every note is replaced
  EXPECT_FALSE(notes["a"].contains("data"));

  // Codes fall into groups: 2 for a call that was wrong, 3 for kivo not reachable, 4 for a refusal
  // or pause, and 1 for the rest, such as a timeout (-32004).
  for (auto [code, exit] : std::vector<std::pair<std::int64_t, int>>{
           {-32602, 2}, {-32002, 2}, {-32009, 4}, {-32008, 4}, {-32003, 4}, {-32005, 3}, {-32001, 3}, {-32004, 1},
           {-32006, 1}, {-32000, 1}})
    EXPECT_EQ(cli::exit_code(code), exit) << code;
}

TEST(CommandLine, BuildArgs) {
  // The stream stands in for standard input. It is empty, and no case here asks for arguments to
  // be read from it.
  std::istringstream in("");
  // On failure it returns a null json instead of reading a value that isn't there, so the
  // comparison fails with the reason printed.
  auto ok = [&](std::optional<std::string> text, std::vector<std::string> pairs) {
    auto r = cli::build_args(text, pairs, in);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : json();
  };
  EXPECT_EQ(ok(std::nullopt, {"command=npm test"}), json::parse(R"({"command":"npm test"})"));
  // Values that parse as JSON keep their type and others become text. Quotes force a text: `"7"`
  // stays "7" while `5` is a number. An empty value is no valid JSON, so it becomes the empty
  // text.
  EXPECT_EQ(ok(std::nullopt, {"n=5", "b=true", "s=abc", "l=[1,2]", "q=\"7\"", "e="}),
            json::parse(R"({"n":5,"b":true,"s":"abc","l":[1,2],"q":"7","e":""})"));
  // When a key is given twice, the last one wins.
  EXPECT_EQ(ok(std::nullopt, {"a=1", "a=2"}), json::parse(R"({"a":2})"));
  // Pairs are applied after `--args`, so they override single members of it.
  EXPECT_EQ(ok(std::string(R"({"a":1})"), {"a=2"}), json::parse(R"({"a":2})"));
  // A list is valid JSON but can't hold named arguments, so it has its own message, apart from the
  // one for text that doesn't parse.
  EXPECT_EQ(cli::build_args(std::string("[1]"), {}, in).error(), "--args must be a JSON object");
  EXPECT_TRUE(cli::build_args(std::string("{"), {}, in).error().starts_with("--args is not valid JSON: "));
}

TEST(CommandLine, ReadingADescriptorToItsEndOrTheSystemsError) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The text is 7 bytes and fits in the pipe's buffer, so the write doesn't wait for a reader. The
  // write end is then closed, because a read to the end would otherwise never finish.
  ASSERT_EQ(::write(p[1], "{\"a\":1}", 7), 7);
  ::close(p[1]);
  // The descriptor stays open and belongs to the caller, which closes it after the read.
  EXPECT_EQ(cli::read_descriptor(p[0]), std::string("{\"a\":1}"));
  ::close(p[0]);

  TempDir dir;
  // A folder can be opened for reading, but reading bytes from it fails with EISDIR, which gives a
  // dependable system error for the test.
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  auto failed = cli::read_descriptor(folder);
  ::close(folder);
  ASSERT_FALSE(failed);
  // The message has the system's text and the error number, so the cause is clear even where the
  // text is translated.
  EXPECT_EQ(failed.error(), fmt::format("{} (os error {})", std::strerror(EISDIR), EISDIR));
}

TEST(CommandLine, ExecutablePathAsText) {
  // With no path found there is nothing to resolve, and the result stays without a value.
  EXPECT_EQ(cli::setup_exe(std::nullopt), std::nullopt);
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  { std::ofstream(dir.path() / "real" / "kivo") << ""; }
  std::filesystem::create_symlink(dir.path() / "real" / "kivo", dir.path() / "link");
  struct Case {
    std::filesystem::path found;
    std::string want;
  };
  // The expected path for the link goes through `canonical` too, since the temporary folder may
  // itself be reached by a link. In the third case `\xff` is one bad part and `\xe2\x82`, the
  // start of a three-byte character, is another: one mark each, not one for each byte.
  const Case cases[] = {
      // Links are followed to the canonical path.
      {dir.path() / "link", (std::filesystem::canonical(dir.path()) / "real" / "kivo").string()},
      // A path that does not resolve stays as found.
      {"/nowhere/kivo", "/nowhere/kivo"},
      // Bytes that are not UTF-8 are replaced, each ill-formed part by one U+FFFD.
      {"/nowhere/k\xffivo\xe2\x82", "/nowhere/k\uFFFDivo\uFFFD"},
      {"/nowhere/caf\xc3\xa9", "/nowhere/caf\u00e9"},
  };
  for (const auto& k : cases) EXPECT_EQ(cli::setup_exe(k.found), k.want) << k.found;
  // The running executable is found.
  auto self = cli::setup_exe();
  // Fatal, because the value is read on the next line.
  ASSERT_TRUE(self);
  EXPECT_TRUE(std::filesystem::exists(*self)) << *self;
}

}  // namespace
}  // namespace kivo::cli_test
