// The history commands: listing visits, deleting, and putting deleted entries back.
#include <fmt/format.h>

#include "browser/bookmark_cmds.hpp"
#include "browser/browser.hpp"
#include "platform/shell/args.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;

// The value of `key` read by `read`, with the argument error naming the key and command.
template <typename Read>
auto record_arg(const Invocation& call, std::string_view key, Read read)
    -> decltype(read(std::declval<const nlohmann::json&>())) {
  const auto& a = call.args;
  // Checked before the lookup, so arguments that are no object get an error of their own and are
  // not reported as a missing key.
  if (!a.is_object()) return fail(args::invalid(call.name, key, "expected an object of arguments"));
  auto it = a.find(key);
  if (it == a.end()) return fail(args::missing(call, key));
  if (auto repeat = args::repeat_in(call, key)) return fail(std::move(*repeat));
  auto got = read(*it);
  // `read` has to return a Result: its error says only what is wrong with the value, and the
  // command and key are added here.
  if (!got) return fail(args::invalid(call.name, key, got.error()));
  return got;
}

// The members of `v` named by `keys`, in that order (any it lacks left out).
nlohmann::ordered_json in_order(const nlohmann::json& v, std::initializer_list<const char*> keys) {
  // An ordered_json keeps insertion order where a plain json sorts its keys, so the order of
  // `keys` is the order in the reply.
  auto out = nlohmann::ordered_json::object();
  for (const char* k : keys)
    if (auto it = v.find(k); it != v.end()) out[k] = *it;
  return out;
}

// A listing: {profile, visits, more}, each visit {url, title, at, visits, typed}.
nlohmann::ordered_json visits_in_order(const nlohmann::json& answer) {
  // An answer without a "visits" array still gives an empty list, so the reply keeps its shape.
  auto rows = nlohmann::ordered_json::array();
  if (auto it = answer.find("visits"); it != answer.end() && it->is_array())
    for (const auto& row : *it) rows.push_back(in_order(row, {"url", "title", "at", "visits", "typed"}));
  nlohmann::ordered_json out;
  out["profile"] = answer.value("profile", nlohmann::json());
  out["visits"] = std::move(rows);
  out["more"] = answer.value("more", nlohmann::json(false));
  return out;
}

// Each TRY returns at the first error, so the history is read only once both arguments are good.
Result<Reply> browser_history(const Invocation& call) {
  auto profile = TRY(args::optional<std::string>(call, "profile"));
  auto query = TRY(record_arg(call, "query", history::Query::read));
  return shell::ordered_reply(visits_in_order(TRY(history_visits(*call.app, profile, query))));
}

// Answers with the full removed entries, because browser_history_restore works from the entries
// its caller passes in.
Result<Reply> browser_history_delete(const Invocation& call) {
  auto profile = TRY(args::optional<std::string>(call, "profile"));
  auto removal = TRY(record_arg(call, "removal", history::Removal::read));
  auto removed = TRY(history_remove(*call.app, profile, removal));
  auto entries = nlohmann::ordered_json::array();
  for (const auto& e : removed.entries)
    entries.push_back(in_order(e.to_json(), {"url", "title", "visits", "typed", "last", "times"}));
  nlohmann::ordered_json out;
  out["profile"] = removed.profile;
  // Counts entries, not visits: one address visited five times and removed as one entry adds one.
  out["removed"] = removed.entries.size();
  out["entries"] = std::move(entries);
  return shell::ordered_reply(out);
}

// The profile is required here, unlike in the other commands; a deletion's reply names the one to
// pass.
Result<Reply> browser_history_restore(const Invocation& call) {
  auto profile = TRY(args::required<std::string>(call, "profile"));
  // The whole list is read before anything is restored, so one malformed entry fails the command
  // with nothing put back.
  auto entries = TRY(record_arg(call, "entries", [](const nlohmann::json& v) -> Result<std::vector<history::Entry>> {
    if (!v.is_array()) return fail(args::invalid_type(v, "a sequence"));
    std::vector<history::Entry> out;
    // This TRY leaves the lambda, not the command, so record_arg can still add the key to the
    // error.
    for (const auto& e : v) out.push_back(TRY(history::Entry::read(e)));
    return out;
  }));
  TRY_VOID(history_restore(*call.app, profile, entries));
  return nlohmann::json(nullptr);
}

Result<Reply> browser_history_suggest(const Invocation& call) {
  auto profile = TRY(args::optional<std::string>(call, "profile"));
  auto input = TRY(args::required<std::string>(call, "input"));
  // Eight suggestions when no limit is given; a given zero is passed on as zero.
  auto limit = TRY(args::optional<std::uint64_t>(call, "limit")).value_or(8);
  return shell::JsonText{TRY(history_suggest(*call.app, profile, input, limit))};
}

}  // namespace

// The handlers are private to this file, so this table is the only way to reach them.
void history_commands(shell::CommandTable& t) {
  t["browser_history"] = {browser_history, shell::Place::Task};
  t["browser_history_delete"] = {browser_history_delete, shell::Place::Task};
  t["browser_history_restore"] = {browser_history_restore, shell::Place::Task};
  t["browser_history_suggest"] = {browser_history_suggest, shell::Place::Task};
}

}  // namespace kivo::browser
