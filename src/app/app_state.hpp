#pragma once
// Open projects and loose files shared by every window.

namespace kivo {

// Projects held by windows and the application's own recent writes.
struct AppState {};

}  // namespace kivo
