// The fixed configuration record and the start-up context built from it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "base/config/config.hpp"
#include "base/config/icon.hpp"

namespace kivo::config {
namespace {

TEST(Config, PolicyIsExactlyTheTenDirectives) {
  // Compared whole: the directives come in alphabetical order, joined by `; ` with nothing after
  // the last. A changed source, order or space fails here.
  EXPECT_EQ(csp_header(),
            "base-uri 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost blob: https: http://localhost:* ws://localhost:*; "
            "default-src 'self' ipc: http://ipc.localhost; "
            "font-src 'self' data: https:; "
            "frame-src kivoproto: http://kivoproto.localhost about:; "
            "img-src 'self' kivoasset: http://kivoasset.localhost data: blob: https: http:; "
            "media-src 'self' kivoasset: http://kivoasset.localhost data: blob: https: http://127.0.0.1:*; "
            "object-src 'none'; "
            "script-src 'self' 'unsafe-eval'; "
            "style-src 'self' 'unsafe-inline' blob: data: https:");
  EXPECT_EQ(get().csp().size(), 10u);
  EXPECT_EQ(get().csp_locked_directives(), (std::vector<std::string>{"script-src", "style-src"}));
}

TEST(Config, IdentityAndMainWindow) {
  const Config& c = get();
  EXPECT_EQ(c.product_name(), "kivo");
  EXPECT_EQ(c.version(), "1.1.3");
  EXPECT_EQ(c.semver(), (SemVer{1, 1, 3, "", ""}));
  EXPECT_EQ(c.identifier(), "com.tarnwick.kivo");
  EXPECT_EQ(c.package_name(), "kivo-desktop");
  EXPECT_EQ(c.description(), "kivo Spatial IDE for repository documentation & architecture");
  EXPECT_EQ(kOldIdentifier, "com.kivo.desktop");

  // Asserted first, since the checks on the main window make sense only when the window exists.
  ASSERT_EQ(c.windows().size(), 1u);
  const auto& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "kivo");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 640);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.focus && w.visible && w.decorations);
}

