#include "app/deep_links.hpp"

#include "control/cli.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <sstream>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "files/fsops.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/plugins.hpp"
#include "windows/windows.hpp"
#include "platform/glib.hpp"
#include "platform/exe_path.hpp"

namespace kivo {
namespace {

bool section_chars_ok(std::string_view section) {
  return std::all_of(section.begin(), section.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string_view trim_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Any one pair by=agent marks the link, also when "by" appears more than once (a table of the
// pairs would keep only one of its values).
bool by_agent(const char* query) {
  if (!query) return false;
  GUriParamsIter iter;
  g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_WWW_FORM);
  for (;;) {
    char* key_out = nullptr;
    char* value_out = nullptr;
    if (!g_uri_params_iter_next(&iter, &key_out, &value_out, nullptr)) return false;
    glib::Str key(key_out);
    glib::Str value(value_out);
    if (key && value && std::string_view(key.get()) == "by" && std::string_view(value.get()) == "agent") return true;
  }
}

// The desktop learns about the scheme from a desktop entry of ours that handles it.
Status register_scheme(const std::string& scheme) {
  auto base = TRY(dirs::data_base());
  auto exe = proc::exe_path();
  if (!exe || exe->empty()) return fail("cannot find the executable");
  std::string file_name = fmt::format("kivo-{}-handler.desktop", scheme);
  std::filesystem::path target = base / "applications" / file_name;
  std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName=kivo\nExec=\"{}\" %u\nTerminal=false\nNoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      exe->native(), scheme);
  std::ifstream in(target);
  std::stringstream current;
  current << in.rdbuf();
  if (current.str() != entry) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());
    if (auto written = fsops::atomic_write(target, std::string_view(entry)); !written)
      return fail(fsops::io_err("write", target.string(), written.error()));
  }
  auto info = glib::GPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(target.c_str()));
  if (!info) return fail("the desktop entry cannot be read back");
  glib::Error err;
  std::string type = fmt::format("x-scheme-handler/{}", scheme);
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), err.out()))
    return fail(err.message("cannot register"));
  return {};
}


// The link's parts as written. A URI parser hands back its path and query normalised (GLib
// decodes escaped unreserved characters even when asked to keep the text encoded), which would
// let "vo%69ce" pass the section's character check and would decode the query once before the
// form decoding, so that "x=a%26by%3Dagent" turned into the pair by=agent.
struct RawLink {
  std::string_view host;
  bool has_host = false;
  std::string_view path;
  std::optional<std::string_view> query;
};

RawLink split_raw(std::string_view text) {
  RawLink out;
  std::string_view rest = text.substr(text.find(':') + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.starts_with('[')) {
      if (auto colon = authority.rfind(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    }
    out.host = authority;
    out.has_host = true;
  }
  out.path = rest;
  return out;
}

}  // namespace

std::optional<std::string> settings_link_payload(std::string_view url) {
  std::string text(url);
  // The parser decides whether the text is a link at all and which scheme it names.
  glib::Owned<GUri, g_uri_unref> owned_uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!owned_uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(owned_uri.get());
  if (!scheme || std::string_view(scheme) != kLinkScheme) return std::nullopt;
  // The parser hands the scheme back in lower case; ours is matched as written, so "KIVO:" is
  // some other link.
  if (!url.starts_with(std::string(kLinkScheme) + ":")) return std::nullopt;
  RawLink raw = split_raw(url);
  std::string_view path = trim_slashes(raw.path);
  std::string_view section;
  if (raw.has_host && !raw.host.empty()) {
    if (raw.host != "settings") return std::nullopt;
    section = path;
  } else {
    if (path != "settings" && !path.starts_with("settings/")) return std::nullopt;
    section = path.substr(std::string_view("settings").size());
    while (!section.empty() && section.front() == '/') section.remove_prefix(1);
  }
  std::string canonical = "general";
  if (!section.empty()) {
    if (section.size() > kMaxSectionBytes || !section_chars_ok(section)) return std::nullopt;
    canonical = control::cli::settings_section(section).value_or("general");
  }
  std::string query = raw.query ? std::string(*raw.query) : std::string();
  return fmt::format("{}:{}", by_agent(raw.query ? query.c_str() : nullptr) ? "settings-agent" : "settings",
                     canonical);
}

void handle_settings_link(shell::App& app, const shell::Json& links) {
  // Only a list of link texts is a delivery: anything else is ignored as a whole.
  if (!links.is_array() || !std::all_of(links.begin(), links.end(), [](const auto& l) { return l.is_string(); })) return;
  for (const auto& link : links) {
    auto payload = settings_link_payload(link.get<std::string>());
    if (!payload) continue;
    auto target = windows::menu_target(app);
    if (!target) continue;
    app.emit_to(*target, "menu", shell::Json(*payload));
  }
}

void install_deep_links(shell::App& app) {
  shell::App* handle = &app;
  app.listen(shell::plugins::kNewUrlEvent, [handle](const shell::Json& links) {
    // Delivered from whatever thread emitted; the windows are looked up on the main thread.
    shell::post([handle, links] { handle_settings_link(*handle, links); });
  });
  if (headless::on()) return;
  auto links = app.try_state<shell::plugins::DeepLinkState>();
  if (!links) return;
  std::vector<std::string> schemes = links->schemes();
  runtime::spawn_blocking([schemes = std::move(schemes)] {
    for (const auto& scheme : schemes)
      if (!register_scheme(scheme)) return;
  });
}

std::optional<std::string> second_launch_link(const std::string& raw, const std::vector<std::string>& schemes) {
  // Parsed with its escapes kept: decoded, "%26by%3Dagent" inside a value would read as a pair
  // of its own, and a user's link could pass for an agent's request.
  glib::Owned<GUri, g_uri_unref> uri{g_uri_parse(raw.c_str(), G_URI_FLAGS_ENCODED, nullptr)};
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri.get()) ? g_uri_get_scheme(uri.get()) : "";
  // A link of any other scheme (a web address) is not acted on.
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
  // The link as parsed: its scheme in lower case, the rest as given (the parser would also turn
  // escapes of plain letters into the letters).
  if (raw.size() > scheme.size() && raw[scheme.size()] == ':' &&
      g_ascii_strncasecmp(raw.c_str(), scheme.c_str(), scheme.size()) == 0)
    return scheme + raw.substr(scheme.size());
  glib::Owned<char, g_free> parsed{g_uri_to_string(uri.get())};
  return parsed ? std::string(parsed.get()) : raw;
}

void on_second_launch(shell::App& app, std::vector<std::string> argv, std::string) {
  // Only a lone link is acted on: file paths and any other arguments are ignored, and nothing
  // reaches the open-file state.
  auto links = app.try_state<shell::plugins::DeepLinkState>();
  if (links && argv.size() == 2) {
    if (auto link = second_launch_link(argv[1], links->schemes())) {
      links->replace_current({*link});
      app.emit(shell::plugins::kNewUrlEvent, shell::Json::array({*link}));
    }
  }
  auto label = windows::front_window(app);
  if (!label) return;
  shell::Window* window = app.window(*label);
  // A window the application hid stays hidden; asking it for the focus would show it.
  if (!window || !window->is_visible()) return;
  window->unminimize();
  window->focus();
}

}  // namespace kivo
