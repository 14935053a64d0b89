// The catalogue's records, in catalogue order, built from a few shared schemas.
#include "browser/agent/catalog.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace kivo::browser::agent {
namespace {

using Json = nlohmann::json;
using Props = std::initializer_list<std::pair<const char*, Json>>;

// The smallest schema, and the building block for most others: ty("string") gives {"type":
// "string"}. The JSON library reads a braced list as an object when each element is a pair that
// starts with a string. The inner braces here are therefore one key and its value, not a nested
// array.
Json ty(const char* name) { return Json{{"type", name}}; }

// The schema comes in by value, so adding a description changes a private copy and the caller's
// schema keeps its own form. A description that is already there is replaced, because the key is
// assigned rather than inserted.
Json described(Json schema, const char* description) {
  schema["description"] = description;
  return schema;
}

// For a value that may have one of several JSON types. types({"boolean", "string"}) gives {"type":
// ["boolean", "string"]}, which lets `submit` of the "type" action be either true or a chord such
// as Meta+Enter. Use ty() when there is a single type, since that writes a plain string instead of
// a list.
Json types(std::initializer_list<const char*> names) {
  Json list = Json::array();
  for (auto n : names) list.push_back(n);
  return Json{{"type", std::move(list)}};
}

// A closed set of strings, written with "enum" and no "type" key: one_of({"png", "jpeg"}) gives
// {"enum": ["png", "jpeg"]}. The listed values already fix the type. The strings are part of what
// callers send, so changing one here changes which arguments match the schema.
Json one_of(std::initializer_list<const char*> values) {
  // Starting from array() rather than a default value matters for an empty list: a default Json is
  // null and would stay null if nothing were pushed.
  Json list = Json::array();
  for (auto v : values) list.push_back(v);
  return Json{{"enum", std::move(list)}};
}

// The item schema applies to each element, and helpers nest: array_of(one_of({"Meta", "Control",
// "Alt", "Shift"})) describes a list of modifier names in which each entry must be one of the
// four. No length limits are set, so an empty list matches too.
Json array_of(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }

// Turns the braced name and schema pairs of a record into a JSON object. The default object type
// of this JSON library keeps its keys sorted, so the order in which the pairs are written does not
// reach the output: `tab` then `hard` comes out as `hard`, `tab`. An empty list gives {} and not
// null.
Json props(Props entries) {
  Json out = Json::object();
  // The elements of an initializer list are const, so each schema is copied here and cannot be
  // moved out. Assigning through the key means that a name written twice keeps its last schema,
  // without an error.
  for (const auto& [key, value] : entries) out[key] = value;
  return out;
}

// An object schema nested inside a property, such as `at` of "click": the members x and y, both
// numbers, with {"x", "y"} as required, so a point with only x does not match. Unlike props(),
// which gives the bare map of names, this wraps the map with its "type" and, where needed, its
// "required" list.
Json object_of(Props members, std::initializer_list<const char*> required) {
  Json out{{"type", "object"}, {"properties", props(members)}};
  // With nothing required the key is left out altogether, whereas action_record writes an empty
  // list for the same case. Code that walks a nested schema must therefore expect "required" to be
  // absent.
  if (required.size()) {
    Json names = Json::array();
    for (auto r : required) names.push_back(r);
    out["required"] = std::move(names);
  }
  return out;
}

// Shared shape for the session arguments; the callers differ in the description they pass.
// Changing a member or a kind here changes the argument for each action that takes a session.
Json session_schema(const char* description) {
  // `kind` alone is required because the other members depend on it: a profile goes with `id`, a
  // project with `root`, a window with `label`, and clean with none. The schema does not tie them
  // together, so {kind: 'profile'} without an id still matches it. The pairing is told to the
  // caller in the description, which must be kept in step with this list of kinds.
  Json out = object_of({{"kind", one_of({"profile", "project", "window", "clean"})},
                        {"id", ty("string")},
                        {"root", ty("string")},
                        {"label", ty("string")}},
                       {"kind"});
  out["description"] = description;
  return out;
}

}  // namespace

