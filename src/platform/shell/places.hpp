#pragma once
// The shape of a command: every command group keeps one table naming, for each of its
// commands, the body and where it runs; `dispatch` is the group's matcher.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::shell {

enum class Place {
  // Answered at once on the thread that routed the call, a task-pool thread: only for
  // bodies that neither block nor wait for another thread.
  Inline,
  // A task of its own on the task pool: work that neither blocks nor waits, but takes a
  // while (building a large answer in memory, say).
  Task,
  // A job of the blocking pool, which answers from there: files, processes, git, the
  // keychain, HTTP, and anything that waits for the main thread (call_on_main), always
  // with no lock held while it waits.
  Blocking,
};

// Runs `body(call)` at `place`. The call moves into the task or job when it leaves the
// calling thread.
template <typename Body>
void run_at(Place place, shell::Invocation& call, Body body) {
  switch (place) {
    case Place::Inline:
      body(call);
      return;
    case Place::Task:
      runtime::spawn([body, call = std::move(call)]() mutable { body(call); });
      return;
    case Place::Blocking:
      runtime::spawn_blocking([body, call = std::move(call)]() mutable { body(call); });
      return;
  }
}

}  // namespace kivo::shell

namespace kivo::shell {

// A JSON answer already written as compact JSON text: large answers skip building a value.
struct JsonText {
  std::string text;
};
// What a command body answers: a JSON value, JSON text, or bytes.
using Reply = std::variant<Json, JsonText, Bytes>;

// One command body: reads its arguments with TRY (the failure text is the answer) and
// answers once, by returning.
using Body = Result<Reply> (*)(const Invocation&);

struct Command {
  Body body;
  Place place;
};

// A command group's table: name → body and place. Names are compared whole and
// case-sensitively.
using CommandTable = std::map<std::string_view, Command, std::less<>>;

// Hands the outcome of a body to the page.
inline void answer(Invocation& call, Result<Reply> outcome) {
  if (!outcome) return call.responder->reject(std::move(outcome).error());
  struct Give {
    Responder& r;
    void operator()(Json& v) { r.resolve(std::move(v)); }
    void operator()(JsonText& t) { r.resolve_json_text(std::move(t.text)); }
    void operator()(Bytes& b) { r.resolve_bytes(std::move(b)); }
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
