#include "base/oscompat.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/diag.hpp"

namespace kivo::oscompat {

namespace {

// Start-up cannot go on with an environment it failed to prepare.
constexpr int kFatalStartup = 101;

void default_env(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) != 0) {
    diag::warn("cannot set {}: {}", name, std::strerror(errno));
    exit_now(kFatalStartup);
  }
}

}  // namespace

void linux_display_env() {
  // WebKitGTK's Wayland and DMA-BUF paths fail on too many drivers; X11 through XWayland
  // with the shared-memory renderer works everywhere.
  default_env("GDK_BACKEND", "x11");
  default_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

void exit_now(int code) { ::_exit(code); }

}  // namespace kivo::oscompat
