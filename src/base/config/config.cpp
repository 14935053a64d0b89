/*
 * Builds the application's fixed record on the first call of get() and turns it into the context
 * the window shell starts with. The constructor parses the version, fills in the window, policy
 * and plugin settings, and joins the directive list into the policy header. build_context() takes
 * its values from that record and adds two callbacks, one answering page requests from the
 * embedded table and one checking plugin commands.
 */
#include "base/config/config.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/config/acl.hpp"
#include "base/config/assets.hpp"
#include "platform/diag.hpp"

namespace kivo::config {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// `whole` is used only in the error text, so a message quotes the full version rather than the
// part that failed.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view whole) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit))
    return fail(fmt::format("invalid version \"{}\": expected a number", whole));
  if (part.size() > 1 && part.front() == '0')
    return fail(fmt::format("invalid version \"{}\": leading zero", whole));
  // 19 digits always fit in 64 bits; longer numbers are refused rather than wrapped.
  constexpr std::size_t kMaxDigits = 19;
  // The limit counts digits, so a 20-digit number is refused even when its value would fit.
  if (part.size() > kMaxDigits) return fail(fmt::format("invalid version \"{}\": number too large", whole));
  std::uint64_t value = 0;
  for (char c : part) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// Dot-separated identifiers of a pre-release or build suffix.
Status check_identifiers(std::string_view text, bool numeric_no_leading_zero, std::string_view whole) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty text fails here, and so do "rc..1" and "rc.": after a trailing dot `start` equals the
    // length, which substr accepts and answers with an empty piece.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char))
      return fail(fmt::format("invalid version \"{}\": bad identifier", whole));
    // With the flag set "01" is refused, while "0" and "0a" pass. Build suffixes are checked
    // without it, so "+001" is accepted.
    if (numeric_no_leading_zero && id.size() > 1 && id.front() == '0' &&
        std::all_of(id.begin(), id.end(), is_digit))
      return fail(fmt::format("invalid version \"{}\": leading zero", whole));
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build suffix is cut off before the dash is looked for, because it may hold dashes itself:
  // "1.2.3+a-b" has the build "a-b" and no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    TRY_VOID(check_identifiers(v.build, false, text));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    TRY_VOID(check_identifiers(v.pre, true, text));
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return fail(fmt::format("invalid version \"{}\": expected major.minor.patch", text));
  v.major = TRY(parse_number(core.substr(0, d1), text));
  v.minor = TRY(parse_number(core.substr(d1 + 1, d2 - d1 - 1), text));
  v.patch = TRY(parse_number(core.substr(d2 + 1), text));
  return v;
}

Config::Config()
    : identifier_(kIdentifier),
      product_name_(kProductName),
      version_(kVersion),
      package_name_(kPackageName),
      description_(kDescription) {
  auto semver = parse_semver(kVersion);
  if (!semver) {
    // The version is a constant of this file; a parse failure is a build mistake.
    diag::warn("{}", semver.error());
    std::abort();
  }
  semver_ = *semver;

  shell::WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "kivo";
  main.width = 1440;
  main.height = 900;
  main.min_width = 640;
  main.min_height = 480;
  main.center = false;
  main.resizable = main.maximizable = main.minimizable = main.closable = true;
  main.focus = main.visible = main.decorations = true;
  main.fullscreen = main.maximized = main.always_on_top = main.skip_taskbar = false;
  // The page handles file drops itself.
  main.drag_drop_enabled = false;
  // main_window() returns the front of this list, so this window has to stay first and the list
  // must not be empty.
  windows_.push_back(std::move(main));

  // Nothing sorts this list later; csp() promises name order, so a new directive must be inserted
  // at its place by hand.
  csp_ = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost blob: https: http://localhost:* ws://localhost:*"},
      {"default-src", "'self' ipc: http://ipc.localhost"},
      {"font-src", "'self' data: https:"},
      {"frame-src", "kivoproto: http://kivoproto.localhost about:"},
      {"img-src", "'self' kivoasset: http://kivoasset.localhost data: blob: https: http:"},
      // The engine plays no audio or video from a custom scheme (the player refuses the source
      // as unsupported), so the media view streams from the back end's loopback server.
      {"media-src", "'self' kivoasset: http://kivoasset.localhost data: blob: https: http://127.0.0.1:*"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline' blob: data: https:"},
  };
  // The separator goes in front of every directive but the first, giving "base-uri 'self';
  // connect-src 'self' ipc: ..." with no trailing "; ".
  for (const auto& [name, sources] : csp_) {
    if (!csp_header_.empty()) csp_header_ += "; ";
    csp_header_ += name;
    csp_header_ += ' ';
    csp_header_ += sources;
  }
  locked_ = {"script-src", "style-src"};

  // Comes out as {"desktop": {"schemes": ["kivo"]}}.
  plugins_["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({std::string(kDeepLinkScheme)})}}}};
  plugins_["updater"] = Json{
      {"endpoints", Json::array({std::string(kUpdateEndpoint)})},
      {"pubkey", std::string(kUpdaterPubkey)},
      {"requireSignedVersion", true},
      {"windows", Json{{"installMode", "passive"}}},
  };
}

std::optional<Json> Config::plugin_config(std::string_view plugin) const {
  // The map compares std::string keys only, hence the temporary string for the lookup. The caller
  // gets a copy of the settings.
  auto it = plugins_.find(std::string(plugin));
  if (it == plugins_.end()) return std::nullopt;
  return it->second;
}

const Config& get() {
  // The constructor must not reach get() itself, since re-entering the initialisation of a local
  // static is undefined behaviour.
  static const Config config;
  return config;
}

shell::Context build_context() {
  const Config& c = get();
  shell::Context ctx;
  ctx.identifier = c.identifier();
  ctx.product_name = c.product_name();
  ctx.version = c.version();
  ctx.windows = c.windows();
  ctx.serve_asset = [](const std::string& uri, const std::string& origin) { return embedded::serve(uri, origin); };
  ctx.allow_plugin_command = [](const std::string& name, const std::string& label) -> std::optional<Json> {
    // The shell only consults this for pages of the app origin.
    auto grant = acl::check(name, label, true);
    if (!grant) return std::nullopt;
    return acl::scopes_json(*grant);
  };
  ctx.plugins = c.plugins();
  return ctx;
}

}  // namespace kivo::config
