// The command lines the skill file shows agents must be ones kivo takes: each names a verb of
// the command line or an action that exists, with arguments the action has, of the kind it
// expects. An agent copies these lines as they stand, so one wrong name sends it into errors.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/bridge.hpp"
#include "browser/agent/catalog.hpp"

namespace kivo::agents::testing {
namespace {

using json = nlohmann::json;

// The backticked spans of a text that are command lines of kivo.
std::vector<std::string> command_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = text.find('`', pos)) != std::string::npos) {
    auto end = text.find('`', pos + 1);
    if (end == std::string::npos) break;
    std::string span = text.substr(pos + 1, end - pos - 1);
    if (span.starts_with("kivo ")) out.push_back(span);
    pos = end + 1;
  }
  return out;
}

// The words a POSIX shell makes of a line that holds only plain words and quotes.
std::optional<std::vector<std::string>> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"') {
      auto close = line.find(c, i + 1);
      if (close == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, close - i - 1);
      i = close;
      in_word = true;
    } else if (std::string_view("<>|;&$\\()*?").find(c) != std::string_view::npos) {
      return std::nullopt;  // anything the shell would read otherwise is not a runnable example
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The kind of value a schema property takes: its type, or "enum" for an enumeration.
bool value_fits(const json& property, const std::string& raw) {
  // The command line reads a value as JSON when it parses, otherwise as a string.
  json value = json::parse(raw, nullptr, false);
  if (value.is_discarded()) value = raw;
  if (property.contains("enum")) {
    for (const auto& allowed : property["enum"])
      if (allowed == value || (value.is_number() && allowed == raw)) return true;
    return false;
  }
  auto fits = [&](const std::string& type) {
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    return false;
  };
  if (!property.contains("type")) return true;
  if (property["type"].is_array()) {
    for (const auto& t : property["type"])
      if (fits(t.get<std::string>())) return true;
    return false;
  }
  return fits(property["type"].get<std::string>());
}

// The argument schemas the examples may use: every browser action of the catalogue as
// `browser.<name>`, the web app page actions made from them (`app` in place of `tab`), and the
// interface's own actions that the skill names, as the interface declares them (the end-to-end
// test of the command line holds the whole text against the running application's list).
std::map<std::string, json> known_actions() {
  std::map<std::string, json> out;
  for (const auto& record : browser::agent::schema())
    out["browser." + record["action"].get<std::string>()] = record["inputSchema"]["properties"];
  for (const char* name : {"type", "press", "selectOption", "fill", "upload", "click", "scroll", "find", "console",
                           "network", "screenshot"}) {
    json props = out.at(std::string("browser.") + name);
    props.erase("tab");
    props["app"] = {{"type", "string"}};
    out[std::string("webapps.") + name] = props;
  }
  const json text = {{"type", "string"}}, integer = {{"type", "integer"}}, boolean = {{"type", "boolean"}};
  out["state.snapshot"] = json::object();
  out["webapps.list"] = json::object();
  out["webapps.handoff"] = {{"app", text}, {"message", text}, {"timeoutMs", integer}};
  out["browser.closedTabs"] = {{"limit", integer}};
  out["browser.reopen"] = {{"id", text}};
  out["browser.pin"] = {{"on", boolean}, {"tab", text}};
  out["bookmarks.list"] = {{"limit", integer}, {"query", text}};
  out["bookmarks.add"] = {{"index", integer}, {"parent", text}, {"title", text}, {"url", text}};
  out["terminal.create"] = {{"agent", {{"type", "string"}, {"enum", {"claude", "codex", "opencode", "gemini"}}}},
                            {"command", text}, {"cwd", text}, {"orchestrator", boolean}, {"prompt", text},
                            {"root", text}, {"show", boolean}, {"title", text}};
  out["terminal.read"] = {{"id", text}, {"lines", {{"type", "number"}}}, {"scope", text}, {"since", {{"type", "number"}}}};
  return out;
}

// What is wrong with one example line, or nothing.
std::optional<std::string> fault_of(const std::string& line, const std::map<std::string, json>& actions) {
  static const std::set<std::string> verbs = {"guide", "help", "status", "actions", "describe", "run", "mcp",
                                              "setup", "agent", "settings", "session-start"};
  auto words = shell_words(line);
  if (!words) return "not a plain command line";
  if (words->size() < 2) return "no verb or action";
  std::size_t at = 1;
  if ((*words)[1] == "run") at = 2;
  const std::string& head = words->at(at);
  if (head.find('.') == std::string::npos) {
    if (!verbs.contains(head)) return "unknown verb " + head;
    if (head == "settings" && (words->size() != 4 || (*words)[2] != "open")) return "settings takes `open <section>`";
    return std::nullopt;
  }
  auto action = actions.find(head);
  if (action == actions.end()) return "unknown action " + head;
  for (std::size_t i = at + 1; i < words->size(); ++i) {
    const std::string& w = (*words)[i];
    if (w == "--out" || w == "--window" || w == "--timeout") {
      if (++i >= words->size()) return w + " needs a value";
      continue;
    }
    if (w == "--json") continue;
    auto eq = w.find('=');
    if (eq == std::string::npos || eq == 0) return "expected key=value, got " + w;
    const std::string key = w.substr(0, eq);
    if (!action->second.contains(key)) return head + " has no argument " + key;
    if (!value_fits(action->second[key], w.substr(eq + 1))) return head + ": " + key + " does not take " + w.substr(eq + 1);
  }
  return std::nullopt;
}

TEST(SkillExamples, EveryCommandLineNamesWhatKivoTakes) {
  const auto actions = known_actions();
  const std::string text = bridge::skill_text();
  const auto lines = command_lines(text);
  ASSERT_FALSE(lines.empty());
  std::set<std::string> ran;
  for (const auto& line : lines) {
    // A placeholder such as <words> shows a verb's form, not a line to run.
    if (line.find('<') != std::string::npos) continue;
    EXPECT_EQ(fault_of(line, actions), std::nullopt) << line;
    if (auto words = shell_words(line); words && words->size() > 1) ran.insert((*words)[1]);
  }
  // Each task of "Common tasks:" brings at least one line to run.
  const auto from = text.find("Common tasks:\n"), to = text.find("\nRules:\n");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  int bullets = 0;
  for (auto pos = text.find("\n- ", from); pos != std::string::npos && pos < to; pos = text.find("\n- ", pos + 1)) {
    auto end = text.find('\n', pos + 1);
    ++bullets;
    EXPECT_FALSE(command_lines(text.substr(pos, end - pos)).empty()) << text.substr(pos, end - pos);
  }
  EXPECT_EQ(bullets, 12);
  for (const char* id : {"browser.open", "browser.snapshot", "webapps.press", "browser.audit", "browser.pdf",
                         "browser.blockingSite", "bookmarks.list", "terminal.create"})
    EXPECT_TRUE(ran.contains(id)) << id;
}

// The check itself tells the faults an example can have.
TEST(SkillExamples, TheCheckRefusesWhatKivoRefuses) {
  const auto actions = known_actions();
  const struct {
    const char* line;
    const char* fault;  // empty: taken
  } cases[] = {
      {R"(kivo browser.open url=http://localhost:5173 'session={"kind":"clean"}')", ""},
      {"kivo browser.open url=http://localhost:5173 session=clean", "browser.open: session does not take clean"},
      {"kivo browser.screenshot --out /tmp/page.png", ""},
      {"kivo browser.screenshot out=/tmp/page.png", "browser.screenshot has no argument out"},
      {"kivo browser.network failed=true", "browser.network has no argument failed"},
      {"kivo browser.find text=Save", "browser.find has no argument text"},
      {"kivo browser.a11y", "unknown action browser.a11y"},
      {"kivo webapps.press app=Mail key=Enter", ""},
      {"kivo webapps.press tab=t1 key=Enter", "webapps.press has no argument tab"},
      {"kivo browser.scroll until=Invoice", "browser.scroll: until does not take Invoice"},
      {"kivo terminal.create agent=vim", "terminal.create: agent does not take vim"},
      {"kivo run browser.tabs", ""},
      {"kivo browser.blocking tab=<id>", "not a plain command line"},
      {"kivo settings open agents", ""},
      {"kivo setings open agents", "unknown verb setings"},
  };
  for (const auto& c : cases) {
    auto fault = fault_of(c.line, actions);
    if (*c.fault == 0)
      EXPECT_EQ(fault, std::nullopt) << c.line;
    else
      EXPECT_EQ(fault.value_or(""), c.fault) << c.line;
  }
}

}  // namespace
}  // namespace kivo::agents::testing
