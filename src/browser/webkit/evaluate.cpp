// Scripts the application itself runs in a tab's page: reading the page and finding text.
// They run in a world of their own, so the page's scripts can neither see them nor change
// the built-ins they use.
#include <webkit2/webkit2.h>

#include <future>
#include <memory>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "browser/webkit/host.hpp"
#include "platform/glib.hpp"
#include "browser/webkit/views.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser {
namespace {

constexpr const char* kToolsWorld = "kivo-tools";
// A page answers with at most this much JSON; more is a page inflating its answer.
constexpr std::size_t kMaxAnswer = 8u << 20;
// The page's find answer comes at once unless its script holds the page's thread; a page
// busy longer than this is reported as not answering.
constexpr auto kFindWait = std::chrono::seconds(20);
// Counting stops here: the interface shows "9999" as the most.
constexpr int kMaxCount = 9999;
constexpr const char* kNoAnswer = "the page did not answer in time";

struct Pending {
  std::promise<Result<std::string>> answer;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  glib::Error error;
  auto value =
      glib::GPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value) {
    pending->answer.set_value(fail(error.message("the page gave no answer")));
    return;
  }
  std::string text = glib::take(jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0), "null");
  if (text.size() > kMaxAnswer) pending->answer.set_value(fail("the page's answer is too long"));
  else pending->answer.set_value(std::move(text));
}

}  // namespace

Result<std::string> evaluate_in_tab(shell::App&, const std::string& id, const std::string& script,
                                    std::chrono::milliseconds limit) {
  auto future = TRY(host::on_main([&]() -> Result<std::future<Result<std::string>>> {
    auto* view = webkit::view_of(id);
    if (!view) return fail("no tab " + id);
    auto* pending = new Pending;
    auto f = pending->answer.get_future();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kToolsWorld, nullptr,
                                        nullptr, on_evaluated, pending);
    return f;
  }));
  if (future.wait_for(limit) != std::future_status::ready) return fail(kNoAnswer);
  return future.get();
}

namespace find {

// A page's answer that parses but is not the expected shape (a page that redefined what the
// script reads) finds nothing rather than failing the search.
FindResult read_find(std::string_view text) {
  FindResult r;
  auto v = kivo::json::parse_or_discarded(text);
  if (!v.is_object()) return r;
  if (auto f = v.find("found"); f != v.end() && f->is_boolean()) r.found = f->get<bool>();
  if (auto c = v.find("count"); c != v.end() && c->is_number_unsigned())
    r.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(c->get<std::uint64_t>(), kMaxCount));
  return r;
}

Result<FindResult> find(shell::App& app, const std::string& id, const std::string& query, bool backwards) {
  if (!tab_info(app, id)) return fail("no tab " + id);
  auto q = nlohmann::json(query).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  auto script = fmt::format(
      R"((() => {{
  const query = {0}, backwards = {1}, max = {2};
  if (!query) {{ const s = getSelection(); if (s) s.removeAllRanges(); return {{ found: false, count: 0 }}; }}
  const text = (document.body ? document.body.innerText : '').toLowerCase();
  const needle = query.toLowerCase();
  let count = 0;
  for (let at = text.indexOf(needle); at !== -1 && count < max; at = text.indexOf(needle, at + needle.length)) count++;
  if (document.hidden) return {{ found: count > 0, count }};
  const found = count > 0 && window.find(query, false, backwards, true, false, false, false);
  return {{ found: !!found, count }};
}})())",
      q, backwards ? "true" : "false", kMaxCount);
  auto text = evaluate_in_tab(app, id, script, kFindWait);
  if (!text && text.error() == kNoAnswer) return fail("the page did not answer");
  if (!text && !text.error().starts_with("no tab ") && !text.error().starts_with("main thread ")) {
    // The engine ends a call whose view closed with its own error; the caller hears why.
    auto gone = host::on_main([&] { return webkit::view_of(id) == nullptr; });
    if (gone && *gone) return fail("the page went away");
  }
  if (!text) return fail(text.error());
  return read_find(*text);
}

}  // namespace find
}  // namespace kivo::browser
