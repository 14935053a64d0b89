// Activity labels of agent actions and their announcement on the tab.
#include "browser/agent/labels.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "browser/browser.hpp"
#include "browser/guard/guard.hpp"
#include "platform/text.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

// A JSON null counts as not given, the same as a missing key, and a non-object has no keys at all.
// The helpers below test this before calling `at`, which throws on a missing key.
bool given(const json& a, const char* key) {
  if (!a.is_object()) return false;
  auto it = a.find(key);
  return it != a.end() && !it->is_null();
}

// A value that is not a string comes back as its JSON text, so a number 5 reads "5"; a missing or
// null one gives an empty string.
std::string str(const json& a, const char* key) {
  if (!given(a, key)) return {};
  const auto& v = a.at(key);
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// An address as the agent's log shows it: without a password (a clean session may use one).
std::string address(const json& a, const char* key) {
  auto text = str(a, key);
  return guard::without_password(text).value_or(text);
}

// Nothing but a JSON true passes: 1 and "true" both count as false. The type test has to precede
// `get<bool>`, which throws on other types.
bool truthy(const json& a, const char* key) { return given(a, key) && a.at(key).is_boolean() && a.at(key).get<bool>(); }

std::size_t count(const json& a, const char* key) {
  if (!given(a, key) || !a.at(key).is_array()) return 0;
  return a.at(key).size();
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// A number as a whole decimal: fractions rounded half away from zero, anything else 0.
std::string whole(const json& v) {
  // Integers print their own digits, without a detour through double that would blur very large
  // ones.
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = std::round(v.get<double>());
    if (!std::isfinite(d)) return "0";
    // -0.4 rounds to negative zero, which would print as "-0"; it compares equal to 0, so a plain
    // 0.0 is printed instead. 2.5 gives "3" and -2.5 gives "-3".
    return fmt::format("{:.0f}", d == 0 ? 0.0 : d);
  }
  return "0";
}

std::string joined(const json& a, const char* key) {
  std::string out;
  if (!given(a, key) || !a.at(key).is_array()) return out;
  for (const auto& v : a.at(key)) {
    if (!out.empty()) out += ", ";
    out += v.is_string() ? v.get<std::string>() : v.dump();
  }
  return out;
}

// Whether the code point at `s[i]` (of `len` bytes) is white space as Unicode counts it.
bool white_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Unsigned, because where char is signed the bytes from 0x80 up are negative and the range tests
  // below would go wrong.
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  if (c < 0x80) return false;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
    // The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    len = 2;
  } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
         (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    len = 3;
  } else {
    // No white space lies beyond U+FFFF, so a four-byte character needs no decoding, just its
    // length to be stepped over whole. A stray or cut-off byte counts as one, so the caller still
    // moves forward.
    len = (c & 0xF8) == 0xF0 ? 4 : 1;
    return false;
  }
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string emulate_label(const json& a) {
  // A reset wins over whatever other settings came with it.
  if (truthy(a, "reset")) return "Stop emulating";
  std::vector<std::string> parts;
  if (given(a, "colorScheme")) parts.push_back(str(a, "colorScheme") + " colour scheme");
  if (given(a, "reducedMotion")) parts.push_back("reduced motion " + str(a, "reducedMotion"));
  // Offline false is a setting of its own and reads "online"; when the key is absent the label
  // says nothing about the network.
  if (given(a, "offline")) parts.push_back(truthy(a, "offline") ? "offline" : "online");
  if (given(a, "media")) parts.push_back(str(a, "media") + " media");
  if (given(a, "userAgent")) parts.push_back("user agent " + clip(str(a, "userAgent"), 60));
  if (given(a, "deviceScaleFactor") && a.at("deviceScaleFactor").is_number()) {
    double d = a.at("deviceScaleFactor").get<double>();
    parts.push_back(d == 0 ? "the screen's pixel ratio" : "pixel ratio " + text::plain_decimal(d));
  }
  // With no known setting the label is empty rather than a bare "Emulate ".
  if (parts.empty()) return {};
  return "Emulate " + fmt::format("{}", fmt::join(parts, ", "));
}

std::string mute_label(const json& a) {
  std::vector<std::string> parts;
  auto part = [&](const char* key, const char* what) {
    // A device that was not given is left out. {audio: true, camera: false} reads "Mute the sound,
    // Unmute the camera".
    if (given(a, key)) parts.push_back(fmt::format("{} the {}", truthy(a, key) ? "Mute" : "Unmute", what));
  };
  part("audio", "sound");
  part("camera", "camera");
  part("microphone", "microphone");
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace


// Folds each run of white space into one space, drops it at both ends, then cuts to `n`
// characters. The ellipsis comes on top of `n`: "abcdef" cut to 3 gives "abc…".
std::string clip(std::string_view text, std::size_t n) {
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    if (white_at(text, i, len)) {
      // The space is owed, not written: it goes out with the next visible character, so trailing
      // white space vanishes, and leading white space is dropped because `out` is still empty.
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      // A four-byte lead near the end may claim more bytes than are left, hence the bound; `i`
      // then passes the end and the loop stops.
      out.append(text.substr(i, std::min(len, text.size() - i)));
    }
    i += len;
  }
  // Measured after folding, so text that is long merely through its white space is not cut.
  if (text::char_count(out) <= n) return out;
  return std::string(text::first_chars(out, n)) + "…";
}

