#pragma once
// Small adjustments to the operating system the application runs on.

namespace kivo::oscompat {

// Makes WebKitGTK start reliably: GDK_BACKEND defaults to "x11" and
// WEBKIT_DISABLE_DMABUF_RENDERER to "1". A variable already present, even empty, is kept.
// Must run while the process is single-threaded. A variable that cannot be set ends the
// process with status 101.
void linux_display_env();

// Ends the process at once with `code`: no exit handlers, no flushing of buffered output.
[[noreturn]] void exit_now(int code);

}  // namespace kivo::oscompat
