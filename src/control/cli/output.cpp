// How the command line prints results, saves what a result carries to the file of --out,
// and opens a page of the application's settings from outside.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <ostream>

#include <fmt/format.h>

#include "control/cli.hpp"
#include "control/mcp/mcp.hpp"
#include "files/fsops.hpp"
#include "platform/base64.hpp"
#include "platform/exe_path.hpp"
#include "platform/utf8.hpp"

// open_link hands this to posix_spawnp, which takes the child's environment as an argument, so the
// desktop's handler sees the same variables as this process.
extern char** environ;

namespace kivo::control::cli {
namespace {

// The canonical spellings settings_section answers with. It compares them in lower case and
// without separators, so an entry holding '-' or '_' could not be matched.
constexpr std::string_view kSections[] = {"general", "defaultApps", "dock",     "agentControl", "codeHosting", "voice",
                                          "projects", "browser",    "webapps", "updates",      "shortcuts"};

// The file is replaced whole, with the permissions of a newly created file, and only in a
// folder that is there: a mistyped folder fails rather than being made.
Status write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::path target(path);
  auto parent = target.parent_path();
  // A bare name such as "page.pdf" has an empty parent, which stat would reject, so the current
  // folder is checked instead.
  if (parent.empty()) parent = ".";
  struct stat st{};
  // A parent that exists but is not a folder gets ENOTDIR, so both failures are reported through
  // the same message below.
  int code = ::stat(parent.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
  if (code != 0) {
    return fail(fmt::format("--out: cannot write {}: {} (os error {})", path, std::generic_category().message(code), code));
  }
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  auto written = fsops::atomic_write(path, bytes, 0666u & ~static_cast<std::uint32_t>(mask));
  if (!written) return fail(fmt::format("--out: cannot write {}: {}", path, written.error().text));
  return {};
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is C3 A9 and counts as
// 1. save_image reports this number as "chars".
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

void print_json(std::ostream& out, const json& value) {
  std::string text;
  try {
    // The replace handler turns bytes that are not UTF-8 into U+FFFD, where the default handler
    // would throw and lose the whole result.
    text = value.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    text.clear();
  }
  out << text << '\n';
}

// Walks arrays and objects to any depth and changes value in place. An object counts as a note
// when its "data" is a string starting with "(image "; its other keys stay, and nothing below it
// is visited.
void replace_note(json& value, const std::string& path) {
  if (value.is_array()) {
    for (auto& v : value) replace_note(v, path);
    return;
  }
  if (!value.is_object()) return;
  if (auto d = value.find("data"); d != value.end() && d->is_string()) {
    const auto& s = d->get_ref<const std::string&>();
    if (s.size() >= 7 && s.starts_with("(image ")) {
      value.erase("data");
      value["saved"] = path;
      // Returning here also matters for the reference s and the iterator d, which the erase has
      // made invalid.
      return;
    }
  }
  for (auto& [k, v] : value.items()) replace_note(v, path);
}

// Tries the kinds in a fixed order, PDF, image, network log, then page text, and saves the first
// that fits. In each branch the file is written before the saved content is taken out of the
// result, so a failed write does not yield a "saved" entry.
Status save_image(json& result, const std::string& path) {
  constexpr std::string_view kNothing = "--out: this result has no image or page text to save";
  if (!result.is_object()) return fail(std::string(kNothing));
  // The content may sit at the top level or one level down under "result". A "result" that is
  // there but is not an object is refused instead of falling back to the top level.
  json* target = &result;
  if (auto r = result.find("result"); r != result.end()) {
    if (!r->is_object()) return fail(std::string(kNothing));
    target = &*r;
  }
  json& t = *target;
  auto str = [&](const char* key) -> const std::string* {
    auto it = t.find(key);
    return it != t.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };

  if (auto mime = str("mimeType"); mime && *mime == "application/pdf") {
    const std::string* data = str("data");
    auto bytes = base64::decode_strict(data ? *data : std::string());
    if (!bytes) return fail(fmt::format("--out: bad PDF data: {}", bytes.error()));
    TRY_VOID(write_file(path, *bytes));
    t.erase("data");
    t["saved"] = path;
    return {};
  }

  std::vector<json> attachments;
  // Moves the images out of the result and leaves notes in their place, which replace_note turns
  // into the saved path once the file is written.
  mcp::take_images(result, attachments, 0);
  if (!attachments.empty()) {
    const auto& first = attachments.front();
    std::string data = first.contains("data") && first["data"].is_string() ? first["data"].get<std::string>() : "";
    auto bytes = base64::decode_strict(data);
    if (!bytes) return fail(fmt::format("--out: bad image data: {}", bytes.error()));
    TRY_VOID(write_file(path, *bytes));
    replace_note(result, path);
    return {};
  }

  if (auto log = t.find("log"); log != t.end() && log->is_object() && log->contains("version")) {
    // The log is wrapped in its "log" key again, so the file holds a complete document and not
    // just the inner object.
    std::string text = json{{"log", *log}}.dump(2, ' ', false, json::error_handler_t::replace);
    TRY_VOID(write_file(path, text));
    // Counted before the erase, which invalidates the iterator log. A log without an "entries"
    // array reports 0.
    std::size_t entries = 0;
    if (auto e = log->find("entries"); e != log->end() && e->is_array()) entries = e->size();
    t.erase("log");
    t["saved"] = path;
    t["entries"] = entries;
    return {};
  }

  for (const char* key : {"snapshot", "text"}) {
    if (const std::string* text = str(key)) {
      // The copy outlives t.erase(key), which destroys the string that text points to; the count
      // below still needs it.
      std::string copy = *text;
      TRY_VOID(write_file(path, copy));
      t.erase(key);
      t["saved"] = path;
      t["chars"] = char_count(copy);
      return {};
    }
  }
  return fail(std::string(kNothing));
}

void pdf_data_for_out(const std::string& action, json& args) {
  // A "data" argument the caller gave is kept whatever its value, even false.
  if ((action == "browser.pdf" || action == "webapps.pdf") && args.is_object() && !args.contains("data"))
    args["data"] = true;
}

int listing_status(std::ostream& err, const client::Listing& listing) {
  if (listing.warning) err << "kivo: " << *listing.warning << '\n';
  return kExitOk;
}

std::optional<std::string> settings_section(std::string_view name) {
  // Dropping '-' and '_' and lowering the case makes spellings meet: "code-hosting" and
  // "Code_Hosting" both become "codehosting", which matches "codeHosting". An empty name matches
  // nothing.
  std::string key;
  for (char c : name)
    if (c != '-' && c != '_') key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (key == "agent" || key == "agents" || key == "connectagents") return "agentControl";
  for (auto s : kSections) {
    std::string lower;
    for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == key) return std::string(s);
  }
  return std::nullopt;
}

// Runs xdg-open directly, without a shell, so the link arrives as one argument whatever characters
// it holds. It blocks until that program exits, and only exit status 0 counts as success.
Status open_link(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The handler's own chatter goes to /dev/null and so cannot mix with the JSON or messages
  // printed on this terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp answers the error number itself and does not report through errno, hence
  // strerror(rc).
  if (rc != 0) return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
  int status = 0;
  pid_t got;
  // A signal arriving here interrupts the wait without ending the child, so the wait is repeated.
  do got = ::waitpid(pid, &status, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string how = WIFEXITED(status) ? fmt::format("exit status: {}", WEXITSTATUS(status))
                                      : fmt::format("signal: {}", WTERMSIG(status));
  return fail(fmt::format("the system could not open {} ({})", url, how));
}

std::optional<std::string> setup_exe(const std::optional<std::filesystem::path>& found) {
  if (!found) return std::nullopt;
  std::error_code ec;
  // The error_code overload does not throw; on failure ec selects the path as it was found.
  auto canonical = std::filesystem::canonical(*found, ec);
  // The path is written into an agent's settings snippet, which must be valid text.
  return utf8::lossy((ec ? *found : canonical).native());
}

std::optional<std::string> setup_exe() {
  auto exe = proc::exe_path();
  return setup_exe(exe ? std::optional<std::filesystem::path>(*exe) : std::nullopt);
}

bool kivo_running() {
  // A non-empty variable is enough: it marks a kivo terminal, and nothing is contacted to confirm
  // it.
  if (const char* s = std::getenv("KIVO_CONTROL_SOCKET"); s && *s) return true;
  auto file = discovery::read_endpoint_file(discovery::control_dir());
  if (!file) return false;
  auto pid = static_cast<std::int32_t>(file->pid);
  // Signal 0 only tests whether the process exists. EPERM means it exists but belongs to another
  // user, so it counts as running. A pid of 0 or below would address process groups, so it is not
  // probed.
  if (pid > 0 && ::kill(pid, 0) != 0) return errno == EPERM;
  return true;
}

}  // namespace kivo::control::cli
