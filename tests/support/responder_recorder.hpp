#pragma once
// What a command call was answered through its responder, for tests that hand a call to a
// matcher or a command body and look at the answer afterwards: how many answers came, the last
// value or failure, the JSON text of a text answer, the bytes, whether one came on the main
// thread, and helpers that wait for the n-th answer with or without turning the main loop.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"
#include "shell_fixture.hpp"

namespace kivo::testing {

// Filled by a `Recorder` from whatever thread answers; read it under `mutex`.
struct Answer {
  std::mutex mutex;
  int count = 0;                            // answers so far (a responder should get one)
  std::optional<nlohmann::json> value;      // the last value; a text answer's parsed, bytes' null
  std::optional<std::string> error;         // the last failure's text
  std::optional<std::string> text;          // the last answer given as JSON text, as written
  std::optional<shell::Bytes> bytes;        // the last answer given as bytes
  std::optional<Result<shell::Reply>> reply;  // the last answer, as a command body returns one
  bool on_main = false;                     // whether any answer came on the main thread

  int answers() {
    std::lock_guard lock(mutex);
    return count;
  }
  bool answered(int n = 1) { return answers() >= n; }
  // Until `n` answers came, turning the main loop meanwhile (for calls whose steps run there);
  // false when `within` passed first.
  bool turn_until_answered(int n, std::chrono::milliseconds within) {
    return test::pump_until([&] { return answered(n); }, within);
  }
  // The same with the main loop standing still: the answer must come from other threads.
  bool sleep_until_answered(int n, std::chrono::milliseconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (!answered(n)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

class Recorder final : public shell::Responder {
 public:
  explicit Recorder(std::shared_ptr<Answer> out) : out_(std::move(out)) {}
  void resolve(nlohmann::json value) override {
    std::lock_guard lock(out_->mutex);
    counted();
    out_->reply = shell::Reply(value);
    out_->value = std::move(value);
  }
  void resolve_json_text(std::string text) override {
    auto value = nlohmann::json::parse(text);
    std::lock_guard lock(out_->mutex);
    counted();
    out_->value = std::move(value);
    out_->text = text;
    out_->reply = shell::Reply(shell::JsonText{std::move(text), nullptr});
  }
  void resolve_bytes(shell::Bytes bytes) override {
    std::lock_guard lock(out_->mutex);
    counted();
    out_->value = nlohmann::json(nullptr);
    out_->bytes = bytes;
    out_->reply = shell::Reply(std::move(bytes));
  }
  void reject(std::string message) override {
    std::lock_guard lock(out_->mutex);
    counted();
    out_->reply = Result<shell::Reply>(fail(message));
    out_->error = std::move(message);
  }

 private:
  // Under the lock.
  void counted() {
    ++out_->count;
    out_->on_main = out_->on_main || shell::on_main_thread();
  }
  std::shared_ptr<Answer> out_;
};

// Gives `call` a recorder for its responder; what it is answered lands in the result.
inline std::shared_ptr<Answer> record_answers(shell::Invocation& call) {
  auto answer = std::make_shared<Answer>();
  call.responder = std::make_shared<Recorder>(answer);
  return answer;
}

}  // namespace kivo::testing
