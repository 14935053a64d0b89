// Input sites, the agent-input hold of a tab, the input choice, page-answer helpers, file
// checks and payloads, and the password rule for keys.
#include "browser/agent_input.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "browser/agent/policy.hpp"
#include "browser/browser.hpp"
#include "browser/frames/frames.hpp"
#include "files/secret_paths.hpp"

namespace kivo::browser::agent_input {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Holds the rules for agent input to a tab and for files handed to a page. A Held object marks a
// tab as under agent input for its lifetime, and let_go starts the quiet time when the last one
// ends. The JSON helpers judge what a page answered about a click or typed text, and
// refuse_password uses types_text to stop keys bound for a password field. For files, hand_over_of
// judges one path; needing_agreement uses it to find what to ask the user, may_hand_over to
// enforce the result, and file_payload reads the contents.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns a view into the caller's text, so that text must outlive it. The casts matter:
// std::isspace is undefined for a negative char, which UTF-8 bytes can be.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two bytes
// and counts as 1.
std::size_t chars_of(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Makes texts comparable when only their spacing differs: runs of whitespace become one space and
// the ends are trimmed, so "  a \n b " gives "a b".
std::string normalise(std::string_view s) {
  std::string spaced;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i).starts_with("\u00a0")) {
      spaced += ' ';
      // The no-break space is two bytes in UTF-8; this skips the second, which would otherwise
      // stay behind as a stray byte.
      ++i;
    } else {
      spaced += s[i];
    }
  }
  std::istringstream in(spaced);
  std::string word, out;
  while (in >> word) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Unsigned is tested first because is_number_integer is also true for unsigned values, and a very
// large one would not fit the signed type. A float such as 1.0 does not count.
bool positive_int(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() > 0;
  if (v.is_number_integer()) return v.get<std::int64_t>() > 0;
  return false;
}

// File names on Linux are plain bytes, while JSON text is UTF-8. A byte that does not begin a
// complete sequence becomes the replacement character.
std::string valid_utf8(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three; 0xF0 >> 3 is 30, so four. A stray continuation byte gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\uFFFD";
      // Moves one byte only, so a good character after a broken one survives: 0xC3 followed by "A"
      // gives the replacement character and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

// The site keeps a plain pointer to the app and does not own it, so it must not outlive the app.
// No frame is set, so prefixed returns answers unchanged.
Site Site::main(shell::App& app, std::string tab, std::optional<std::uint32_t> popup) {
  Site s;
  s.popup = popup;
  s.app = &app;
  s.tab = std::move(tab);
  return s;
}

json Site::prefixed(json answer) const {
  if (frame) frames::prefix_value(answer, *frame);
  return answer;
}

// Success carries an empty optional, never a number, and comes only for Step::Hold on an existing
// tab without a popup. Other steps end in the native-input refusal.
Result<std::optional<std::uint64_t>> Site::view(Step step) const {
  if (popup) return fail(agent::popup_gone(tab, *popup));
  if (!app || !tab_info(*app, tab)) return fail(fmt::format("no tab {}", tab));
  if (step == Step::Hold) return std::optional<std::uint64_t>{};
  return fail(input::kNativeRefused);
}

// Reads site_, not the parameter, which has been moved from. The destructor's let_go is the
// counterpart of this start; a site without an app skips both.
Held::Held(Site site) : site_(std::move(site)) {
  if (site_.app) agent_input_start(*site_.app, site_.tab);
}

Held::~Held() {
  if (site_.app) let_go(*site_.app, site_.tab, now_ms());
  // No native input is ever held here, so nothing is left to release.
  held_.reset();
}

// Holds on one tab may overlap. With two of them, the first release goes from 2 to 1 and changes
// nothing else; the second reaches 0 and starts the quiet time. The max keeps a later deadline
// already set. A tab closed in the meantime is simply passed over.
void let_go(shell::App& app, const std::string& tab, std::uint64_t now) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  if (it == st.inner().tabs.end()) return;
  auto& rec = it->second;
  if (rec.agent_inputs == 0) return;
  if (--rec.agent_inputs == 0) rec.agent_input_until = std::max(rec.agent_input_until, now + kQuietMs);
}