std::string element_phrase(const json& a) {
  bool role = given(a, "role"), name = given(a, "name"), text = given(a, "text"), ref = given(a, "ref"),
       selector = given(a, "selector");
  // Role with name wins even when a selector is given too: “Save” (button). Text or a ref beside
  // them takes over in the tests below.
  if (role && name && !text && !ref) return fmt::format("“{}” ({})", str(a, "name"), str(a, "role"));
  if (role && !name && !ref && !selector && !text) return "the " + str(a, "role");
  if (text) return fmt::format("“{}”", str(a, "text"));
  if (ref) return str(a, "ref");
  if (selector) return str(a, "selector");
  return {};
}

std::string field_phrase(const json& a) {
  if (given(a, "ref")) return str(a, "ref");
  if (given(a, "selector")) return str(a, "selector");
  return {};
}

// The first condition given names the wait, so {text: "Done", state: "visible"} reads "Done". With
// none of them the wait is for the load.
std::string wait_subject(const json& a) {
  if (given(a, "text")) return str(a, "text");
  if (given(a, "selector")) return str(a, "selector");
  if (given(a, "state")) return "an element to be " + str(a, "state");
  if (given(a, "url")) return "URL " + str(a, "url");
  if (given(a, "networkIdle")) return "the network to go quiet";
  if (given(a, "stable")) return "the page to settle";
  if (given(a, "request")) return "a request to " + str(a, "request");
  if (given(a, "popup")) return "a pop-up";
  if (given(a, "dialog")) return "a dialog";
  if (given(a, "download")) return "a download";
  return "load";
}

