// The page tool commands of the browser group: the source view, saving, printing,
// screenshots, reader mode and emulation. Refusals of what the engine here lacks come after
// each command's own checks.
#include <fmt/format.h>

#include <cctype>
#include <chrono>

#include "browser/devtools/devtools.hpp"
#include "browser/guard/guard.hpp"
#include "browser/pages.hpp"
#include "browser/print/print.hpp"
#include "browser/sleep.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::reader {

constexpr std::size_t kReaderChars = 400'000;  // an article, not a whole site

bool readable(std::string_view address) {
  auto u = url::parse(address);
  return u && (u->scheme == "http" || u->scheme == "https" || u->scheme == "file");
}

nlohmann::json reader_args() { return {{"mode", "article"}, {"maxChars", kReaderChars}}; }

std::string links_without_passwords(std::string_view md) {
  std::string out;
  out.reserve(md.size());
  std::size_t done = 0;
  for (auto at = md.find("]("); at != std::string_view::npos; at = md.find("](", at + 2)) {
    // The address's scheme and authority: only they can hold a password.
    auto start = at + 2;
    auto i = start;
    while (i < md.size() && (std::isalnum(static_cast<unsigned char>(md[i])) || md[i] == '+' || md[i] == '-' || md[i] == '.'))
      i++;
    if (i == start || md.substr(i, 3) != "://") continue;
    i += 3;
    while (i < md.size() && std::string_view("/?#)\\ \t\n").find(md[i]) == std::string_view::npos) i++;
    auto head = md.substr(start, i - start);
    auto clean = guard::without_password(head);
    if (!clean) continue;
    // The address as written goes on after its authority; the bare authority's own "/" is
    // not added.
    std::string_view kept = *clean;
    if (!head.ends_with('/') && kept.ends_with('/')) kept.remove_suffix(1);
    out.append(md.substr(done, start - done));
    out.append(kept);
    done = i;
  }
  out.append(md.substr(done));
  return out;
}

}  // namespace kivo::browser::reader

