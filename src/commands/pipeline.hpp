#pragma once
// The shared steps of the core command group: reading arguments, running store and file
// work, and answering.
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/runtime/blocking.hpp"
#include "platform/shell/args.hpp"
#include "platform/expected.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::core_cmds {

using Json = nlohmann::json;

// The reason a byte payload cannot give a keyed argument.
inline std::string bytes_payload(const shell::Invocation& call, std::string_view key) {
  return args::bytes_payload(call.name, key);
}

template <typename T>
Result<T> required(const shell::Invocation& call, std::string_view key) {
  if (call.raw) return fail(bytes_payload(call, key));
  return args::required<T>(call, key);
}

template <typename T>
Result<std::optional<T>> optional(const shell::Invocation& call, std::string_view key) {
  if (call.raw) return fail(bytes_payload(call, key));
  return args::optional<T>(call, key);
}

// A string argument read in place rather than copied: byte payloads run to tens of
// megabytes. The text lives as long as the call.
inline Result<const std::string*> string_in_place(const shell::Invocation& call, std::string_view key) {
  if (!call.raw && call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end() && it->is_string()) {
      TRY_VOID(args::unrepeated(call, key));
      return &it->get_ref<const std::string&>();
    }
  }
  TRY(required<std::string>(call, key));
  return fail(args::invalid(call.name, key, "expected a string"));
}

// A key that must be present, with null as a meaningful value (a patch that is refused
// later, a store value that deletes).
inline Result<Json> present(const shell::Invocation& call, std::string_view key) {
  if (call.raw) return fail(bytes_payload(call, key));
  if (!call.args.is_object() || !call.args.contains(key)) return fail(args::missing(call.name, key));
  TRY_VOID(args::unrepeated(call, key));
  return call.args.at(std::string(key));
}

// Runs the blocking part of a body and has its result. The bodies that call it are placed
// on the blocking pool by the group's table, so the work runs right there; an exception
// becomes the failure "background task failed: {}".
template <typename F>
auto blocking(F work) -> std::invoke_result_t<F> {
  return runtime::run_blocking(std::move(work));
}

using shell::Reply;

// An answer already written as JSON text.
inline Result<Reply> text_reply(Result<std::string> outcome) {
  if (!outcome) return fail(std::move(outcome).error());
  return shell::JsonText{std::move(*outcome)};
}

// An answer of raw bytes.
inline Result<Reply> bytes_reply(Result<shell::Bytes> outcome) {
  if (!outcome) return fail(std::move(outcome).error());
  return std::move(*outcome);
}

// Command bodies of the families built so far; each answers its call exactly once.
Result<shell::Reply> app_perf(const shell::Invocation& call);
Result<shell::Reply> path_home(const shell::Invocation& call);
Result<shell::Reply> platform_caps(const shell::Invocation& call);
Result<shell::Reply> notify_user(const shell::Invocation& call);
Result<shell::Reply> retract_notification(const shell::Invocation& call);
Result<shell::Reply> drag_dropped_paths(const shell::Invocation& call);
Result<shell::Reply> text_match(const shell::Invocation& call);

Result<shell::Reply> settings_load(const shell::Invocation& call);
Result<shell::Reply> settings_patch(const shell::Invocation& call);
Result<shell::Reply> kv_load(const shell::Invocation& call);
Result<shell::Reply> kv_save(const shell::Invocation& call);

Result<shell::Reply> secret_list(const shell::Invocation& call);
Result<shell::Reply> secret_set(const shell::Invocation& call);
Result<shell::Reply> fs_secret_stores(const shell::Invocation& call);

// The answer of "platform_caps".
nlohmann::ordered_json platform_caps_value();
// The answer of "app_perf".
nlohmann::ordered_json app_perf_value();

}  // namespace kivo::core_cmds