// Properties for actions that work on one element: the tab, three ways to name the element, and
// the action's own members. None of the records built with it lists ref, selector or text as
// required, since the caller picks one, and some actions work without an element: "press" uses the
// focused one, "click" can take a point. role and name are not part of the shared set. Records
// that accept them, such as "hover" and "inspect", add them through `own`, while "check" and
// "scroll" do without.
Json target_properties(const Json& tab, Json own) {
  // `tab` is copied into each record, so the caller can go on using the same schema. Here `text`
  // means the visible label that finds the element, not text to enter. That is why "type" takes
  // its input as `value` and "drop" takes its text as `data`.
  Json out{{"tab", tab},
           {"ref", described(ty("string"), "Element ref from `snapshot` (e.g. e12)")},
           {"selector", described(ty("string"), "CSS selector")},
           {"text", described(ty("string"), "Visible label of a clickable element")}};
  // Own members are written after the shared ones, so one with the same name replaces the shared
  // schema without notice: an own `text` would remove the label lookup from that record. Anything
  // that is not an object is skipped and leaves just the four shared properties. The values can be
  // moved out because `own` is this function's copy and is not read again.
  if (own.is_object())
    for (auto& [key, value] : own.items()) out[key] = std::move(value);
  return out;
}

// Builds one catalogue entry with the keys action, description and inputSchema. `properties`
// should be an object, Json::object() when the action takes no arguments, because it goes into the
// schema as given and a null would stay null. Each name in `required` should also be a key of
// `properties`: the two are not compared here, so a misspelt name would ask callers for an
// argument that the schema does not describe. The string views need to live just for the call,
// since the JSON values store their own strings.
Json action_record(std::string_view action, std::string_view description, Json properties,
                   const std::vector<std::string_view>& required) {
  // Created as an array so that an action without required arguments still gets "required": [],
  // not null. Readers of a record can then loop over the list without first asking whether it is
  // there.
  Json names = Json::array();
  for (auto r : required) names.push_back(r);
  // The nested braces become objects by the same pair rule as in ty(). Nothing sets
  // "additionalProperties", and JSON Schema allows unknown arguments by default, so a misspelt
  // optional argument still matches the schema. "required" can state plain presence and no more.
  // Rules between arguments live in the handlers: "blockingSite" lists just `on` here, and
  // blocking_site refuses a call that gives both site and tab, or neither.
  return Json{{"action", action},
              {"description", description},
              {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}}}};
}