// Never gives true here: no choice, auto and dom mean false, and native is a failure rather than a
// silent switch to dom.
Result<bool> use_native(const std::optional<std::string>& input) {
  if (!input || *input == "auto" || *input == "dom") return false;
  if (*input == "native") return fail(input::kNativeRefused);
  return fail(fmt::format("input must be auto, native or dom (got “{}”)", *input));
}

// A shallow merge in which a key in extra replaces the same key in base; if either is not an
// object, base comes back unchanged.
json with(json base, const json& extra) {
  if (!base.is_object() || !extra.is_object()) return base;
  for (const auto& [k, v] : extra.items()) base[k] = v;
  return base;
}

// The contains checks must come first: reading a missing key of a const JSON object with [] is
// undefined.
Result<std::pair<double, double>> xy(const json& a) {
  if (!a.is_object() || !a.contains("x") || !a.contains("y") || !a["x"].is_number() || !a["y"].is_number())
    return fail("the page gave no point for the element");
  return std::pair{a["x"].get<double>(), a["y"].get<double>()};
}

// Without clearing, older text may stand before the new, so only the end must match: "Dear Ann"
// holds "Ann". After clearing, the whole text must match, so the same pair fails.
bool holds(std::string_view have, std::string_view want, bool cleared) {
  auto h = normalise(have), w = normalise(want);
  if (cleared) return h == w;
  return w.empty() || (h.size() >= w.size() && h.compare(h.size() - w.size(), w.size(), w) == 0);
}

bool pressed(const json& a) {
  if (!a.is_object() || !a.contains("pressed") || !a["pressed"].is_object()) return false;
  const auto& p = a["pressed"];
  auto pos = [&](const char* k) { return p.contains(k) && positive_int(p[k]); };
  return pos("down") && pos("up");
}

// Says yes only on clear evidence from a single left click: down and up were counted, no click
// was, and "same" is explicitly false. With "same" missing the answer is no.
bool missed_click(input::Button button, unsigned count, const json& a) {
  if (button != input::Button::Left || count != 1 || !pressed(a)) return false;
  const auto& p = a["pressed"];
  bool clicked = p.contains("click") && positive_int(p["click"]);
  return !clicked && p.contains("same") && p["same"].is_boolean() && !p["same"].get<bool>();
}

// Splits a chord into key and modifiers and tells whether it enters text: "a", "Shift+a" and
// "Space" do, "Ctrl+c" and "Enter" do not, and "Meta+v" does because it pastes.
bool types_text(std::string_view chord) {
  auto d = trim_ascii(chord);
  std::string_view key, mods;
  // A plus as the key needs its own case: in "Ctrl++" the search for the last plus would leave an
  // empty key.
  if (d.size() >= 2 && d.ends_with("++")) {
    key = "+";
    mods = d.substr(0, d.size() - 2);
  } else if (d == "+") {
    key = "+";
  } else if (auto i = d.rfind('+'); i != std::string_view::npos) {
    key = d.substr(i + 1);
    mods = d.substr(0, i);
  } else {
    key = d;
  }
  bool meta = false, ctrl = false;
  std::size_t given = 0, metas = 0;
  std::size_t start = 0;
  while (start <= mods.size()) {
    auto end = mods.find('+', start);
    if (end == std::string_view::npos) end = mods.size();
    auto piece = mods.substr(start, end - start);
    start = end + 1;
    // Only a piece with nothing in it is dropped: one of blanks is a modifier given, of no
    // known kind, so "Meta+ +v" holds two modifiers and is no paste.
    if (piece.empty()) continue;
    ++given;
    auto m = lower_ascii(trim_ascii(piece));
    if (m == "cmd" || m == "⌘" || m == "meta" || m == "super" || m == "command") {
      meta = true;
      ++metas;
    }
    if (m == "ctrl" || m == "control" || m == "⌃") ctrl = true;
  }
  // Counted in characters, so "é" is text too. Shift and Alt do not matter here, as they can still
  // produce a character.
  if (chars_of(key) == 1 && !key.empty() && !meta && !ctrl) return true;
  if (lower_ascii(key) == "space" && !meta && !ctrl) return true;
  return (key == "v" || key == "V") && given == 1 && metas == 1 && !ctrl;
}

