// Whether a tab's web view is drawn on screen now, asked of the engine's widget on the main
// thread; a screenshot plans from it.
#include <webkit2/webkit2.h>

#include "browser/devtools/devtools.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::browser::devtools {

std::optional<bool> tab_drawn(shell::App&, const std::string& tab) {
  auto drawn = host::on_main([&]() -> Result<bool> {
    auto* view = webkit::view_of(tab);
    if (!view) return fail("no tab " + tab);
    return gtk_widget_is_drawable(GTK_WIDGET(view)) != FALSE;
  });
  if (!drawn) return std::nullopt;
  return *drawn;
}

}  // namespace kivo::browser::devtools
