// Resources (the reference document, what is open, the board in focus, terminal output and
// browser consoles) and the ready-made prompts.
#include <fmt/format.h>

#include "control/mcp/mcp.hpp"
#include "platform/text.hpp"

namespace kivo::control::mcp {
namespace {

// resources/list asks for each list at most this long...
constexpr std::uint64_t kListCallTimeoutMs = 10'000;
// ...and lists at most this many terminals and tabs.
constexpr std::size_t kMaxListedItems = 50;
// Terminal output and console entries asked for one resource read.
constexpr int kResourceLines = 200;

constexpr std::string_view kNotFoundTail = "(resources/list and resources/templates/list show what exists)";

// Builds one entry of "resources/list". Templates need the key "uriTemplate" in place of "uri" and
// are built separately in `resource_templates`.
json resource(std::string uri, std::string name, std::string title, std::string description, std::string mime) {
  return json{{"uri", std::move(uri)},
              {"name", std::move(name)},
              {"title", std::move(title)},
              {"description", std::move(description)},
              {"mimeType", std::move(mime)}};
}

// Takes the arguments as pairs of name and description. All are marked optional, which holds
// because each prompt text has a fallback or leaves a part out when a word is missing.
json prompt(std::string name, std::string title, std::string description,
            std::vector<std::pair<std::string, std::string>> args) {
  json list = json::array();
  for (auto& [n, d] : args) list.push_back(json{{"name", n}, {"description", d}, {"required", false}});
  return json{{"name", std::move(name)},
              {"title", std::move(title)},
              {"description", std::move(description)},
              {"arguments", std::move(list)}};
}

// Absent means no such member, a member that is not a text, or a value that is not an object. An
// empty text counts as present, so callers that need words test for that themselves.
std::optional<std::string> str(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The answer for URIs of an unknown form and for ids that `safe_id` refuses, given before any
// connection is opened.
MethodError not_found(const std::string& uri) {
  return MethodError{protocol::kUnknownAction, fmt::format("Resource not found: {} {}", uri, kNotFoundTail)};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Counts from 1 and drops the last line break, because the callers add their own blank line before
// the closing paragraph.
std::string numbered(const std::vector<std::string>& steps) {
  std::string out;
  for (std::size_t i = 0; i < steps.size(); ++i) out += fmt::format("{}. {}\n", i + 1, steps[i]);
  if (!out.empty()) out.pop_back();
  return out;
}

// The words a prompt was given, each trimmed; a missing or blank one is absent.
class PromptArgs {
 public:
  // Keeps a reference, so the arguments must outlive this object; `get_prompt` uses it only within
  // a single call.
  explicit PromptArgs(const json& args) : args_(args) {}
  // " 12 " gives "12", while "   " is absent. A JSON number 12 is absent too, since only texts
  // count as words.
  std::optional<std::string> operator()(const char* key) const {
    auto v = str(args_, key);
    if (!v) return std::nullopt;
    auto t = text::trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }

 private:
  const json& args_;
};

// Each prompt's text, built from its words (defined with get_prompt below).
std::string debug_page_text(const PromptArgs& arg, const Context& ctx);
std::string review_pr_text(const PromptArgs& arg, const Context& ctx);
std::string summarize_board_text(const PromptArgs& arg, const Context& ctx);
std::string fix_failing_terminal_text(const PromptArgs& arg, const Context& ctx);
std::string tour_text(const PromptArgs& arg, const Context& ctx);
std::string web_app_task_text(const PromptArgs& arg, const Context& ctx);
std::string getting_started_text(const PromptArgs& arg, const Context& ctx);

// One row of the prompt table. The builder is a plain function pointer, which lets the table be a
// compile-time constant, and each builder has the same signature even where it needs no context.
struct Prompt {
  const char* name;
  const char* title;
  std::string (*text)(const PromptArgs&, const Context&);
  const char* description = nullptr;  // what prompts/get says it is, where not the title
};

// The order matters: `list_prompts` takes its titles from here by index, 0 to 6, next to names it
// spells out itself. A new prompt belongs at the end, with a matching entry there; moving a row
// would pair names with the wrong titles. `get_prompt` looks rows up by name.
constexpr Prompt kPrompts[] = {
    {"debug-page", "Debug a page in kivo's browser", debug_page_text},
    {"review-pr", "Review a pull request", review_pr_text},
    {"summarize-board", "Summarize a board", summarize_board_text},
    {"fix-failing-terminal", "Fix a failing terminal", fix_failing_terminal_text},
    {"tour", "Tour of kivo for agents", tour_text},
    {"web-app-task", "Do a task in a web app", web_app_task_text},
    {"getting-started", "Get started with kivo", getting_started_text, "kivo for agents"},
};

// Quotes and escapes a value as a JSON text, so it can stand inside a sample call: a"b becomes
// "a\"b", outer quotes included.
std::string js(const std::string& value) { return json(value).dump(); }

}  // namespace

// Always answers with a list: the three fixed entries need no application, and terminals and tabs
// are added as far as the application answers. A failure shortens the list instead of becoming an
// error.
json list_resources(const Context& ctx) {
  json list = json::array({
      resource("kivo://guide", "kivo-guide", "kivo: reference for agents",
               "What kivo's agent tools do, how to call them, the rules.", "text/markdown"),
      resource("kivo://state", "kivo-state", "kivo: what is open",
               "Workspace, projects, views on the stage, terminals, the active board (state.snapshot).",
               "application/json"),
      resource("kivo://board/current", "kivo-board-current", "kivo: the board in focus",
               "Cards, edges and the user's selection of the board in focus (board.read).", "text/plain"),
  });
  auto c = connect(*ctx.state, *ctx.config);
  if (!c) return json{{"resources", std::move(list)}};
  auto terms = c->call("terminal.list", json::object(), std::nullopt, kListCallTimeoutMs);
  // Returns before asking for the tabs, so an application that does not answer costs one timeout
  // rather than two.
  if (!terms) return json{{"resources", std::move(list)}};
  // Points into `terms`, either at the answer itself when it is an array or at its "terminals"
  // member. Null means neither form was found; the terminals are then skipped and the tabs still
  // asked for.
  const json* listed = terms->is_array() ? &*terms : nullptr;
  if (terms->is_object() && terms->contains("terminals") && (*terms)["terminals"].is_array()) listed = &(*terms)["terminals"];
  if (listed) {
    const auto& arr = *listed;
    // The limit counts entries looked at, not entries added, so one skipped for its id still uses
    // up a place.
    for (std::size_t i = 0; i < arr.size() && i < kMaxListedItems; ++i) {
      const auto& t = arr[i];
      auto id = str(t, "id");
      // `read_resource` applies the same test to the id it cuts out of a URI, so an entry listed
      // here is not refused there for its id.
      if (!id || !safe_id(*id)) continue;
      const std::string label = str(t, "title").value_or(*id);
      std::string state;
      // `contains` fits here because an id was found, which proves that `t` is an object. A
      // "state" member wins even when it is not a text and then gives an empty state; "status" is
      // read only when "state" is missing.
      if (t.contains("state")) state = str(t, "state").value_or("");
      else state = str(t, "status").value_or("");
      // The state appears only when known: a terminal titled "build" reads "(build, busy)" with
      // the state "busy" and "(build)" without one.
      list.push_back(resource(fmt::format("kivo://terminal/{}/output", *id), fmt::format("terminal-{}", *id),
                              fmt::format("Terminal {}", label),
                              fmt::format("Last lines of kivo terminal {} ({}{}{}).", *id, label,
                                          state.empty() ? "" : ", ", state),
                              "text/plain"));
    }
  }
  // Uses the same connection as the terminal list. When this call fails, the terminals already
  // collected are still returned.
  if (auto tabs = c->call("browser.tabs", json::object(), std::nullopt, kListCallTimeoutMs)) {
    if (tabs->is_object() && tabs->contains("tabs") && (*tabs)["tabs"].is_array()) {
      const auto& arr = (*tabs)["tabs"];
      for (std::size_t i = 0; i < arr.size() && i < kMaxListedItems; ++i) {
        const auto& t = arr[i];
        auto id = str(t, "id");
        if (!id || !safe_id(*id)) continue;
        // Used when a tab has neither a title nor an address to show. A title that is present but
        // empty does not count, so the address is tried next.
        std::string label = "signed-in profile";
        if (auto title = str(t, "title"); title && !title->empty()) label = *title;
        else if (auto url = str(t, "url"); url && !url->empty()) label = *url;
        list.push_back(resource(fmt::format("kivo://browser/{}/console", *id), fmt::format("browser-{}-console", *id),
                                fmt::format("Console of {}", label),
                                fmt::format("Console messages and errors of browser tab {} in kivo's built-in browser.", *id),
                                "application/json"));
      }
    }
  }
  return json{{"resources", std::move(list)}};
}

json resource_templates() {
  auto tmpl = [](std::string uri, std::string name, std::string title, std::string description, std::string mime) {
    return json{{"uriTemplate", std::move(uri)},
                {"name", std::move(name)},
                {"title", std::move(title)},
                {"description", std::move(description)},
                {"mimeType", std::move(mime)}};
  };
  // The three forms with a placeholder that `read_resource` takes apart; a change to a prefix or
  // suffix here needs the same change there. No connection is needed for this answer.
  return json{{"resourceTemplates",
               json::array({
                   tmpl("kivo://guide/{area}", "kivo-guide-area", "kivo: one area's actions",
                        "One area's actions (browser, webapps, terminals, files, git, layout, boards, settings, app).",
                        "text/markdown"),
                   tmpl("kivo://terminal/{id}/output", "kivo-terminal-output", "kivo: a terminal's output",
                        "The last lines of a kivo terminal (ids from kivo://state or terminal_list).", "text/plain"),
                   tmpl("kivo://browser/{tab}/console", "kivo-browser-console", "kivo: a browser tab's console",
                        "Console messages and errors of a tab in kivo's built-in browser (tab ids from browser_tabs).",
                        "application/json"),
               })}};
}

// Guide addresses are answered first, since `guide` always returns a text. Every other address is
// turned into one action with its arguments, called over a fresh connection, and the answer is
// shaped by its type and by whether a terminal was read.
Handled read_resource(const std::string& uri, const Context& ctx) {
  // Repeats the address exactly as it was asked for, which lets the client match the contents to
  // its request.
  auto contents = [&](std::string mime, std::string text) {
    return json{{"contents", json::array({json{{"uri", uri}, {"mimeType", std::move(mime)}, {"text", std::move(text)}}})}};
  };
  constexpr std::string_view kGuide = "kivo://guide";
  if (uri == kGuide) return contents("text/markdown", guide(std::nullopt, *ctx.state, *ctx.config));
  if (uri.starts_with("kivo://guide/") && uri.size() > kGuide.size() + 1)
    return contents("text/markdown", guide(uri.substr(kGuide.size() + 1), *ctx.state, *ctx.config));

  std::string action;
  json args = json::object();
  // Set only for terminal reads; further down it decides whether the answer gets a header line.
  std::optional<std::string> terminal;
  if (uri == "kivo://state") {
    action = "state.snapshot";
  } else if (uri == "kivo://board/current") {
    action = "board.read";
  } else if (uri.starts_with("kivo://terminal/") && uri.ends_with("/output")) {
    if (uri.size() < 16 + 7) return std::unexpected(not_found(uri));
    auto id = uri.substr(16, uri.size() - 16 - 7);
    if (!safe_id(id)) return std::unexpected(not_found(uri));
    action = "terminal.read";
    args = {{"id", id}, {"lines", kResourceLines}};
    terminal = id;
  } else if (uri.starts_with("kivo://browser/") && uri.ends_with("/console")) {
    if (uri.size() < 15 + 8) return std::unexpected(not_found(uri));
    auto tab = uri.substr(15, uri.size() - 15 - 8);
    if (!safe_id(tab)) return std::unexpected(not_found(uri));
    action = "browser.console";
    // The console takes the same count as the terminal, under the argument name "limit" instead of
    // "lines".
    args = {{"tab", tab}, {"limit", kResourceLines}};
  } else {
    return std::unexpected(not_found(uri));
  }

  // A failed connection and a failed call end up in the same result type, so the error handling
  // below serves both.
  auto c = connect(*ctx.state, *ctx.config);
  protocol::RpcResult<json> result =
      c ? c->call(action, std::move(args)) : protocol::RpcResult<json>(std::unexpected(c.error()));
  if (!result) {
    const auto& e = result.error();
    // The arguments were built from the address, so when the application refuses them the address
    // is reported as not found, together with the application's own message.
    if (e.code == protocol::kInvalidParams)
      return std::unexpected(MethodError{
          protocol::kUnknownAction,
          fmt::format("Resource not found: {}: {} (resources/list shows what exists)", uri, e.message)});
    auto hint = next_step(e, false);
    // -32603 is JSON-RPC's code for an internal error. The message names the address first and,
    // when `next_step` has advice, ends with " Next: " and that advice.
    return std::unexpected(
        MethodError{-32603, fmt::format("{}: {}{}", uri, e.message, hint ? " Next: " + *hint : std::string())});
  }
  // The type of the answer decides, not the action: a bare text is passed on as plain text,
  // without a header even for a terminal.
  if (result->is_string()) return contents("text/plain", tail(result->get<std::string>()));
  if (terminal) {
    // Members that are missing or not texts drop out, so with the status "idle" and the program
    // "zsh" alone the header is "[terminal t1 · idle · zsh]". Only the output goes through `tail`,
    // which keeps the header when a long output is cut.
    auto parts = text_parts(*result, {"status", "activity", "program"});
    return contents("text/plain", fmt::format("[terminal {} \u00b7 {}]\n{}", *terminal, join(parts, " \u00b7 "),
                                              tail(str(*result, "text").value_or(""))));
  }
  // Indents by two blanks, leaves non-ASCII characters unescaped and puts a replacement character
  // where bytes are not valid UTF-8; with the default handler `dump` would throw there.
  return contents("application/json", tail(result->dump(2, ' ', false, json::error_handler_t::replace)));
}

// The names must equal those in kPrompts, and the argument names the keys the text builders look
// up, or a listed prompt or word would not be recognized. The descriptions here are longer than
// the one `get_prompt` returns.
json list_prompts() {
  return json{
      {"prompts",
       json::array({
           prompt("debug-page", kPrompts[0].title,
                  "Open a page in kivo's built-in browser, read its console errors and failed requests, find the cause "
                  "in the code and fix it.",
                  {{"url", "Page to debug, e.g. localhost:3000 (default: the browser tab in use)"},
                   {"tab", "Browser tab id instead of a URL"}}),
           prompt("review-pr", kPrompts[1].title,
                  "Review a pull request with kivo's code-host tools: description, changed files, diff, threads and "
                  "checks.",
                  {{"pr", "Pull request key, e.g. github.com/owner/repo#12, or a number in the active project "
                          "(default: the current branch's PR)"}}),
           prompt("summarize-board", kPrompts[2].title,
                  "Read a kivo board and summarize it: themes, decisions, open questions, next steps.",
                  {{"board", "Project-relative .canvas path (default: the board in focus)"}}),
           prompt("fix-failing-terminal", kPrompts[3].title,
                  "Find the kivo terminal that failed, read its output, fix the cause and run the command again.",
                  {{"terminal", "Terminal id (default: the terminal that needs a look)"}}),
           prompt("tour", kPrompts[4].title,
                  "A 30-second tour: screenshot the project's dev server in kivo's browser, put a note on a board, "
                  "report back.",
                  {{"url", "Dev server URL (default: found in the project's terminals)"}}),
           prompt("web-app-task", kPrompts[5].title,
                  "Work in a signed-in web app (Teams, Outlook, Slack, Jira\u2026) in kivo's browser or as an installed "
                  "app: read it, find things, type, pick people, send \u2014 like a user, without taking their focus.",
                  {{"app", "Installed web app (id or name from webapps.list), or a browser tab id"},
                   {"task", "What to do, e.g. \"reply to Ann's last mail with the summary\""}}),
           prompt("getting-started", kPrompts[6].title,
                  "Loads the kivo reference and the map of its agent tools (and one area in detail) into the "
                  "conversation.",
                  {{"area", "Optional area to detail: browser, webapps, terminals, files, git, layout, boards, "
                            "settings, app"}}),
       })}};
}

namespace {

// The only builder that uses the context, since `guide` may ask the running application. An area
// is added after the whole reference, so naming one means two calls of `guide`.
std::string getting_started_text(const PromptArgs& arg, const Context& ctx) {
  std::string text = guide(std::nullopt, *ctx.state, *ctx.config);
  if (auto area = arg("area")) text += "\n\n" + guide(*area, *ctx.state, *ctx.config);
  return text;
}

// Makes no call itself: the text tells the agent which tools to use. A given address replaces the
// search for a dev server in step 2, and the other steps stay the same.
std::string tour_text(const PromptArgs& arg, const Context&) {
  auto url = arg("url");
  std::string text =
      "Give the user a 30-second tour of what you can do in kivo. Work in the background: never take their "
      "focus.\n\n" +
      numbered({
          "`kivo_status`: what is open (workspace, projects, terminals, boards).",
          url ? fmt::format("The dev server is {}.", *url)
              : "Find the project's dev server: `terminal_list` shows the terminals; `terminal_read {id}` of the "
                "one running a dev server shows its localhost URL. None running: say so and use the project's "
                "README to tell the user how to start one.",
          "Open it in kivo's built-in browser with `browser_open {url, session: {kind: \"clean\"}}` and take "
          "`browser_screenshot {tab}`; check `browser_console {tab, level: \"error\"}`.",
          "Put a note on the board in focus with one `board_edit` call with `summary: \"Tour note\"` and two "
          "`add_node` operations: a text card (what you saw, any console errors) and a link card with the URL. "
          "No board: `board_open` one first, or skip this step.",
          "Report back in three short lines: what you opened, what you saw, where the note is. Mention the kivo "
          "tools you used, so the user knows what to ask for next.",
      });
  return text;
}

std::string review_pr_text(const PromptArgs& arg, const Context&) {
  // Three cases: a word with "#" is taken as a complete key; a bare "12" becomes "#12" and the
  // agent is told to complete the key ending in "#12"; without a word the agent is told how to
  // find the pull request.
  auto pr = arg("pr");
  std::string first;
  if (pr && pr->find('#') != std::string::npos)
    first = fmt::format("The pull request is `{}`.", *pr);
  else if (pr)
    first = fmt::format(
        "The pull request is #{} of the active project: `pulls_projectStatus` gives its repository; the key is "
        "`<host>/<owner>/<repo>#{}`.",
        *pr, *pr);
  else
    first =
        "Find it: `pulls_projectStatus` shows the pull request of the active project's current branch; "
        "`pulls_inbox` lists those waiting for the user's review.";
  // Only the first step depends on the word given; the later ones write `{key}` and rely on that
  // step to settle which key it is.
  std::string text =
      "Review a pull request with kivo.\n\n" +
      numbered({first,
                "Read it with `kivo_run`: `pulls.get {key}` (description, reviewers, head), `pulls.files {key}`, "
                "`pulls.diff {key}` (one file: `path`), `pulls.threads {key}` (existing comments) and "
                "`pulls.checks {key}` (CI).",
                "Check correctness, tests, security and whether it does what the description says; read "
                "surrounding code in the project when the diff is not enough."}) +
      "\n\nReport findings by severity (blocking, should fix, nit) with file:line and a suggested fix. Do not post "
      "a review or comments (`pulls.review`, `pulls.comment`) unless the user asks: other people see them.";
  return text;
}

std::string debug_page_text(const PromptArgs& arg, const Context&) {
  // When both words are given, the address wins and the tab is not mentioned.
  auto url = arg("url");
  auto tab = arg("tab");
  std::string first;
  // Braces are doubled only in texts that pass through `fmt::format`; the plain steps further down
  // use single ones. With "localhost:3000" the sample call reads `browser_open {url:
  // "localhost:3000", session: {kind: "clean"}}`, quoted by `js`, while the sentence before it
  // shows the address bare.
  if (url)
    first = fmt::format(
        "Open {} in kivo's built-in browser: `browser_open {{url: {}, session: {{kind: \"clean\"}}}}` (a clean "
        "session: no cookies). Use the `tab` it returns below.",
        *url, js(*url));
  else if (tab)
    first = fmt::format("Use browser tab {} (pass `tab: {}` to the calls below).", *tab, js(*tab));
  else
    first =
        "Find the page: `browser_tabs` lists the tabs of kivo's built-in browser; use the one the user means "
        "(the newest if unsure) and pass its `tab` below.";
  // The later steps all pass `tab`, so each of the three openings has to tell the agent where that
  // id comes from.
  std::string text =
      "Debug a web page with kivo's built-in browser.\n\n" +
      numbered({first,
                "Look at it: `browser_screenshot {tab}` (an image) and `browser_snapshot {tab}` (outline with "
                "element refs).",
                "Read what went wrong: `browser_console {tab, level: \"error\"}` and `browser_network {tab, "
                "status: \"failed\"}` (one request in full: `browser_network {tab, id}`); reproduce with "
                "`browser_click` / `browser_type` when needed.",
                "Find the cause in the project's code (read and search the files) and fix it.",
                "Reload with `kivo_run {action: \"browser.reload\", args: {tab}}`, then check again with "
                "`browser_console {tab, since: <next of your last read>}` and a new `browser_screenshot`."}) +
      "\n\nReport the cause, the fix (files changed) and whether the console is clean now. Do not take the "
      "user's focus.";
  return text;
}

std::string web_app_task_text(const PromptArgs& arg, const Context&) {
  auto app = arg("app");
  auto task = arg("task");
  std::string text;
  // Put in front of the general text, which is then appended with `+=`. Without a task the prompt
  // simply begins with the general text.
  if (task) text = fmt::format("The task: {}\n\n", *task);
  // The word may be an installed app or a browser tab, and nothing here checks which. The same
  // value is therefore offered quoted both as `app` and as `tab`, and the agent is told to choose
  // by what `webapps_list` shows.
  std::string first =
      app ? fmt::format(
                "The app is {}: if `webapps_list` lists it, call its page actions as `kivo_run {{action: "
                "\"webapps.<action>\", args: {{app: {}, \u2026}}}}`; else it is a browser tab \u2014 pass `tab: {}` "
                "to the `browser_*` tools.",
                *app, js(*app), js(*app))
          : "Find the app: `webapps_list` (installed apps) or `browser_tabs` (pages open in kivo's browser). Web apps "
            "take the same page actions as the browser (`webapps.click`, `webapps.type`\u2026), with `app` instead "
            "of `tab`.";
  text +=
      "Work in a signed-in web app with kivo. Input is trusted (real clicks and keys, also in frames and sign-in "
      "pop-ups) and never moves the user's cursor or keyboard.\n\n" +
      numbered({first,
                "Read the page model once (`webapps.read` / `browser_snapshot`; for big apps `mode: "
                "\"interactive\"`, `scope` a landmark's ref, `viewportOnly`), find things with `find {query}`, "
                "act by ref and read `diff: true` after an action.",
                "Long lists (mails, chats): `scroll {container: <[scrollable] ref>, until: {text}}`; take a new "
                "snapshot after a scroll.",
                "Pick people by typing: `type {ref, value, mode: \"keys\"}`, `wait {text: <name>}`, then `press "
                "{key: \"Enter\"}` or a click on the suggestion; `selectOption {ref, values}` in a combobox; "
                "`fill {fields}` for a form; `type {mode: \"insert\"}` for long text.",
                "Attach with `upload {ref, files}` (or `drop {ref, files}` on a drop zone), in frames too; send "
                "with the app's key (Teams Enter, Outlook `Meta+Enter`) and check it went (`wait {gone}` or a "
                "new snapshot).",
                "Sign-in, MFA, a CAPTCHA or a payment: `handoff {message}` and wait for the user's Done. Never "
                "type a password (kivo refuses it)."}) +
      "\n\nReport what you did, with what the app shows now. Do not take the user's focus.";
  return text;
}

std::string fix_failing_terminal_text(const PromptArgs& arg, const Context&) {
  auto term = arg("terminal");
  // A given id appears in step 1 only; later steps write `{id}` for the agent to fill in. The
  // doubled backslash in step 4 leaves a visible \n in the sample, which the agent's JSON turns
  // into the line break that ends the command.
  std::string text =
      "Fix what failed in a kivo terminal.\n\n" +
      numbered({term ? fmt::format("The terminal is {}.", *term)
                     : "Find it: `terminal_status` lists the terminals that need a look (`needsLook`: errors first); "
                       "`terminal_list` shows every terminal with its state and program.",
                "Read its output: `terminal_read {id, lines: 200}` (a full-screen program: `scope: \"screen\"`).",
                "Find the cause (read the code, configs, logs) and fix it.",
                "Run the command again with `terminal_run {command, cwd}` (exit code and output), or for a "
                "long-running server type into its terminal with `terminal_send {id, text: \"<command>\\n\"}` and "
                "follow it with `terminal_wait {id, since: <cursor>, until: \"output\", pattern}`."}) +
      "\n\nReport the cause, the fix and the result of the new run.";
  return text;
}

std::string summarize_board_text(const PromptArgs& arg, const Context&) {
  auto board = arg("board");
  // The first form passes through `fmt::format` and doubles its braces, the second is a plain text
  // and does not; both come out as a call in single braces. The result goes into the step below as
  // an argument, so its braces are not read as format fields again.
  const std::string reader = board ? fmt::format("`board_read {{board: {}}}`", js(*board))
                                   : std::string("`board_read {}` (the board in focus)");
  std::string text =
      "Summarize a kivo board.\n\n" +
      numbered({fmt::format("Read it: {} returns its cards (text, files, links), edges and the user's selection; "
                            "`kivo_run {{action: \"board.state\"}}` adds unsaved edits and the camera. File cards: "
                            "read the selected files it returns, or the files themselves when they matter.",
                            reader),
                "Group the cards by what they are about; follow the edges for flows and dependencies."}) +
      "\n\nReport: the themes, decisions made, open questions and next steps, naming the cards they come from. "
      "Change the board only if the user asks (`board_edit`, one undoable step).";
  return text;
}

}  // namespace

// Arguments are never refused: unknown ones are ignored, and anything but an object counts as no
// words given. An unknown name is the only error made here.
Handled get_prompt(const std::string& name, const json& args, const Context& ctx) {
  const Prompt* found = nullptr;
  // Compares whole names. The names in the table differ, so at most one row matches and going on
  // after a match changes nothing.
  for (const auto& p : kPrompts)
    if (name == p.name) found = &p;
  if (!found)
    return std::unexpected(
        MethodError{protocol::kInvalidParams, fmt::format("Unknown prompt: {} (prompts/list lists them)", name)});
  // The temporary PromptArgs lives until the end of this statement and the builder returns its own
  // text, so nothing refers to `args` afterwards.
  std::string text = found->text(PromptArgs(args), ctx);
  // Of the rows in the table only "getting-started" has its own description, "kivo for agents";
  // the others answer with their title.
  std::string description = found->description ? found->description : found->title;
  return json{{"description", description},
              {"messages", json::array({json{{"role", "user"}, {"content", {{"type", "text"}, {"text", text}}}}})}};
}

}  // namespace kivo::control::mcp