std::string describe(std::string_view name, const json& a, bool finds_in_page) {
  const std::string n(name);
  if (n == "open") return "Open " + address(a, "url");
  if (n == "close") return "Close tab";
  if (n == "select") return "Show tab";
  if (n == "navigate") return "Go to " + address(a, "url");
  if (n == "back") return "Back";
  if (n == "forward") return "Forward";
  if (n == "reload") return truthy(a, "hard") ? "Hard reload" : "Reload";
  if (n == "stop") return "Stop loading";
  // Must come before the next test, which would otherwise label this kind of find as a search in
  // the page.
  if (n == "find" && !finds_in_page) return {};
  if (n == "find" || n == "findInPage") {
    auto q = str(a, "query");
    return q.empty() ? "Clear find" : fmt::format("Find “{}”", q);
  }
  if (n == "viewport") return given(a, "zoomPercent") ? "Zoom to " + whole(a.at("zoomPercent")) + "%" : "";
  if (n == "snapshot" || n == "read") return "Read the page";
  if (n == "click") {
    // Coordinates are named when no ref, selector, text or role is given. {at: {x: 10.6, y: 20}}
    // reads "Click at (11, 20)", and a missing coordinate reads 0.
    if (!given(a, "ref") && !given(a, "selector") && !given(a, "text") && !given(a, "role") && given(a, "at")) {
      const auto& at = a.at("at");
      auto coord = [&](const char* k) { return at.is_object() && at.contains(k) ? whole(at.at(k)) : "0"; };
      return fmt::format("Click at ({}, {})", coord("x"), coord("y"));
    }
    return "Click " + element_phrase(a);
  }
  if (n == "hover") return "Hover " + element_phrase(a);
  // The label tells how long the value is, not what it says, so typed text such as a password
  // stays out of it.
  if (n == "type") return fmt::format("Type {} characters into {}", text::char_count(str(a, "value")), field_phrase(a));
  if (n == "press") {
    if (given(a, "key")) return "Press " + str(a, "key");
    if (!given(a, "keys")) return "Press a key";
    return "Press " + joined(a, "keys");
  }
  if (n == "selectOption") return "Select " + joined(a, "values");
  if (n == "fill") {
    auto c = count(a, "fields");
    return fmt::format("Fill {} field{}", c, plural(c));
  }
  if (n == "check") return truthy(a, "checked") ? "Check" : "Uncheck";
  if (n == "scroll") return "Scroll";
  if (n == "drag") return "Drag";
  if (n == "upload") {
    auto c = count(a, "files");
    return fmt::format("Give the page {} file{}", c, plural(c));
  }
  if (n == "drop") return "Drop onto " + field_phrase(a);
  if (n == "wait") return "Wait for " + wait_subject(a);
  if (n == "eval") return str(a, "world") == "isolated" ? "Run JavaScript (isolated)" : "Run JavaScript";
  if (n == "handoff") return "Asks you: " + clip(str(a, "message"), 120);
  if (n == "console") return "Read the console";
  if (n == "perf") return truthy(a, "reload") ? "Reload and measure performance" : "Measure performance";
  if (n == "storage") {
    auto op = str(a, "op");
    // Without the `given` test a missing op would be an empty string, unlike "get" and "list", and
    // would be labelled as a change. The label names the key but not the value stored.
    if (given(a, "op") && op != "get" && op != "list")
      return fmt::format("Storage: {}{}", op, given(a, "key") ? " " + str(a, "key") : "");
    return "Read the site's storage";
  }
  if (n == "cookies") {
    if (!given(a, "op")) return "Read the site's cookies";
    auto op = str(a, "op");
    auto name_part = given(a, "name") ? " " + str(a, "name") : "";
    // Tested before the plain reads, yet limited to set and delete: a "get" with httpOnly still
    // reads "Read the site's cookies".
    if (truthy(a, "httpOnly") && (op == "set" || op == "delete"))
      return fmt::format("Cookies: {} HttpOnly{}", op, name_part);
    if (op == "get" || op == "list") return "Read the site's cookies";
    return fmt::format("Cookies: {}{}", op, name_part);
  }
  if (n == "storageState") return "Storage state: " + str(a, "op");
  if (n == "route")
    return fmt::format("Route {} {}", given(a, "answer") ? str(a, "answer") : "fulfill/block", clip(str(a, "url"), 80));
  if (n == "unroute") return "Remove request routes";
  if (n == "pdf")
    return fmt::format("{} the page as {}", truthy(a, "data") ? "Read" : "Save",
                       truthy(a, "paginated") ? "paper pages (PDF)" : "PDF");
  if (n == "har") return "Export the network log (HAR)";
  if (n == "accessibility") return "Read the accessibility tree";
  if (n == "audit") return "Audit accessibility";
  if (n == "emulate") return emulate_label(a);
  if (n == "savePage") return str(a, "format") == "html" ? "Save the page's source" : "Save the page";
  if (n == "source") return "Read the page source";
  if (n == "network") return "Read network requests";
  if (n == "links") return "List links";
  if (n == "sleep") return "Put the tab to sleep";
  if (n == "wake") return "Wake the tab";
  if (n == "keepAwake") return truthy(a, "on") ? "Keep the tab awake" : "Let the tab sleep again";
  if (n == "dialog") {
    // A missing `accept` counts as Cancel; files and username matter just for an accepted dialog.
    if (!truthy(a, "accept")) return "Answer the page's dialog: Cancel";
    if (given(a, "files")) {
      auto c = count(a, "files");
      return fmt::format("Choose {} file{} for the page", c, plural(c));
    }
    // The label does not show the user name.
    if (given(a, "username")) return "Sign in to the page's site";
    return "Answer the page's dialog: OK";
  }
  if (n == "duplicate") return "Duplicate the tab";
  if (n == "mute") return mute_label(a);
  // Listings, reports, downloads, profiles, site data, links, history, blocking, release,
  // inspect, state and frames leave no trace on a tab.
  return {};
}

void announce(shell::App& app, const std::string& tab, const std::string& actor, const std::string& label) {
  auto before = tab_info(app, tab);
  // Worked out before `record` is called below, so it tells how the tab stood before this action.
  // A tab that is not found counts as first too.
  bool first = !before || !before->agent.active;
  auto& st = state(app);
  {
    auto lock = st.lock();
    // Set even when the tab is not in the map; the time of use needs the tab's entry.
    st.inner().agent_tab = tab;
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) it->second.agent_used_at = now_ms();
  }
  std::optional<model::TabInfo> copy;
  {
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) {
      it->second.info.agent.record(actor, label);
      // The stored address itself is replaced, so the copy sent below and later readers of the
      // tab's info get it without the password.
      if (auto clean = guard::without_password(it->second.info.url)) it->second.info.url = *clean;
      copy = it->second.info;
    }
  }
  // Sent from a copy once the lock is released, so the state is not held during the emit. A tab
  // closed meanwhile leaves no copy and this event is skipped.
  if (copy) emit_tab(app, *copy);
  bool reveal = first && settings_flag(app, "browser", "revealOnAgent", false);
  // Read again so the event carries the label just recorded. If the tab is gone the event still
  // goes out, with a null tab.
  auto now = tab_info(app, tab);
  app.emit_ordered("browser:open", nlohmann::ordered_json{{"tab", now ? nlohmann::ordered_json(now->to_json()) : nlohmann::ordered_json(nullptr)},
                                {"select", false},
                                {"reveal", reveal},
                                {"agent", true},
                                {"first", first},
                                {"by", actor}});
}

}  // namespace kivo::browser::agent