TEST(Config, PluginSettings) {
  EXPECT_EQ(plugin_config("deep-link"), (Json{{"desktop", {{"schemes", {"kivo"}}}}}));
  EXPECT_EQ(plugin_config("notification"), std::nullopt);

  auto updater = plugin_config("updater");
  ASSERT_TRUE(updater);
  EXPECT_EQ((*updater)["requireSignedVersion"], true);
  EXPECT_EQ((*updater)["windows"]["installMode"], "passive");
  // An assertion, so that `[0]` below is not read from an empty list.
  ASSERT_EQ((*updater)["endpoints"].size(), 1u);
  std::string endpoint = (*updater)["endpoints"][0];
  // Only the scheme and the path template are pinned, with the placeholders still unfilled; the
  // host is left open.
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_NE(endpoint.find("/kivo/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}"),
            std::string::npos);

  // The key is a minisign public key text, Base64-encoded as one 152-character string.
  std::string pubkey = (*updater)["pubkey"];
  // The decoded text has 113 bytes: a 55-character comment line, a 56-character key line and two
  // newlines. Base64 turns 113 bytes into 38 groups of four, which is 152.
  ASSERT_EQ(pubkey.size(), 152u);
  // `sodium_init` returns 0 the first time and 1 when the library is already initialised; only a
  // negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::vector<unsigned char> text(pubkey.size());
  std::size_t len = 0;
  // With no ignore set and no end pointer, the decoder refuses stray characters and unread input.
  // The buffer is as long as the encoded text, which is more than decoding needs.
  ASSERT_EQ(sodium_base642bin(text.data(), text.size(), pubkey.data(), pubkey.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  std::string decoded(text.begin(), text.begin() + static_cast<long>(len));
  const std::string comment = "untrusted comment: minisign public key ";
  ASSERT_TRUE(decoded.starts_with(comment));
  auto nl = decoded.find('\n');
  // The comment prefix is 39 characters and the key id 16, so the newline must stand at 55.
  ASSERT_EQ(nl, comment.size() + 16);
  std::string key_line = decoded.substr(nl + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  // The newline has to go because the next decode ignores no characters.
  key_line.pop_back();
  unsigned char raw[64];
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key_line.data(), key_line.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // Two algorithm bytes, eight key id bytes and a 32-byte Ed25519 public key.
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
  // The comment names the key id (little-endian, upper-case hex) that the key line carries.
  std::string id;
  // Bytes 2 to 9 hold the id with its lowest byte first, so they are walked backwards to print the
  // highest first.
  for (int i = 9; i >= 2; --i) id += fmt::format("{:02X}", raw[i]);
  EXPECT_EQ(decoded.substr(comment.size(), 16), id);
}

TEST(Config, SemverParse) {
  struct Case {
    std::string text;
    // nullopt means the text must be refused.
    std::optional<SemVer> want;
  };
  // Leading zeros are refused in the three numbers and in a numeric pre-release part, and so are
  // empty parts, as in `a..b`. Only the first `-` starts the pre-release, so `alpha-beta` is one
  // part. The twenty nines exceed a 64-bit number and must be refused, not wrapped.
  const std::vector<Case> cases = {
      {"1.1.3", SemVer{1, 1, 3, "", ""}},
      {"0.0.0", SemVer{0, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.5", SemVer{10, 20, 30, "rc.1", "build.5"}},
      {"1.0.0+001", SemVer{1, 0, 0, "", "001"}},  // build metadata may have leading zeros
      {"1.0.0-alpha-beta", SemVer{1, 0, 0, "alpha-beta", ""}},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"v1.0.0", std::nullopt},
      {"1.x.0", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_semver(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
}

TEST(Config, StartupContext) {
  shell::Context ctx = build_context();
  EXPECT_EQ(ctx.identifier, "com.tarnwick.kivo");
  EXPECT_EQ(ctx.product_name, "kivo");
  EXPECT_EQ(ctx.version, "1.1.3");
  ASSERT_EQ(ctx.windows.size(), 1u);
  EXPECT_EQ(ctx.windows[0].label, "main");
  EXPECT_EQ(ctx.plugins.count("deep-link"), 1u);
  EXPECT_EQ(ctx.plugins.count("updater"), 1u);

  ASSERT_TRUE(ctx.allow_plugin_command);
  EXPECT_TRUE(ctx.allow_plugin_command("plugin:window|start_dragging", "main"));
  EXPECT_FALSE(ctx.allow_plugin_command("plugin:window|set_size", "main"));
  // The result is both the answer and its scopes: it tests true when the command is allowed, and
  // can then be read for limits such as the `allow` list.
  auto scopes = ctx.allow_plugin_command("plugin:opener|open_url", "main");
  ASSERT_TRUE(scopes);
  EXPECT_EQ((*scopes)["allow"].size(), 6u);

  // The linked table answers the page when the interface was built, and the 500 path
  // when it was not; either way with the asking origin allowed.
  ASSERT_TRUE(ctx.serve_asset);
  auto r = ctx.serve_asset("kivo-app://localhost/", "kivo-app://localhost");
  EXPECT_TRUE(r.status == 200 || r.status == 500);
  bool acao = false;
  // `|=` binds last, so one header matching in both name and value is enough.
  for (const auto& [k, v] : r.headers) acao |= k == "Access-Control-Allow-Origin" && v == "kivo-app://localhost";
  EXPECT_TRUE(acao);
}

}  // namespace
}  // namespace kivo::config

namespace kivo::config {
namespace {

TEST(Config, DefaultWindowIconIsTheDecoded32PixelPicture) {
  const auto& icon = default_icon();
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  // 32 rows of 32 pixels with four bytes each; the offsets in `pixel` rely on this size.
  ASSERT_EQ(icon->rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Row after row, four bytes a pixel in RGBA order: (3, 16) starts at (16 * 32 + 3) * 4 = 2060.
    const auto* p = icon->rgba.data() + (y * 32 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The corner lies outside the rounded square; the left edge is the accent colour; the
  // middle of the left tile is white.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(3, 16), (std::vector<int>{8, 128, 136, 255}));
  EXPECT_EQ(pixel(10, 16), (std::vector<int>{255, 255, 255, 255}));
}

}  // namespace
}  // namespace kivo::config
