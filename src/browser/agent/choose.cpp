// Option choosing and form filling: the back end works an ARIA combobox the way a user does
// (open it, look for the option, type a filter when it is not shown, click it, read back),
// sets a native select in one page call, and fills a form field by field through the
// dispatcher, so every field runs as an ordinary input action.
#include <fmt/format.h>

#include <thread>

#include "browser/agent/dispatch.hpp"
#include "browser/agent/input_steps.hpp"
#include "browser/agent/policy.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pause between two looks at the option list, also given after a filter is typed so that the
// page can narrow the list.
constexpr auto kFindPause = 150ms;
// Counts afresh for each value. It is tested only after a look that found nothing, so at least one
// look is made.
constexpr auto kPerValue = 3s;
constexpr auto kReplanPause = 120ms;
constexpr auto kVerifyPause = 120ms;

// `name` is copied along with the others, but on its own it does not name an element (see
// target_of).
const char* const kTargetKeys[] = {"ref", "selector", "text", "role", "name"};

// A missing key, or a value that is no boolean, counts as false: "true" as text is false here.
bool is_true(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string str(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The label of a field in the fill's rows and errors.
std::string label_of(const json& field) {
  // The first of the four keys that is not null decides, even when it is no string: {ref: 12,
  // name: "City"} is labelled "?", not "City".
  if (!field.is_object()) return "?";
  for (const char* k : {"ref", "name", "selector", "text"}) {
    auto it = field.find(k);
    if (it == field.end() || it->is_null()) continue;
    return it->is_string() ? it->get<std::string>() : "?";
  }
  return "?";
}

// Null becomes the empty text and strings stay as they are; other values become their JSON text,
// so 12 gives "12" and true gives "true".
std::string value_text(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  auto s = v.dump();
  while (!s.empty() && s.front() == '"') s.erase(s.begin());
  while (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// Reads a form value as ticked or not: " Yes " is trimmed and lowered to "yes" and ticks, any
// number but 0 ticks, while null, arrays, objects and other words such as "no" untick.
bool truth(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (!v.is_string()) return false;
  auto s = v.get<std::string>();
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  // A blank string has no first character to cut from, and substr from npos would throw, hence the
  // separate case.
  s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s == "1" || s == "x" || s == "on" || s == "yes" || s == "true" || s == "checked";
}

}  // namespace

Json dom_input(Json answer) {
  if (answer.is_object()) answer["input"] = "dom";
  return answer;
}

// Copies only the naming keys, so that a field's value never travels with its target. A role
// suffices and a name alone does not: {name: "City"} gives nothing, {role: "textbox", name:
// "City"} gives both keys. Null counts as absent.
std::optional<Json> target_of(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  bool named = false;
  for (const char* k : {"ref", "selector", "text", "role"})
    if (auto it = args.find(k); it != args.end() && !it->is_null()) named = true;
  if (!named) return std::nullopt;
  json out = json::object();
  for (const char* k : kTargetKeys)
    if (auto it = args.find(k); it != args.end() && !it->is_null()) out[k] = *it;
  return out;
}

// The target is taken by value, so the caller's object stays without `values` and can be used
// again for the next look.
Json with_values(Json target, const std::vector<std::string>& values) {
  target["values"] = values;
  return target;
}

std::string no_option(const std::string& value, const std::string& where, const std::vector<std::string>& available) {
  if (available.empty())
    return fmt::format(
        "no option “{}” in {}: its list did not show any option — open it with browser.click and look with browser.snapshot",
        value, where);
  std::vector<std::string> quoted;
  for (const auto& a : available) quoted.push_back("“" + a + "”");
  return fmt::format("no option “{}” in {} (options: {})", value, where, fmt::join(quoted, ", "));
}

Result<Json> click_on(const Page& page, const Json& args, bool) { return op(page, "click", args, 15s); }

// Asks the page for a plan first, and its `kind` picks the way: a native select is set in one
// call, anything else is worked option by option. Values are found in order, and an error inside
// the loop goes through `undo` before it is returned.
Result<Json> choose(const Page& page, const Json& args, bool native, bool password_ok) {
  auto plan = TRY(op(page, "choosePlan", args, 10s));
  auto kind = str(plan, "kind");
  if (kind == "native") return dom_input(TRY(op(page, "select", args, 10s)));
  // Entries that are not strings are dropped: [3, "Red"] leaves only "Red".
  std::vector<std::string> wanted;
  if (auto it = args.find("values"); it != args.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string()) wanted.push_back(v.get<std::string>());
  if (wanted.empty()) return fail("pass values: the option names (or values) to choose");
  json target = json::object();
  for (const char* k : kTargetKeys)
    if (auto it = args.find(k); it != args.end() && !it->is_null()) target[k] = *it;
  // Clicks and typing go to the combobox the plan names, which need not be the element the caller
  // named; the looks for options keep using `target`.
  json combo_target = plan.contains("combobox") && plan["combobox"].is_string() ? json{{"ref", plan["combobox"]}} : target;
  bool opened = false, typed_any = false;
  // Only a closed combobox is clicked, as a click on an open one may close it. `opened` tells
  // `undo` that there is a list to close again.
  if (kind == "combobox" && !is_true(plan, "expanded")) {
    opened = true;
    TRY(click_on(page, combo_target, native));
  }
  bool editable = is_true(plan, "editable");
  bool multi = is_true(plan, "multi") || kind == "list";
  // A single choice keeps the first value only, so ["A", "B"] chooses "A" and the answer carries
  // the note below.
  std::vector<std::string> to_choose = multi ? wanted : std::vector<std::string>{wanted.front()};
  // Puts back the text the combobox had at plan time, if a filter was typed over it, and then
  // closes the list. Failures in here are ignored so that the caller gets the error that led to
  // the undo.
  auto undo = [&](std::string error) -> Result<Json> {
    if (typed_any && plan.contains("text") && plan["text"].is_string()) {
      json back = combo_target;
      back["value"] = plan["text"];
      back["passwordOk"] = password_ok;
      (void)op(page, "type", back, 10s);
    }
    if (opened || typed_any) {
      // The state is asked anew because clicks and typing may have closed the list already, and
      // Escape in a page with no open list could close something else.
      auto now = op(page, "choosePlan", combo_target, 10s);
      if (now && is_true(*now, "expanded")) (void)op(page, "press", json{{"key", "Escape"}}, 10s);
    }
    return fail(std::move(error));
  };
  std::vector<std::string> chosen;
  for (const auto& v : to_choose) {
    auto deadline = Clock::now() + kPerValue;
    bool typed_this = false;
    for (;;) {
      auto found = op(page, "chooseFind", with_values(target, {v}), 10s);
      if (!found) return undo(found.error());
      auto& f = *found;
      if (f.contains("found") && f["found"].is_array() && !f["found"].empty()) {
        const auto& hit = f["found"][0];
        // In a multiple choice, a click on a selected option would usually deselect it, so it is
        // counted as chosen without a click. A single choice is clicked all the same.
        if (!(is_true(hit, "selected") && multi)) {
          if (!hit.contains("ref") || !hit["ref"].is_string()) return undo("the option has no ref");
          auto clicked = click_on(page, json{{"ref", hit["ref"]}}, native);
          if (!clicked) return undo(clicked.error());
        }
        chosen.push_back(hit.contains("name") && hit["name"].is_string() ? hit["name"].get<std::string>() : v);
        // Some lists close after each pick. The list is looked at again after a short pause and
        // reopened if need be, so that the next value can be found.
        if (multi && kind == "combobox" && to_choose.size() > 1) {
          std::this_thread::sleep_for(kReplanPause);
          auto again = op(page, "choosePlan", target, 10s);
          if (!again) return undo(again.error());
          if (!is_true(*again, "expanded"))
            if (auto reopened = click_on(page, combo_target, native); !reopened) return undo(reopened.error());
        }
        break;
      }
      // The filter is typed once per value, after the first look that misses, and `continue` then
      // looks again without testing the deadline.
      if (editable && !typed_this) {
        typed_this = typed_any = true;
        json typing = combo_target;
        typing["value"] = v;
        typing["mode"] = "dom";
        typing["passwordOk"] = password_ok;
        if (auto t = op(page, "type", typing, 15s); !t) return undo(t.error());
        std::this_thread::sleep_for(kFindPause);
        continue;
      }
      // With 3 s per value and 150 ms between looks, this allows some 20 looks at most, fewer when
      // the page answers slowly. The options named in the error are those of the last look.
      if (Clock::now() >= deadline) {
        std::vector<std::string> available;
        if (f.contains("available") && f["available"].is_array())
          for (const auto& a : f["available"])
            if (a.is_string()) available.push_back(a.get<std::string>());
        auto where = plan.contains("target") && plan["target"].is_string() ? plan["target"].get<std::string>() : "the list";
        return undo(no_option(v, where, available));
      }
      std::this_thread::sleep_for(kFindPause);
    }
  }
  std::this_thread::sleep_for(kVerifyPause);
  // Compared with `to_choose` rather than `wanted`, or the values dropped from a single choice
  // would count as missing. From here on an error no longer undoes the choice.
  auto st = TRY(op(page, "chooseState", with_values(target, to_choose), 10s));
  json out = {{"chosen", chosen}, {"matched", is_true(st, "matched")}, {"input", "dom"}};
  for (const char* k : {"selected", "shows"})
    if (st.contains(k)) out[k] = st[k];
  // A mismatch is an answer with `matched` false and a hint, not an error; `fill` carries both
  // into its row.
  if (!is_true(st, "matched"))
    out["hint"] = "the control does not show what was chosen: read it back with browser.snapshot {scope} or browser.inspect, "
                  "then choose again (or click the option yourself)";
  if (!multi && wanted.size() > 1) out["note"] = "a single-choice list: only the first value was chosen";
  return out;
}

// Turns the page's kind of a field into an action and its arguments. The action's name and the tab
// are left for `fill` to add.
Result<std::pair<std::string, Json>> fill_step(const std::string& kind, const Json& field) {
  json args = json::object();
  if (field.is_object())
    for (const char* k : kTargetKeys)
      if (auto it = field.find(k); it != field.end() && !it->is_null()) args[k] = *it;
  // A field without a value is treated as null: a text field is emptied and a checkbox unticked.
  json value = field.is_object() && field.contains("value") ? field["value"] : json(nullptr);
  if (kind == "text" || kind == "password") {
    args["value"] = value_text(value);
    return std::pair{std::string("type"), args};
  }
  if (kind == "value") {
    args["value"] = value_text(value);
    args["mode"] = "dom";
    return std::pair{std::string("type"), args};
  }
  if (kind == "select" || kind == "list" || kind == "combobox") {
    std::vector<std::string> values;
    // A single value becomes a list of one: 5 gives ["5"].
    if (value.is_array())
      for (const auto& v : value) values.push_back(value_text(v));
    else
      values.push_back(value_text(value));
    args["values"] = values;
    return std::pair{std::string("selectOption"), args};
  }
  if (kind == "checkbox") {
    args["checked"] = truth(value);
    return std::pair{std::string("check"), args};
  }
  // The field's value is not read: a radio button is turned off only by choosing another of its
  // group.
  if (kind == "radio") {
    args["checked"] = true;
    return std::pair{std::string("check"), args};
  }
  if (kind == "file") return fail("a file field takes files: browser.upload {ref, files: [absolute paths]}");
  return fail(fmt::format("cannot fill a field of kind {}", kind));
}

// Works strictly in order and stops at the first failure, leaving earlier fields filled. Success
// still needs a look at `matched`, which is false as soon as one row's is.
Result<Json> fill(const std::vector<Json>& fields, shell::App& app, const Page& page, const std::string& label,
                  const std::string& actor) {
  if (fields.empty()) return fail("pass fields: [{ref (or role + name, selector), value}]");
  json rows = json::array();
  bool all = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    auto name = label_of(field);
    auto failed = [&](const std::string& why) {
      std::string suffix;
      // For the third field, i is 2 and the error ends with "the 2 fields before it are filled";
      // for the first nothing is added.
      if (i > 0) suffix = fmt::format(" — the {} field{} before it {} filled", i, i == 1 ? "" : "s", i == 1 ? "is" : "are");
      return fail(fmt::format("field {} ({}): {}{}", i + 1, name, why, suffix));
    };
    auto target = target_of(field);
    if (!target) return failed("name the field: ref, role + name, selector or text");
    // Asked right before each field is filled, not for all at the start, so a field that an
    // earlier one brought up can be found.
    auto kind = op(page, "fieldKind", *target, 10s);
    if (!kind) return failed(kind.error());
    auto step = fill_step(kind->contains("kind") && (*kind)["kind"].is_string() ? (*kind)["kind"].get<std::string>() : "",
                          field);
    if (!step) return failed(step.error());
    auto& [action, args] = *step;
    args["action"] = action;
    args["tab"] = label;
    // Copied last, so a `mode` given in the field replaces the "dom" that fill_step sets for the
    // kind "value".
    for (const char* k : {"mode", "input", "force"})
      if (auto it = field.find(k); it != field.end()) args[k] = *it;
    auto answer = dispatch(app, args, actor);
    if (!answer) return failed(answer.error());
    json result = answer->is_object() && answer->contains("result") ? (*answer)["result"] : *answer;
    json row = {{"field", name}, {"action", action}};
    // An action that reports no `matched` counts as matched.
    row["matched"] = result.is_object() && result.contains("matched") ? result["matched"] : json(true);
    for (const char* k : {"value", "chosen", "checked", "selected", "input", "hint"})
      if (result.is_object() && result.contains(k)) row[k] = result[k];
    if (row["matched"] != true) all = false;
    rows.push_back(std::move(row));
  }
  return json{{"fields", std::move(rows)}, {"matched", all}};
}

}  // namespace kivo::browser::agent
