#include "webapps/webapps.hpp"

namespace kivo::webapps {

bool handler(shell::Invocation&) { return false; }

void install(shell::App&) {}

}  // namespace kivo::webapps
