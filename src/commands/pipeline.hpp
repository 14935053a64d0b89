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
#include "platform/shell/shell.hpp"

namespace kivo::core_cmds {

using Json = nlohmann::json;

// The reason a byte payload cannot give a keyed argument.
inline std::string bytes_payload(const shell::Invocation& call, std::string_view key) {
  return args::invalid(call.name, key,
                       fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                   call.name, key));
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

// A key that must be present, with null as a meaningful value (a patch that is refused
// later, a store value that deletes).
inline Result<Json> present(const shell::Invocation& call, std::string_view key) {
  if (call.raw) return fail(bytes_payload(call, key));
  if (!call.args.is_object() || !call.args.contains(key)) return fail(args::missing(call.name, key));
  return call.args.at(std::string(key));
}

// Runs the blocking part of a body and has its result. The bodies that call it are placed
// on the blocking pool by the group's table, so the work runs right there; an exception
// becomes the failure "background task failed: {}".
template <typename F>
auto blocking(F work) -> std::invoke_result_t<F> {
  return runtime::run_blocking(std::move(work));
}

// Answers the call with a value or a failure text.
inline void answer(shell::Invocation& call, Result<Json> outcome) {
  if (outcome) call.responder->resolve(std::move(*outcome));
  else call.responder->reject(std::move(outcome).error());
}

// Answers the call with a value already written as JSON text, or a failure text.
inline void answer_text(shell::Invocation& call, Result<std::string> outcome) {
  if (outcome) call.responder->resolve_json_text(std::move(*outcome));
  else call.responder->reject(std::move(outcome).error());
}

// Command bodies of the families built so far; each answers its call exactly once.
void app_perf(shell::Invocation& call);
void path_home(shell::Invocation& call);
void platform_caps(shell::Invocation& call);
void notify_user(shell::Invocation& call);
void retract_notification(shell::Invocation& call);
void drag_dropped_paths(shell::Invocation& call);
void drop_open_target(shell::Invocation& call);

void settings_load(shell::Invocation& call);
void settings_patch(shell::Invocation& call);
void kv_load(shell::Invocation& call);
void kv_save(shell::Invocation& call);

void secret_list(shell::Invocation& call);
void secret_set(shell::Invocation& call);
void secret_status(shell::Invocation& call);
void fs_secret_stores(shell::Invocation& call);

// The answer of "platform_caps".
Json platform_caps_value();
// The answer of "app_perf".
Json app_perf_value();

}  // namespace kivo::core_cmds
