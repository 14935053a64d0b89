#pragma once
// The application's local URI schemes: project files ("kivoasset") and the prototype
// page ("kivoproto").
#include <memory>

#include "platform/shell/shell.hpp"

namespace kivo::assets {
void handle(const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder);
}  // namespace kivo::assets

namespace kivo::proto_scheme {
void handle(const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder);
}  // namespace kivo::proto_scheme
