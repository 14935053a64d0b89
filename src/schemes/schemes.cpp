#include "schemes/schemes.hpp"

namespace {

kivo::shell::SchemeResponse not_found() {
  kivo::shell::SchemeResponse r;
  r.status = 404;
  r.headers = {{"Content-Type", "text/plain"}};
  std::string body = "not found";
  r.body.assign(body.begin(), body.end());
  return r;
}

}  // namespace

namespace kivo::assets {
// Nothing is served until project files can be opened.
void handle(const shell::SchemeRequest&, std::shared_ptr<shell::SchemeResponder> responder) {
  responder->respond(not_found());
}
}  // namespace kivo::assets

namespace kivo::proto_scheme {
void handle(const shell::SchemeRequest&, std::shared_ptr<shell::SchemeResponder> responder) {
  responder->respond(not_found());
}
}  // namespace kivo::proto_scheme
