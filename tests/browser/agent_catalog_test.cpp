// The catalogue of browser agent actions: its wire form against the copy the interface
// ships, its descriptions word for word, the shape rules every record keeps, and its
// agreement with the decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "browser/agent/action.hpp"
#include "browser/agent/catalog.hpp"

namespace kivo::browser::agent {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The interface builds the browser actions' argument schemas from this copy; it must be the
// catalogue byte for byte (one line, keys in ascending order, UTF-8 as it is).
TEST(AgentCatalog, EqualsTheInterfaceCopyByteForByte) {
  auto golden = read_file(std::string(KIVO_SOURCE_DIR) + "/ui/src/agents/browser-schema.json");
  ASSERT_FALSE(golden.empty());
  if (golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(schema().dump(), golden);
}

TEST(AgentCatalog, RecordShapes) {
  auto catalog = schema();
  ASSERT_TRUE(catalog.is_array());
  ASSERT_EQ(catalog.size(), 75u);
  int with_required = 0, with_tab_property = 0, properties = 0;
  std::set<std::string> without_arguments;
  const std::string tab_description =
      "Tab id, or a pop-up id from `tabs` (default: the tab you used last, else the user's focused tab)";
  for (const auto& record : catalog) {
    SCOPED_TRACE(record.dump().substr(0, 60));
    EXPECT_EQ(record.size(), 3u);
    EXPECT_TRUE(record["description"].is_string());
    const auto& input = record["inputSchema"];
    EXPECT_EQ(input.size(), 3u);
    EXPECT_EQ(input["type"], "object");
    ASSERT_TRUE(input["required"].is_array());
    EXPECT_LE(input["required"].size(), 1u);
    with_required += input["required"].empty() ? 0 : 1;
    if (input["properties"].empty()) without_arguments.insert(record["action"]);
    properties += static_cast<int>(input["properties"].size());
    for (const auto& [name, prop] : input["properties"].items()) {
      // An enum has no type; only `submit` has a type list.
      if (prop.contains("enum")) EXPECT_FALSE(prop.contains("type")) << name;
      if (prop.contains("type") && prop["type"].is_array()) EXPECT_EQ(name, "submit");
      if (prop.value("type", Json()) == "array") EXPECT_TRUE(prop.contains("items")) << name;
      for (const auto& [keyword, v] : prop.items()) {
        static const std::set<std::string> allowed = {"type", "description", "enum", "items", "properties", "required"};
        EXPECT_TRUE(allowed.contains(keyword)) << name << "." << keyword;
      }
    }
    if (auto tab = input["properties"].find("tab"); tab != input["properties"].end()) {
      bool plain = record["action"] == "blocking" || record["action"] == "blockingSite";
      Json expected = plain ? Json{{"type", "string"}} : Json{{"type", "string"}, {"description", tab_description}};
      EXPECT_EQ(*tab, expected);
      with_tab_property += plain ? 0 : 1;
    }
  }
  EXPECT_EQ(with_required, 27);
  EXPECT_EQ(with_tab_property, 53);
  EXPECT_EQ(without_arguments,
            (std::set<std::string>{"tabs", "memory", "profiles", "downloads", "downloadsClear", "recentLinks"}));
  EXPECT_EQ(properties, 302);
  // The key order on the wire, whatever order the builder inserted them in.
  EXPECT_TRUE(catalog[0].dump().starts_with(R"({"action":"tabs","description":)"));
  EXPECT_TRUE(catalog[15]["inputSchema"].dump().starts_with(R"({"properties":{"at":)"));
  EXPECT_EQ(catalog[17]["inputSchema"]["properties"]["submit"].dump(), R"({"type":["boolean","string"]})");
}

TEST(AgentCatalog, OrderDiffersFromTheActionNumbers) {
  auto catalog = schema();
  std::set<std::size_t> seen;
  int moved = 0;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    auto index = Action::index_of(catalog[i]["action"].get<std::string>());
    ASSERT_TRUE(index) << catalog[i]["action"];
    seen.insert(*index);
    moved += *index != i ? 1 : 0;
  }
  EXPECT_EQ(seen.size(), Action::kCount);
  EXPECT_EQ(catalog[38]["action"], "storageState");
  EXPECT_EQ(catalog[39]["action"], "route");
  EXPECT_EQ(catalog[61]["action"], "blocking");
  EXPECT_GT(moved, 0);
}

// What the catalogue tells an agent it must give is what the decoder refuses without.
TEST(AgentCatalog, RequiredMatchesTheDecoder) {
  for (const auto& record : schema()) {
    auto name = record["action"].get<std::string>();
    auto index = Action::index_of(name);
    ASSERT_TRUE(index) << name;
    Json decoder_required = Json::array();
    for (const auto& key : decoded_keys(*index))
      if (key.required) decoder_required.push_back(key.key);
    EXPECT_EQ(record["inputSchema"]["required"], decoder_required) << name;
    // Every required argument is also described among the record's properties.
    for (const auto& key : decoder_required) EXPECT_TRUE(record["inputSchema"]["properties"].contains(key)) << name;
  }
}

TEST(AgentCatalog, CallsAreIndependent) {
  auto a = schema(), b = schema();
  EXPECT_EQ(a, b);
  a[0]["description"] = "changed";
  EXPECT_NE(a, b);
  EXPECT_EQ(b, schema());
}

TEST(AgentCatalog, TargetPropertiesMerge) {
  Json tab{{"type", "string"}};
  auto merged = target_properties(tab, Json{{"ref", {{"type", "integer"}}}, {"extra", {{"type", "boolean"}}}});
  EXPECT_EQ(merged["ref"], (Json{{"type", "integer"}}));
  EXPECT_EQ(merged["tab"], tab);
  EXPECT_TRUE(merged.contains("extra"));
  EXPECT_EQ(target_properties(tab, Json("not an object")).size(), 4u);
  EXPECT_EQ(action_record("x", "d", Json::object(), {}).dump(),
            R"({"action":"x","description":"d","inputSchema":{"properties":{},"required":[],"type":"object"}})");
}

// Every description as an agent reads it, in catalogue order. The descriptions are one text on
// every platform: what another platform does is said in them here too (the actions' answers
// tell an agent what this one refuses), and only what names a thing on the user's own machine
// reads as it does here (Ctrl+F, the system's memory pressure).
TEST(AgentCatalog, DescriptionsWordForWord) {
  static const std::pair<const char*, const char*> expected[] = {
      {"tabs",
       "List open browser tabs (zoom, window, pop-ups, asleep, memoryMb)."},
      {"memory",
       "Memory per tab and web app page (MB, CPU %, asleep or why kept awake), browser and web app totals, the system's memory pressure and the tab budget."},
      {"profiles",
       "List browser profiles and session kinds."},
      {"open",
       "Open a visible tab in kivo's browser (the user sees it). A file address returns `download` {id, name, state} at once (see `downloads`)."},
      {"close",
       "Close a tab or a pop-up."},
      {"select",
       "Bring a tab into view."},
      {"navigate",
       "Load a URL (or address-bar text) in a tab and wait for it. A file address returns `download` {id, name, state}."},
      {"back",
       "History back."},
      {"forward",
       "History forward."},
      {"reload",
       "Reload the page; hard=true bypasses the cache."},
      {"stop",
       "Stop loading the page."},
      {"find",
       "Elements whose name or text matches query (text or /regex/), of one role, inside scope: refs, roles, names, whether in view; frames too. backwards: the find bar's next / previous match."},
      {"findInPage",
       "Find text in the page like Ctrl+F (next / previous); an empty query clears the selection."},
      {"viewport",
       "Page zoom of a tab (25–500 %); without zoomPercent reads it."},
      {"snapshot",
       "The page model: roles, names, states and refs (e12; f2e3 inside frame f2); mode full | interactive | text, scope (a ref), viewportOnly, frames, boxes, diff, maxChars."},
      {"click",
       "Click an element (shown to the user with the agent cursor) after checking it is visible, enabled and not covered (force skips the checks). On macOS a trusted click (input: native): user activation, pages that reject synthetic events; never moves the user's cursor or keyboard focus. A new window the click tried to open is blocked — the result lists it as blockedPopups; open it with browser.open. Downloads it started are listed (downloadWait). at {x, y} instead of an element: exactly that point of the visible page in CSS px (a canvas, a map, a chart; screenshot {annotate} gives the viewport and marks in these units), whatever is there gets it, a cross-origin frame too."},
      {"hover",
       "Hover an element (enter events: menus that open on hover)."},
      {"type",
       "Type into a field or rich editor (replaces its text unless clear=false; editors keep their structure). mode: auto (keys up to 40 characters or into a combobox, else insert) | keys (a trusted key press per character: pickers, mentions) | insert (text as an input method types it) | paste (clipboard, restored) | dom. submit: true (Enter) or a chord (Meta+Enter). Reads back what the field holds (value, matched). force skips the covered / disabled check."},
      {"press",
       "Keys on the focused element or a target (focused first): key (Enter, Tab, Escape, ArrowDown, Meta+Enter, Control+a…) or keys in order; repeat. Trusted on macOS."},
      {"selectOption",
       "Choose options by name (or value): a <select>, or an ARIA combobox / listbox (opened, typed into when it filters as you type, the option clicked like a user's; trusted on macOS); reads back what is chosen (matched)."},
      {"fill",
       "A form in one call: fields [{ref | role + name | selector, value}] — text fields typed, selects / comboboxes chosen, checkboxes set (value true / false), radios picked; each read back. Stops at the first field that fails and names it. Password fields are the user's (browser.handoff)."},
      {"check",
       "Check or uncheck a checkbox / radio / switch (styled ones too; a trusted click on macOS when it differs); reads the state back."},
      {"scroll",
       "Scroll an element into view; a container (or the page) by dx / dy or to top / bottom / page-down / page-up; until: scroll a list until an item is there. By dx / dy without a container: a trusted wheel under the element (its inner scroller, e.g. a long chat list) or the page's middle on macOS (scrolled, before / after, atEnd)."},
      {"drag",
       "Drag from an element to another element or x / y (CSS px of the page). Trusted press-move-release; HTML5 drag sources (links, images, draggable) are dragged in the page. Inside a frame (refs f2e3, cross-origin too) both ends are in that frame."},
      {"upload",
       "Give files (absolute paths) to the page: the file chooser a trusted click on the element opens is answered with them (no panel), or a file input gets them directly. Works inside frames (refs f2e3, cross-origin too)."},
      {"drop",
       "Drop files (absolute paths), text (data) or html on an element (drop zones), inside frames too (refs f2e3)."},
      {"wait",
       "Wait for a selector or text, a selector to go (gone), a target's state, the page to be stable (ms), the URL, the network to go quiet, a request, a pop-up, a dialog, a download, or the load."},
      {"eval",
       "Evaluate a JavaScript expression in the page (or a frame: frame=f2, or the iframe's ref e10) and return its JSON value; world=isolated runs it in kivo's own world (same DOM, none of the page's script)."},
      {"inspect",
       "What an element is: tag, attributes, role, name, description, states, box, styles, a unique selector, and what covers it."},
      {"read",
       "Markdown (mode markdown | article) or plain text of the page or a subtree (scope)."},
      {"state",
       "The tab at a glance: address, loading, history, zoom, the focused element, a dialog, pop-ups, downloads, the agent's hold and the hand-off, capabilities."},
      {"frames",
       "The page's frames: refs (f2 for cross-origin frames), addresses, whether they answer."},
      {"handoff",
       "Ask the user to do a step in the page (sign in, MFA, a CAPTCHA, a payment): a banner with Done. Waits until they press Done (done: true), take over or the time is up (done: false); timeoutMs default 120000, at most 900000."},
      {"screenshot",
       "PNG / JPEG of the visible page, of one element (ref / selector), of a region of the viewport, or of the full page (base64). annotate: a box and its ref over each interactive element on screen (marks: ref, role, name, box; viewport: its CSS size, the units of click {at})."},
      {"console",
       "Console messages and errors of the page (with their source line; stack=true adds stack traces), filtered by level / text / since."},
      {"perf",
       "Performance basics of the page: navigation timing, paints, LCP / CLS / INP, long tasks, resources; reload=true measures a fresh load, sampleMs watches the main thread."},
      {"storage",
       "localStorage / sessionStorage of the page's origin (credential-like values redacted) and its IndexedDB names; op set / remove / clear changes it as the page's script would."},
      {"cookies",
       "Cookies of the tab's site: name, domain, path, expiry, flags (HttpOnly and credential-like values are not shown); op set / delete / clear writes the ones the page's script can; httpOnly=true sets / deletes an HttpOnly cookie of this site (never another site's)."},
      {"storageState",
       "Playwright's storage state. op load: state {cookies, origins} into the tab's clean or guest session (cookies of any site, localStorage of the tab's origin). op save is refused: kivo never exports a site's sign-in session."},
      {"route",
       "Answer (answer: fulfill — status, headers, body) or fail (answer: block) the page's fetch / XHR whose URL matches url (glob with *, /regex/, or text it contains; method optional; times: only that many) — clean tabs only, for the tab's pages until unroute. Returns the route's id."},
      {"unroute",
       "Remove a request route (id), or all of the tab's."},
      {"pdf",
       "The whole page as a PDF (one page as tall as the document, text stays text, links kept) saved into the Downloads folder like the user's Developer › Save as PDF; returns its path. paginated=true: paper pages instead (paper a4 | letter | legal | a3 | a5, landscape, margin in pt; cut between lines of text, never through a picture or a table row, at the page's own CSS page breaks; links kept; pages in the result). data=true: the PDF as base64 instead, nothing saved (CLI --out page.pdf writes it). emulate {media: print} first for the printed look."},
      {"har",
       "The tab's kept network log as HAR 1.2 (fetch / XHR with headers and bodies — first 8 KB, credentials redacted — other resources timing only); filters url, kind, limit. CLI --out saves it."},
      {"accessibility",
       "Accessibility tree of the page or of one element: roles, names, values, states and refs."},
      {"audit",
       "Accessibility audit of the page (axe-core, loaded into the page only now; frames included): violations most severe first — rule id, impact, help and its URL, WCAG tags, count, and the failing elements with refs to act on (f2e5 inside frame f2), a selector, what is wrong and an HTML excerpt. rules / tags (wcag2a, wcag2aa, wcag21aa, best-practice…) choose the checks, impact the least severe listed, limit elements per rule (10), a target (ref / selector) audits that part only, incomplete=true lists the checks that need a person's review."},
      {"emulate",
       "Emulate in a tab: a colour scheme, reduced motion, being offline, print media (media=print: @media print rules on screen), a user agent (preset id or a whole string; a web page reloads unless reload=false or it holds unsent text, which is never lost: then `unsent: true` and it applies from the next load) and a device pixel ratio (1–4, 0 = the screen's) — reset=true: all off; no arguments: read it."},
      {"savePage",
       "Save the page into the Downloads folder: format webarchive (the complete page, Safari's format; default) or html (the document's source); returns its path."},
      {"source",
       "The document's source as the server sent it (re-read from the cache; the live DOM when it cannot be), with its content type; JSON / XML / text documents as they are."},
      {"network",
       "Network requests of the page (fetch / XHR with headers and bodies, WebSockets with their frames (kind ws), other resources with timing); id gives one in full."},
      {"downloads",
       "Downloads of this run (open tabs): file name, URL, state, saved path."},
      {"downloadKeep",
       "Save a staged download (state confirm) into Downloads."},
      {"downloadCancel",
       "Stop a running download or discard a staged one."},
      {"downloadResume",
       "Go on with a failed download (resumable: true) from where it stopped."},
      {"downloadsClear",
       "Clear finished rows of the Downloads list (files stay)."},
      {"downloadWait",
       "Wait until a download is no longer running; returns its row (state done / failed / confirm…, path)."},
      {"clearData",
       "Clear a session's cookies, storage, cache and site permissions."},
      {"profileAdd",
       "Add a browser profile."},
      {"profileUpdate",
       "Rename / recolor a profile or make it the default."},
      {"profileRemove",
       "Delete a profile (its tabs close, its data goes)."},
      {"sitePermissions",
       "Site permissions remembered for a session."},
      {"sitePermissionsReset",
       "Forget remembered site permissions of a session (all, or one origin's)."},
      {"blocking",
       "Content blocking (trackers and ads): switches, filter lists, sites it is off for; with tab, whether it blocks there and how many loads it blocked on the page."},
      {"blockingSite",
       "Turn content blocking off (on=false) or back on for a site, or the site of a tab; reload=true reloads that site's open tabs."},
      {"links",
       "Links on the page (href, text, ref)."},
      {"openLink",
       "Open a URL the way the user's link setting says (built-in or system browser)."},
      {"recentLinks",
       "Links recently opened in kivo (terminals, files, PRs, agents)."},
      {"release",
       "Hand the tab back to the user."},
      {"sleep",
       "Put a tab to sleep to free its memory: its process goes, the tab stays (same id, history, scroll). Refused, with the reason, while it must stay awake (on screen, audio, unsent text…)."},
      {"wake",
       "Wake an asleep tab where it was and wait for its page (any other action on it wakes it too)."},
      {"keepAwake",
       "The tab's \"Keep this tab awake\": on, kivo never puts it to sleep; off, it may sleep again when hidden long or memory runs low."},
      {"dialog",
       "Answer what the page waits on (browser.tabs shows it as `dialog`): alert / confirm / prompt (text), an HTTP sign-in (username, password — a password in clean sessions only), a file chooser (files: absolute paths). accept=false cancels."},
      {"history",
       "Browsing history of a signed-in profile (default: the default profile): visits newest first (url, title, at, visits, typed), matching `query` words, in [from, to) (ms). Used when the user shares the profile with agents."},
      {"historyDelete",
       "Delete history of a profile: url / urls, a site (its subdomains too), a [from, to) range (ms) or all; returns the removed entries."},
      {"duplicate",
       "A copy of the tab next to it, with its back / forward history and scroll; opens in the background."},
      {"mute",
       "Mute (true) or unmute (false) the tab's sound (kept across loads and sleep), or its camera / microphone while the page uses them."},
  };
  auto catalog = schema();
  ASSERT_EQ(catalog.size(), std::size(expected));
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(catalog[i]["action"], expected[i].first);
    EXPECT_EQ(catalog[i]["description"], expected[i].second);
  }
  // The input choice is described the same way in each of the seven records that take it.
  const Json input{{"enum", {"auto", "native", "dom"}},
                   {"description", "auto: trusted native input on macOS, in-page simulation elsewhere"}};
  std::set<std::string> with_input;
  for (const auto& record : catalog)
    if (auto found = record["inputSchema"]["properties"].find("input"); found != record["inputSchema"]["properties"].end()) {
      EXPECT_EQ(*found, input) << record["action"];
      with_input.insert(record["action"]);
    }
  EXPECT_EQ(with_input, (std::set<std::string>{"click", "press", "selectOption", "check", "scroll", "drag", "upload"}));
}

}  // namespace
}  // namespace kivo::browser::agent