// Builds the whole catalogue anew on each call: first the schemas that several records share, then
// one add() per action. Nothing is cached, so a caller that needs it often may want to keep the
// result. The order of the add() calls is the order of the returned array, and the numbers above
// them are positions counted from 1. A record inserted in the middle shifts the numbers after it.
Json schema() {
  // No record lists `tab` as required, because the description promises a default when it is left
  // out. Use this schema only where that default holds. "blocking" and "blockingSite" take a bare
  // ty("string") instead: there a missing tab does not mean the last used one. The first then
  // reports the general status, and the second expects a site.
  const Json tab =
      described(ty("string"), "Tab id, or a pop-up id from `tabs` (default: the tab you used last, else the user's focused tab)");
  // For "clearData", "sitePermissions" and "sitePermissionsReset", which act on a session's stored
  // data. The shape is the same as that of session_long; the text just shows how each kind is
  // written.
  const Json session_short =
      session_schema("Session: {kind:'profile',id} | {kind:'project',root} | {kind:'window',label} | {kind:'clean'}");
  // For "open", where the caller chooses the session a new tab will run in. The extra words tell
  // it what the choice brings: a profile is signed in and asks the user once, and a clean session
  // starts without cookies or storage.
  const Json session_long = session_schema(
      "Session: {kind:'profile',id} (signed-in, asks the user once) | {kind:'project',root} | {kind:'window',label} | "
      "{kind:'clean'} (no cookies / storage)");
  // Shared by the actions that can send either native or in-page events, and optional in each of
  // them. "type" does not take it: its `mode` list covers how the text is entered, with `dom` as
  // one of the values.
  const Json input =
      described(one_of({"auto", "native", "dom"}), "auto: trusted native input on macOS, in-page simulation elsewhere");
  // "drag" needs two elements in one call, so the flat ref, selector and text of target_properties
  // would not do; `from` and `to` each hold an object of this shape. The required list is empty
  // because any one of the four forms in the description is enough, which also means that {}
  // matches the schema. In that record `from` is required and `to` is not, since the drag may end
  // at x / y instead.
  const Json element = described(object_of({{"ref", ty("string")},
                                            {"role", ty("string")},
                                            {"name", ty("string")},
                                            {"text", ty("string")},
                                            {"selector", ty("string")}},
                                           {}),
                                 "An element: {ref} | {role, name} | {text} | {selector}");

  // Must be an array before the next line: get_ref throws a type error when the value holds
  // another type, and a default Json would be null.
  Json catalog = Json::array();
  // The JSON type has no reserve of its own, so this reaches the vector inside it. The number is
  // the count of records below and sets capacity, not a limit: with a 76th record the vector grows
  // by itself and nothing fails. Keeping it equal to the last number in the list saves moving the
  // records while the array fills.
  catalog.get_ref<Json::array_t&>().reserve(75);
  // Keeps each record below to a name, a description, its properties and its required names. Pass
  // Json::object() for an action without arguments: a bare {} in that place would make a null, not
  // an empty object. For the required names {} is right and gives an empty list. The catalogue is
  // captured by reference, so `add` may be used only while this function runs.
  auto add = [&](const char* action, const char* description, Json properties,
                 std::initializer_list<std::string_view> required) {
    // The braced names turn into a temporary vector that lives until the call ends, which is long
    // enough because action_record copies them. As an example, "close" becomes {"action": "close",
    // "description": "Close a tab or a pop-up.", "inputSchema": {"type": "object", "properties":
    // {"tab": …}, "required": []}}. Names are not checked for duplicates, so adding an action
    // twice would give two entries.
    catalog.push_back(action_record(action, description, std::move(properties), required));
  };

  // 1
  add("tabs",
      "List open browser tabs (zoom, window, pop-ups, asleep, memoryMb).",
      Json::object(), {});
  // 2
  add("memory",
      "Memory per tab and web app page (MB, CPU %, asleep or why kept awake), browser and web app totals, the system's memory pressure and the tab budget.",
      Json::object(), {});
  // 3
  add("profiles",
      "List browser profiles and session kinds.",
      Json::object(), {});
  // 4
  add("open",
      "Open a visible tab in kivo's browser (the user sees it). A file address returns `download` {id, name, state} at once (see `downloads`).",
      props({{"url", ty("string")},
              {"session", session_long},
              {"profile", ty("string")}}), {"url"});
  // 5
  add("close",
      "Close a tab or a pop-up.",
      props({{"tab", tab}}), {});
  // 6
  add("select",
      "Bring a tab into view.",
      props({{"tab", tab}}), {});
  // 7
  add("navigate",
      "Load a URL (or address-bar text) in a tab and wait for it. A file address returns `download` {id, name, state}.",
      props({{"tab", tab},
              {"url", ty("string")}}), {"url"});
  // 8
  add("back",
      "History back.",
      props({{"tab", tab}}), {});
  // 9
  add("forward",
      "History forward.",
      props({{"tab", tab}}), {});
  // 10
  add("reload",
      "Reload the page; hard=true bypasses the cache.",
      props({{"tab", tab},
              {"hard", ty("boolean")}}), {});
  // 11
  add("stop",
      "Stop loading the page.",
      props({{"tab", tab}}), {});
  // 12
  add("find",
      "Elements whose name or text matches query (text or /regex/), of one role, inside scope: refs, roles, names, whether in view; frames too. backwards: the find bar's next / previous match.",
      props({{"tab", tab},
              {"query", ty("string")},
              {"role", ty("string")},
              {"scope", ty("string")},
              {"limit", ty("integer")},
              {"frames", ty("boolean")},
              {"backwards", ty("boolean")}}), {});
  // 13
  add("findInPage",
      "Find text in the page like Ctrl+F (next / previous); an empty query clears the selection.",
      props({{"tab", tab},
              {"query", ty("string")},
              {"backwards", ty("boolean")}}), {"query"});
  // 14
  add("viewport",
      "Page zoom of a tab (25–500 %); without zoomPercent reads it.",
      props({{"tab", tab},
              {"zoomPercent", ty("number")}}), {});
  // 15
  add("snapshot",
      "The page model: roles, names, states and refs (e12; f2e3 inside frame f2); mode full | interactive | text, scope (a ref), viewportOnly, frames, boxes, diff, maxChars.",
      props({{"tab", tab},
              {"mode", one_of({"full", "interactive", "text"})},
              {"scope", ty("string")},
              {"viewportOnly", ty("boolean")},
              {"frames", ty("boolean")},
              {"boxes", ty("boolean")},
              {"diff", ty("boolean")},
              {"maxChars", ty("integer")}}), {});
  // 16
  add("click",
      "Click an element (shown to the user with the agent cursor) after checking it is visible, enabled and not covered (force skips the checks). On macOS a trusted click (input: native): user activation, pages that reject synthetic events; never moves the user's cursor or keyboard focus. A new window the click tried to open is blocked — the result lists it as blockedPopups; open it with browser.open. Downloads it started are listed (downloadWait). at {x, y} instead of an element: exactly that point of the visible page in CSS px (a canvas, a map, a chart; screenshot {annotate} gives the viewport and marks in these units), whatever is there gets it, a cross-origin frame too.",
      target_properties(tab, props({{"role", ty("string")},
              {"name", ty("string")},
              {"at", object_of({{"x", ty("number")}, {"y", ty("number")}}, {"x", "y"})},
              {"double", ty("boolean")},
              {"button", one_of({"left", "right", "middle"})},
              {"clickCount", ty("integer")},
              {"modifiers", array_of(one_of({"Meta", "Control", "Alt", "Shift"}))},
              {"force", ty("boolean")},
              {"input", input}})), {});
  // 17
  add("hover",
      "Hover an element (enter events: menus that open on hover).",
      target_properties(tab, props({{"role", ty("string")},
              {"name", ty("string")},
              {"durationMs", ty("integer")}})), {});
  // 18
  add("type",
      "Type into a field or rich editor (replaces its text unless clear=false; editors keep their structure). mode: auto (keys up to 40 characters or into a combobox, else insert) | keys (a trusted key press per character: pickers, mentions) | insert (text as an input method types it) | paste (clipboard, restored) | dom. submit: true (Enter) or a chord (Meta+Enter). Reads back what the field holds (value, matched). force skips the covered / disabled check.",
      target_properties(tab, props({{"role", ty("string")},
              {"name", ty("string")},
              {"value", ty("string")},
              {"clear", ty("boolean")},
              {"submit", types({"boolean", "string"})},
              {"mode", one_of({"auto", "keys", "insert", "paste", "dom"})},
              {"delayMs", ty("integer")},
              {"force", ty("boolean")}})), {"value"});
  // 19
  add("press",
      "Keys on the focused element or a target (focused first): key (Enter, Tab, Escape, ArrowDown, Meta+Enter, Control+a…) or keys in order; repeat. Trusted on macOS.",
      target_properties(tab, props({{"role", ty("string")},
              {"name", ty("string")},
              {"key", ty("string")},
              {"keys", array_of(ty("string"))},
              {"repeat", ty("integer")},
              {"input", input}})), {});
  // 20
  add("selectOption",
      "Choose options by name (or value): a <select>, or an ARIA combobox / listbox (opened, typed into when it filters as you type, the option clicked like a user's; trusted on macOS); reads back what is chosen (matched).",
      target_properties(tab, props({{"role", ty("string")},
              {"name", ty("string")},
              {"values", array_of(ty("string"))},
              {"input", input}})), {"values"});
  // 21
  add("fill",
      "A form in one call: fields [{ref | role + name | selector, value}] — text fields typed, selects / comboboxes chosen, checkboxes set (value true / false), radios picked; each read back. Stops at the first field that fails and names it. Password fields are the user's (browser.handoff).",
      props({{"tab", tab},
              {"fields", array_of(ty("object"))}}), {"fields"});
  // 22
  add("check",
      "Check or uncheck a checkbox / radio / switch (styled ones too; a trusted click on macOS when it differs); reads the state back.",
      target_properties(tab, props({{"checked", ty("boolean")},
              {"input", input}})), {"checked"});
  // 23
  add("scroll",
      "Scroll an element into view; a container (or the page) by dx / dy or to top / bottom / page-down / page-up; until: scroll a list until an item is there. By dx / dy without a container: a trusted wheel under the element (its inner scroller, e.g. a long chat list) or the page's middle on macOS (scrolled, before / after, atEnd).",
      target_properties(tab, props({{"container", ty("string")},
              {"dx", ty("number")},
              {"dy", ty("number")},
              {"to", one_of({"top", "bottom", "page-down", "page-up"})},
              {"until", ty("object")},
              {"maxSteps", ty("integer")},
              {"input", input}})), {});
  // 24
  add("drag",
      "Drag from an element to another element or x / y (CSS px of the page). Trusted press-move-release; HTML5 drag sources (links, images, draggable) are dragged in the page. Inside a frame (refs f2e3, cross-origin too) both ends are in that frame.",
      props({{"tab", tab},
              {"from", element},
              {"to", element},
              {"x", ty("number")},
              {"y", ty("number")},
              {"steps", ty("integer")},
              {"input", input}}), {"from"});
  // 25
  add("upload",
      "Give files (absolute paths) to the page: the file chooser a trusted click on the element opens is answered with them (no panel), or a file input gets them directly. Works inside frames (refs f2e3, cross-origin too).",
      target_properties(tab, props({{"files", array_of(ty("string"))},
              {"input", input}})), {"files"});
  // 26
  add("drop",
      "Drop files (absolute paths), text (data) or html on an element (drop zones), inside frames too (refs f2e3).",
      target_properties(tab, props({{"files", array_of(ty("string"))},
              {"data", ty("string")},
              {"html", ty("string")}})), {});
  // 27
  add("wait",
      "Wait for a selector or text, a selector to go (gone), a target's state, the page to be stable (ms), the URL, the network to go quiet, a request, a pop-up, a dialog, a download, or the load.",
      props({{"tab", tab},
              {"selector", ty("string")},
              {"text", ty("string")},
              {"gone", ty("string")},
              {"target", ty("object")},
              {"state", ty("string")},
              {"stable", ty("integer")},
              {"url", ty("string")},
              {"networkIdle", ty("integer")},
              {"request", ty("string")},
              {"popup", ty("boolean")},
              {"dialog", ty("boolean")},
              {"download", ty("boolean")},
              {"frames", ty("boolean")},
              {"timeoutMs", ty("integer")}}), {});
  // 28
  add("eval",
      "Evaluate a JavaScript expression in the page (or a frame: frame=f2, or the iframe's ref e10) and return its JSON value; world=isolated runs it in kivo's own world (same DOM, none of the page's script).",
      props({{"tab", tab},
              {"expression", ty("string")},
              {"frame", ty("string")},
              {"world", one_of({"page", "isolated"})}}), {"expression"});
  // 29
  add("inspect",
      "What an element is: tag, attributes, role, name, description, states, box, styles, a unique selector, and what covers it.",
      target_properties(tab, props({{"role", ty("string")},
              {"name", ty("string")}})), {});
  // 30
  add("read",
      "Markdown (mode markdown | article) or plain text of the page or a subtree (scope).",
      props({{"tab", tab},
              {"mode", one_of({"markdown", "article", "text"})},
              {"scope", ty("string")},
              {"maxChars", ty("integer")}}), {});
  // 31
  add("state",
      "The tab at a glance: address, loading, history, zoom, the focused element, a dialog, pop-ups, downloads, the agent's hold and the hand-off, capabilities.",
      props({{"tab", tab}}), {});
  // 32
  add("frames",
      "The page's frames: refs (f2 for cross-origin frames), addresses, whether they answer.",
      props({{"tab", tab}}), {});
  // 33
  add("handoff",
      "Ask the user to do a step in the page (sign in, MFA, a CAPTCHA, a payment): a banner with Done. Waits until they press Done (done: true), take over or the time is up (done: false); timeoutMs default 120000, at most 900000.",
      props({{"tab", tab},
              {"message", ty("string")},
              {"timeoutMs", ty("integer")}}), {"message"});
  // 34
  add("screenshot",
      "PNG / JPEG of the visible page, of one element (ref / selector), of a region of the viewport, or of the full page (base64). annotate: a box and its ref over each interactive element on screen (marks: ref, role, name, box; viewport: its CSS size, the units of click {at}).",
      props({{"tab", tab},
              {"width", ty("number")},
              {"ref", ty("string")},
              {"selector", ty("string")},
              {"region", object_of({{"x", ty("number")}, {"y", ty("number")}, {"w", ty("number")}, {"h", ty("number")}}, {"x", "y", "w", "h"})},
              {"fullPage", ty("boolean")},
              {"format", one_of({"png", "jpeg"})},
              {"annotate", ty("boolean")}}), {});
  // 35
  add("console",
      "Console messages and errors of the page (with their source line; stack=true adds stack traces), filtered by level / text / since.",
      props({{"tab", tab},
              {"clear", ty("boolean")},
              {"level", ty("string")},
              {"pattern", ty("string")},
              {"since", ty("integer")},
              {"limit", ty("integer")},
              {"stack", ty("boolean")}}), {});
  // 36
  add("perf",
      "Performance basics of the page: navigation timing, paints, LCP / CLS / INP, long tasks, resources; reload=true measures a fresh load, sampleMs watches the main thread.",
      props({{"tab", tab},
              {"reload", ty("boolean")},
              {"sampleMs", ty("integer")}}), {});
  // 37
  add("storage",
      "localStorage / sessionStorage of the page's origin (credential-like values redacted) and its IndexedDB names; op set / remove / clear changes it as the page's script would.",
      props({{"tab", tab},
              {"area", one_of({"local", "session", "both"})},
              {"key", ty("string")},
              {"prefix", ty("string")},
              {"limit", ty("integer")},
              {"op", one_of({"list", "get", "set", "remove", "clear"})},
              {"value", ty("string")}}), {});
  // 38
  add("cookies",
      "Cookies of the tab's site: name, domain, path, expiry, flags (HttpOnly and credential-like values are not shown); op set / delete / clear writes the ones the page's script can; httpOnly=true sets / deletes an HttpOnly cookie of this site (never another site's).",
      props({{"tab", tab},
              {"name", ty("string")},
              {"op", one_of({"list", "set", "delete", "clear"})},
              {"value", ty("string")},
              {"path", ty("string")},
              {"domain", ty("string")},
              {"maxAge", ty("number")},
              {"sameSite", one_of({"Lax", "Strict", "None"})},
              {"secure", ty("boolean")},
              {"httpOnly", ty("boolean")}}), {});
  // 39
  add("storageState",
      "Playwright's storage state. op load: state {cookies, origins} into the tab's clean or guest session (cookies of any site, localStorage of the tab's origin). op save is refused: kivo never exports a site's sign-in session.",
      props({{"tab", tab},
              {"op", one_of({"load", "save"})},
              {"state", ty("object")}}), {"op"});
  // 40
  add("route",
      "Answer (answer: fulfill — status, headers, body) or fail (answer: block) the page's fetch / XHR whose URL matches url (glob with *, /regex/, or text it contains; method optional; times: only that many) — clean tabs only, for the tab's pages until unroute. Returns the route's id.",
      props({{"tab", tab},
              {"url", ty("string")},
              {"answer", one_of({"fulfill", "block"})},
              {"method", ty("string")},
              {"status", ty("integer")},
              {"headers", ty("object")},
              {"body", ty("string")},
              {"times", ty("integer")}}), {"url"});
  // 41
  add("unroute",
      "Remove a request route (id), or all of the tab's.",
      props({{"tab", tab},
              {"id", ty("integer")}}), {});
  // 42
  add("pdf",
      "The whole page as a PDF (one page as tall as the document, text stays text, links kept) saved into the Downloads folder like the user's Developer › Save as PDF; returns its path. paginated=true: paper pages instead (paper a4 | letter | legal | a3 | a5, landscape, margin in pt; cut between lines of text, never through a picture or a table row, at the page's own CSS page breaks; links kept; pages in the result). data=true: the PDF as base64 instead, nothing saved (CLI --out page.pdf writes it). emulate {media: print} first for the printed look.",
      props({{"tab", tab},
              {"data", ty("boolean")},
              {"paginated", ty("boolean")},
              {"paper", one_of({"a4", "letter", "legal", "a3", "a5"})},
              {"landscape", ty("boolean")},
              {"margin", ty("number")}}), {});
  // 43
  add("har",
      "The tab's kept network log as HAR 1.2 (fetch / XHR with headers and bodies — first 8 KB, credentials redacted — other resources timing only); filters url, kind, limit. CLI --out saves it.",
      props({{"tab", tab},
              {"url", ty("string")},
              {"kind", ty("string")},
              {"limit", ty("integer")}}), {});
  // 44
  add("accessibility",
      "Accessibility tree of the page or of one element: roles, names, values, states and refs.",
      props({{"tab", tab},
              {"ref", ty("string")},
              {"selector", ty("string")},
              {"maxNodes", ty("integer")},
              {"all", ty("boolean")}}), {});
  // 45
  add("audit",
      "Accessibility audit of the page (axe-core, loaded into the page only now; frames included): violations most severe first — rule id, impact, help and its URL, WCAG tags, count, and the failing elements with refs to act on (f2e5 inside frame f2), a selector, what is wrong and an HTML excerpt. rules / tags (wcag2a, wcag2aa, wcag21aa, best-practice…) choose the checks, impact the least severe listed, limit elements per rule (10), a target (ref / selector) audits that part only, incomplete=true lists the checks that need a person's review.",
      props({{"tab", tab},
              {"ref", ty("string")},
              {"selector", ty("string")},
              {"rules", array_of(ty("string"))},
              {"tags", array_of(ty("string"))},
              {"impact", one_of({"minor", "moderate", "serious", "critical"})},
              {"limit", ty("integer")},
              {"incomplete", ty("boolean")},
              {"frames", ty("boolean")}}), {});
  // 46
  add("emulate",
      "Emulate in a tab: a colour scheme, reduced motion, being offline, print media (media=print: @media print rules on screen), a user agent (preset id or a whole string; a web page reloads unless reload=false or it holds unsent text, which is never lost: then `unsent: true` and it applies from the next load) and a device pixel ratio (1–4, 0 = the screen's) — reset=true: all off; no arguments: read it.",
      props({{"tab", tab},
              {"colorScheme", one_of({"light", "dark", "system"})},
              {"reducedMotion", one_of({"reduce", "no-preference", "system"})},
              {"offline", ty("boolean")},
              {"media", one_of({"screen", "print"})},
              {"userAgent", described(ty("string"), "default | chrome | firefox | edge | iphone-safari | ipad-safari | android-chrome | a whole user agent string")},
              {"deviceScaleFactor", ty("number")},
              {"reload", ty("boolean")},
              {"reset", ty("boolean")}}), {});
  // 47
  add("savePage",
      "Save the page into the Downloads folder: format webarchive (the complete page, Safari's format; default) or html (the document's source); returns its path.",
      props({{"tab", tab},
              {"format", one_of({"webarchive", "html"})}}), {});
  // 48
  add("source",
      "The document's source as the server sent it (re-read from the cache; the live DOM when it cannot be), with its content type; JSON / XML / text documents as they are.",
      props({{"tab", tab},
              {"maxChars", ty("integer")}}), {});
  // 49
  add("network",
      "Network requests of the page (fetch / XHR with headers and bodies, WebSockets with their frames (kind ws), other resources with timing); id gives one in full.",
      props({{"tab", tab},
              {"id", ty("integer")},
              {"url", ty("string")},
              {"method", ty("string")},
              {"status", ty("string")},
              {"kind", ty("string")},
              {"since", ty("integer")},
              {"limit", ty("integer")},
              {"clear", ty("boolean")}}), {});
  // 50
  add("downloads",
      "Downloads of this run (open tabs): file name, URL, state, saved path.",
      Json::object(), {});
  // 51
  add("downloadKeep",
      "Save a staged download (state confirm) into Downloads.",
      props({{"id", ty("string")}}), {"id"});
  // 52
  add("downloadCancel",
      "Stop a running download or discard a staged one.",
      props({{"id", ty("string")}}), {"id"});
  // 53
  add("downloadResume",
      "Go on with a failed download (resumable: true) from where it stopped.",
      props({{"id", ty("string")}}), {"id"});
  // 54
  add("downloadsClear",
      "Clear finished rows of the Downloads list (files stay).",
      Json::object(), {});
  // 55
  add("downloadWait",
      "Wait until a download is no longer running; returns its row (state done / failed / confirm…, path).",
      props({{"id", ty("string")},
              {"timeoutMs", ty("integer")}}), {"id"});
  // 56
  add("clearData",
      "Clear a session's cookies, storage, cache and site permissions.",
      props({{"session", session_short}}), {"session"});
  // 57
  add("profileAdd",
      "Add a browser profile.",
      props({{"name", ty("string")},
              {"color", ty("string")}}), {"name"});
  // 58
  add("profileUpdate",
      "Rename / recolor a profile or make it the default.",
      props({{"id", ty("string")},
              {"name", ty("string")},
              {"color", ty("string")},
              {"default", ty("boolean")}}), {"id"});
  // 59
  add("profileRemove",
      "Delete a profile (its tabs close, its data goes).",
      props({{"id", ty("string")}}), {"id"});
  // 60
  add("sitePermissions",
      "Site permissions remembered for a session.",
      props({{"session", session_short}}), {"session"});
  // 61
  add("sitePermissionsReset",
      "Forget remembered site permissions of a session (all, or one origin's).",
      props({{"session", session_short},
              {"origin", ty("string")}}), {"session"});
  // 62
  add("blocking",
      "Content blocking (trackers and ads): switches, filter lists, sites it is off for; with tab, whether it blocks there and how many loads it blocked on the page.",
      props({{"tab", ty("string")}}), {});
  // 63
  add("blockingSite",
      "Turn content blocking off (on=false) or back on for a site, or the site of a tab; reload=true reloads that site's open tabs.",
      props({{"site", ty("string")},
              {"tab", ty("string")},
              {"on", ty("boolean")},
              {"reload", ty("boolean")}}), {"on"});
  // 64
  add("links",
      "Links on the page (href, text, ref).",
      props({{"tab", tab}}), {});
  // 65
  add("openLink",
      "Open a URL the way the user's link setting says (built-in or system browser).",
      props({{"url", ty("string")},
              {"target", one_of({"builtin", "system", "default"})}}), {"url"});
  // 66
  add("recentLinks",
      "Links recently opened in kivo (terminals, files, PRs, agents).",
      Json::object(), {});
  // 67
  add("release",
      "Hand the tab back to the user.",
      props({{"tab", tab}}), {});
  // 68
  add("sleep",
      "Put a tab to sleep to free its memory: its process goes, the tab stays (same id, history, scroll). Refused, with the reason, while it must stay awake (on screen, audio, unsent text…).",
      props({{"tab", tab}}), {});
  // 69
  add("wake",
      "Wake an asleep tab where it was and wait for its page (any other action on it wakes it too).",
      props({{"tab", tab}}), {});
  // 70
  add("keepAwake",
      "The tab's \"Keep this tab awake\": on, kivo never puts it to sleep; off, it may sleep again when hidden long or memory runs low.",
      props({{"tab", tab},
              {"on", ty("boolean")}}), {"on"});
  // 71
  add("dialog",
      "Answer what the page waits on (browser.tabs shows it as `dialog`): alert / confirm / prompt (text), an HTTP sign-in (username, password — a password in clean sessions only), a file chooser (files: absolute paths). accept=false cancels.",
      props({{"tab", tab},
              {"accept", ty("boolean")},
              {"text", ty("string")},
              {"username", ty("string")},
              {"password", ty("string")},
              {"files", array_of(ty("string"))},
              {"mute", ty("boolean")}}), {"accept"});
  // 72
  add("history",
      "Browsing history of a signed-in profile (default: the default profile): visits newest first (url, title, at, visits, typed), matching `query` words, in [from, to) (ms). Used when the user shares the profile with agents.",
      props({{"profile", ty("string")},
              {"query", ty("string")},
              {"from", ty("integer")},
              {"to", ty("integer")},
              {"limit", ty("integer")}}), {});
  // 73
  add("historyDelete",
      "Delete history of a profile: url / urls, a site (its subdomains too), a [from, to) range (ms) or all; returns the removed entries.",
      props({{"profile", ty("string")},
              {"url", ty("string")},
              {"urls", array_of(ty("string"))},
              {"site", ty("string")},
              {"from", ty("integer")},
              {"to", ty("integer")},
              {"all", ty("boolean")}}), {});
  // 74
  add("duplicate",
      "A copy of the tab next to it, with its back / forward history and scroll; opens in the background.",
      props({{"tab", tab}}), {});
  // 75
  add("mute",
      "Mute (true) or unmute (false) the tab's sound (kept across loads and sleep), or its camera / microphone while the page uses them.",
      props({{"tab", tab},
              {"audio", ty("boolean")},
              {"camera", ty("boolean")},
              {"microphone", ty("boolean")}}), {});

  // Each record holds its own copies of the shared schemas, so the result does not depend on the
  // locals above, and a caller may change one record without touching another. An entry here only
  // describes an action. What runs it is registered elsewhere under the same name, as
  // blocking_branches does for "blocking" and "blockingSite", so a rename has to be made in both
  // places.
  return catalog;
}

}  // namespace kivo::browser::agent
