#pragma once
// Title and description edits: only the parts that really change are sent, a part changed on
// the host since the user began is refused as stale, and the answer is the detail once a read
// shows the new text.
#include <optional>
#include <string>

#include "forge/http/error.hpp"
#include "forge/model/pr.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::edit {

struct EditReq {
  std::optional<std::string> title, base_title, body, base_body;
};
struct Plan {
  std::optional<std::string> title, body;
  bool empty() const { return !title && !body; }
};

// CR LF as LF, trailing white space removed; leading white space kept.
std::string norm(std::string_view text);
FResult<void> validate(const EditReq& req);
FResult<Plan> plan(const model::PrDetail& current, const EditReq& req);
bool reached(const model::PrDetail& detail, const Plan& plan);

Result<std::string> pr_edit(const shell::Invocation& call);

}  // namespace kivo::forge::edit