// The focus is the same for the whole list, so the first key that types text decides. Keys such as
// Tab and Enter pass even in a password field. The session is not looked at here: the exception
// for clean sessions is up to the caller.
Status refuse_password(const json& focus, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    if (!types_text(k)) continue;
    if (focus.is_object() && focus.contains("password") && focus["password"] == true) {
      std::string target = focus.contains("target") && focus["target"].is_string() ? focus["target"].get<std::string>()
                                                                                   : "the focused field";
      return fail(fmt::format("{} is a password field: kivo does not let agents type passwords (only in clean sessions, "
                              "for testing) — ask the user to sign in with browser.handoff {{message: \"Sign in, then "
                              "press Done\"}}",
                              target));
    }
    return {};
  }
  return {};
}

// Stops at the first bad path. Folders pass here and are refused later by file_payload.
Status check_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("pass files: [absolute paths]");
  for (const auto& p : paths) {
    if (p.empty() || p.front() != '/') return fail(fmt::format("{} is not an absolute path", p));
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return fail(fmt::format("no such file {}", p));
  }
  return {};
}

// Goes by the last extension alone, in any case: "Photo.JPG" gives image/jpeg, while "a.tar.gz",
// "notes." and a name without a dot give an empty type.
std::string mime_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "";
  auto ext = lower_ascii(name.substr(dot + 1));
  static const std::pair<const char*, const char*> table[] = {
      {"txt", "text/plain"},       {"log", "text/plain"},       {"csv", "text/csv"},         {"htm", "text/html"},
      {"html", "text/html"},       {"md", "text/markdown"},     {"json", "application/json"}, {"pdf", "application/pdf"},
      {"zip", "application/zip"}, {"png", "image/png"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},      {"svg", "image/svg+xml"},    {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},  {"mp3", "audio/mpeg"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  for (const auto& [e, t] : table)
    if (ext == e) return t;
  return "";
}

// All or nothing: one unreadable file, folder or excess over the limit fails the whole call. The
// limit counts raw bytes of all files together, before base64 makes them longer.
Result<json> file_payload(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  json out = json::array();
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return fail(fmt::format("{}: {}", p, std::strerror(errno)));
    if (S_ISDIR(st.st_mode))
      return fail(fmt::format("{} is a folder: only a file chooser takes folders — click the control that opens it", p));
    const auto too_large = [] {
      return fail(fmt::format(
          "the files are over {} MB together: hand them through the page's file chooser (click the control that opens it)",
          50));
    };
    if (total + static_cast<std::uint64_t>(st.st_size) > kMaxPayloadBytes) return too_large();
    // The whole file, whatever size it reported (a system file may report more or less than
    // it holds), and never more than the call's limit leaves room for.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("{}: {}", p, std::strerror(errno)));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because close may overwrite errno before the message is built.
        int e = errno;
        ::close(fd);
        return fail(fmt::format("{}: {}", p, std::strerror(e)));
      }
      if (n == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
      // Checked after each chunk, so a file that grows or never ends is cut off at most 64 KiB
      // past the limit.
      if (total + bytes.size() > kMaxPayloadBytes) {
        ::close(fd);
        return too_large();
      }
    }
    ::close(fd);
    total += bytes.size();
    std::uint64_t modified = 0;
    // Milliseconds since 1970: 1 s and 500,000,000 ns give 1500. An earlier date stays 0, as the
    // value is unsigned.
    if (st.st_mtim.tv_sec >= 0)
      modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
    auto name = valid_utf8(fs::path(p).filename().string());
    out.push_back({{"name", name}, {"type", mime_of(name)}, {"b64", b64(bytes)}, {"modified", modified}});
  }
  return out;
}