namespace kivo::browser::print {
namespace {

using shell::Invocation;
using shell::Reply;
using namespace std::chrono_literals;

constexpr std::uint64_t kViewSource = 2'000'000;  // what the source view shows
constexpr std::size_t kReaderImages = 64;
constexpr auto kReaderLimit = 20s;
constexpr auto kPickCancelLimit = 5s;


using reader::readable;

Result<Reply> browser_tab_source(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(sleep::ensure_awake(*call.app, id));
  return shell::ordered_reply(TRY(source(*call.app, id, kViewSource)));
}

Result<Reply> browser_tab_save(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto text = TRY(args::required<std::string>(call, "format"));
  auto format = TRY(parse_format(text));
  return shell::ordered_reply(TRY(save(*call.app, id, format)).to_json());
}

Result<Reply> browser_tab_save_as(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto text = TRY(args::required<std::string>(call, "format"));
  (void)TRY(parse_format(text));
  if (!tab_info(*call.app, id)) return fail("no tab " + id);
  TRY_VOID(sleep::ensure_awake(*call.app, id));
  if (!tab_info(*call.app, id)) return fail("no tab " + id);
  std::error_code ec;
  std::filesystem::create_directories(downloads_dir(*call.app), ec);
  // There is no save dialog here: nothing is written.
  return fail(kSavePanelRefused);
}

Result<Reply> browser_tab_print(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(sleep::ensure_awake(*call.app, id));
  return fail(kPrintRefused);
}

Result<Reply> browser_tab_screenshot(const Invocation& call) {
  (void)TRY(args::required<std::string>(call, "id"));
  auto what = TRY(args::required<std::string>(call, "what"));
  auto to = TRY(args::required<std::string>(call, "to"));
  (void)TRY(parse_shot(what));
  if (to != "clipboard" && to != "downloads")
    return fail(fmt::format("a screenshot goes to the clipboard or downloads (got “{}”)", to));
  return fail(kShotRefused);
}

// Ends an element pick the page is running (that pick then fails as cancelled); the page
// call's own failures, an unknown tab or a page that does not answer, pass through.
Result<Reply> browser_tab_pick_cancel(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  (void)TRY(page_call_in(*call.app, Target{}, id, "agent", Json{{"op", "pickCancel"}, {"args", Json::object()}},
                         std::chrono::duration_cast<Limit>(kPickCancelLimit)));
  return Json(nullptr);
}

Result<Reply> browser_tab_reader(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto info = tab_info(*call.app, id);
  if (!info) return fail("no tab " + id);
  if (!readable(info->url)) return fail("this tab shows no page to read");
  if (info->asleep) TRY_VOID(sleep::ensure_awake(*call.app, id));
  auto text = TRY(page_call_in(*call.app, Target{}, id, "agent", Json{{"op", "read"}, {"args", reader::reader_args()}},
                               std::chrono::duration_cast<Limit>(kReaderLimit)));
  // The article goes on as the page wrote it, but for passwords: its address and its links
  // are shown, as every address is, without one.
  auto article = kivo::json::parse_or_discarded<nlohmann::ordered_json>(text);
  if (!article.is_object()) return shell::JsonText{text};
  if (auto it = article.find("url"); it != article.end() && it->is_string())
    if (auto clean = guard::without_password(it->get<std::string>())) *it = *clean;
  if (auto it = article.find("text"); it != article.end() && it->is_string())
    *it = reader::links_without_passwords(it->get<std::string>());
  return shell::ordered_reply(article);
}

Result<Reply> browser_tab_reader_images(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto urls = TRY(args::required<std::vector<std::string>>(call, "urls"));
  auto info = tab_info(*call.app, id);
  if (!info) return fail("no tab " + id);
  std::size_t kept = 0;
  for (const auto& u : urls) {
    if (kept >= kReaderImages) break;
    if (u.starts_with("http://") || u.starts_with("https://") || u.starts_with("file://")) kept++;
  }
  if (kept == 0 || !readable(info->url)) return Json::object();
  if (info->asleep) TRY_VOID(sleep::ensure_awake(*call.app, id));
  // The pictures are read from the page saved as a web archive, which the engine here
  // cannot make.
  return fail(kArchiveRefused);
}

Result<Reply> browser_tab_emulate(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto it = call.args.is_object() ? call.args.find("change") : call.args.end();
  if (it == call.args.end()) return fail(args::missing(call, "change"));
  if (auto repeat = args::repeat_in(call, "change")) return fail(std::move(*repeat));
  auto change = devtools::EmulationChange::read(*it);
  if (!change) return fail(args::invalid(call.name, "change", change.error()));
  if (!tab_info(*call.app, id)) return fail("no tab " + id);
  auto out = TRY(devtools::set_emulation(*call.app, id, *change, false, true));
  return shell::JsonText{out.dump()};
}

Result<Reply> browser_tab_emulation_reset(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  if (!tab_info(*call.app, id)) return fail("no tab " + id);
  (void)TRY(devtools::set_emulation(*call.app, id, {}, true, true));
  return Json(nullptr);
}

}  // namespace

void commands(shell::CommandTable& t) {
  for (auto& [name, fn] : std::initializer_list<std::pair<const char*, Result<Reply> (*)(const Invocation&)>>{
           {"browser_tab_source", browser_tab_source},
           {"browser_tab_save", browser_tab_save},
           {"browser_tab_save_as", browser_tab_save_as},
           {"browser_tab_print", browser_tab_print},
           {"browser_tab_pick_cancel", browser_tab_pick_cancel},
           {"browser_tab_reader", browser_tab_reader},
           {"browser_tab_reader_images", browser_tab_reader_images},
           {"browser_tab_emulate", browser_tab_emulate},
           {"browser_tab_emulation_reset", browser_tab_emulation_reset},
       })
    t.insert_or_assign(name, shell::Command{fn, shell::Place::Blocking});
  // The screenshot's refusal reads only its keys: a task. The others stay on the blocking
  // pool, as each waits for a sleeping tab's wake, the page's answer or the file it writes.
  t.insert_or_assign("browser_tab_screenshot", shell::Command{browser_tab_screenshot, shell::Place::Task});
}

}  // namespace kivo::browser::print
