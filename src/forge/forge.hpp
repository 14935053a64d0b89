#pragma once
// Code hosts: pull requests, accounts and the code-host command group.
#include <string>
#include <chrono>
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

namespace http {
// The code hosts' one HTTP client.
class Http {
 public:
  static Http with_timeout(std::chrono::seconds timeout) { return Http(timeout); }
  std::chrono::seconds timeout() const { return timeout_; }

 private:
  explicit Http(std::chrono::seconds timeout) : timeout_(timeout) {}
  std::chrono::seconds timeout_;
};
}  // namespace http

// The code hosts' client, caches and the pull-request notification claim.
struct ForgeState {
  explicit ForgeState(http::Http client) : http(std::move(client)) {}
  http::Http http;
};

// Clears what a closing window held (its pull-request notification claim).
void release_window(shell::App& app, const std::string& label);

}  // namespace kivo::forge