namespace {

std::string hidden_refusal(const std::string& path) {
  return fmt::format("{} is hidden or in a hidden folder — agents never hand a page hidden files; ask the user to upload "
                     "it themselves",
                     path);
}

// Looks at each part, folders and file name alike: "src/.env" and ".git/config" are hidden, while
// "." and ".." are not.
bool hidden_part(const fs::path& rel) {
  for (const auto& part : rel) {
    auto s = part.string();
    if (s.size() > 1 && s.front() == '.' && s != "..") return true;
  }
  return false;
}

}  // namespace

Result<HandOver> hand_over_of(const std::string& path, const std::vector<std::string>& roots,
                              const std::vector<fs::path>& own) {
  if (auto refused = secret_paths::refusal(path, false, own)) return fail(*refused);
  std::error_code ec;
  // Resolves links and dots so that the root test sees the real place; a missing tail is allowed.
  // If this fails, the path is only tidied as text.
  auto real = fs::weakly_canonical(path, ec);
  if (ec) real = fs::path(path).lexically_normal();
  // A link may lead out of what the path itself shows: the target is checked as well.
  if (auto refused = secret_paths::refusal(real, false, own)) return fail(*refused);
  for (const auto& r : roots) {
    auto root = fs::weakly_canonical(r, ec);
    if (ec) continue;
    auto rel = real.lexically_relative(root);
    // For root /p/app, /p/app/src/a.txt gives "src/a.txt" and is inside, while /p/other gives
    // "../other" and is skipped. Hidden folders above the root do not count, because only the
    // relative part is tested.
    if (rel.empty() || rel.native().starts_with("..")) continue;
    if (hidden_part(rel)) return fail(hidden_refusal(path));
    return HandOver{real.string(), false};
  }
  // Outside the projects nothing hidden goes either: dot folders hold other tools' settings,
  // keys and caches, which no question to the user should put one click away from a page.
  if (hidden_part(real.relative_path())) return fail(hidden_refusal(path));
  return HandOver{real.string(), true};
}

// The agreed list must hold resolved paths as needing_agreement returns them; the path of a link
// to the same file would not match.
Status may_hand_over(const std::string& path, const std::vector<std::string>& roots, const std::vector<fs::path>& own,
                     const std::vector<std::string>& agreed) {
  auto h = TRY(hand_over_of(path, roots, own));
  if (!h.outside || std::find(agreed.begin(), agreed.end(), h.real) != agreed.end()) return {};
  // Nothing of a folder is read (the files' reading refuses it with its own words), so there is
  // nothing here to keep from the page, and nothing the user was asked about.
  std::error_code ec;
  if (fs::is_directory(h.real, ec)) return {};
  return fail(fmt::format("{} is outside every open project — agents hand pages only files of a project open in kivo; open "
                          "its project first, or ask the user to upload it themselves",
                          path));
}

// An empty list does not mean the paths are allowed. It also comes back when one of them would be
// refused, since the user should not be asked about a call that fails anyway. A file named twice
// is listed once.
std::vector<std::string> needing_agreement(const std::vector<std::string>& paths, const std::vector<std::string>& roots,
                                           const std::vector<fs::path>& own) {
  if (!check_files(paths)) return {};
  std::vector<std::string> out;
  for (const auto& p : paths) {
    auto h = hand_over_of(p, roots, own);
    if (!h) return {};
    // A folder is refused when the files are read: nothing to agree to.
    std::error_code ec;
    if (fs::is_directory(h->real, ec)) return {};
    if (h->outside && std::find(out.begin(), out.end(), h->real) == out.end()) out.push_back(h->real);
  }
  return out;
}

}  // namespace kivo::browser::agent_input
