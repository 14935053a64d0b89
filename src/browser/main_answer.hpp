#pragma once
// Answering a browser command from the GTK main thread without any thread waiting for it:
// the shell's own helper, under the name the browser's command bodies use.
#include <utility>

#include "platform/shell/main_answer.hpp"

namespace kivo::browser {

// Queues `work` (answering Result<Reply>) on the main thread and answers `call` with its
// outcome from there; returns Deferred at once. `work` must neither block nor wait.
template <typename F>
shell::Reply answer_on_main(const shell::Invocation& call, F work) {
  return shell::answer_from_main(call, std::move(work));
}

}  // namespace kivo::browser
