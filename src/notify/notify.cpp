#include "notify/notify.hpp"

namespace kivo::notify {

void install(shell::App&) {}

}  // namespace kivo::notify
