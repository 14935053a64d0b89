#pragma once
// Running a command group's table (the shapes are in platform/shell/command_table.hpp):
// `dispatch` is every group's matcher.
#include <utility>
#include <variant>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::shell {

// Runs `body(call)` at `place`. The call moves into the task, job or main-thread turn when
// it leaves the calling thread; a main-thread body called on the main thread runs at once.
// A page's calls are routed on the main thread, straight to the pool their body runs on; an
// inline body routed there still runs on the task pool, so that none holds the main thread;
// an at-once body runs where it was routed, whatever thread that is.
template <typename Body>
void run_at(Place place, shell::Invocation& call, Body body) {
  switch (place) {
    case Place::Inline:
      if (on_main_thread()) {
        runtime::spawn([body, call = std::move(call)]() mutable { body(call); });
        return;
      }
      body(call);
      return;
    case Place::AtOnce:
      body(call);
      return;
    case Place::Task:
      runtime::spawn([body, call = std::move(call)]() mutable { body(call); });
      return;
    case Place::Blocking:
      runtime::spawn_blocking([body, call = std::move(call)]() mutable { body(call); });
      return;
    case Place::Main:
      if (on_main_thread()) body(call);
      else post([body, call = std::move(call)]() mutable { body(call); });
      return;
  }
}

// Hands the outcome of a body to the page.
inline void answer(Invocation& call, Result<Reply> outcome) {
  if (!outcome) return call.responder->reject(std::move(outcome).error());
  struct Give {
    Responder& r;
    void operator()(Json& v) { r.resolve(std::move(v)); }
    void operator()(JsonText& t) {
      if (t.shared) r.resolve_shared_text(std::move(t.shared));
      else r.resolve_json_text(std::move(t.text));
    }
    void operator()(Bytes& b) { r.resolve_bytes(std::move(b)); }
    void operator()(Deferred&) {}
  };
  std::visit(Give{*call.responder}, *outcome);
}

// A group's matcher over its table: false (and the call untouched) when the name is not
// there, otherwise runs the body at its place and answers the call.
inline bool dispatch(const CommandTable& table, Invocation& call) {
  auto it = table.find(call.name);
  if (it == table.end()) return false;
  run_at(it->second.place, call, [body = it->second.body](Invocation& c) { answer(c, body(c)); });
  return true;
}

}  // namespace kivo::shell
