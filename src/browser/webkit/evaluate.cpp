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

constexpr const char* kWentAway = "the page went away";

// The promise of a script's answer. Only the script's side holds it: should that side go
// without answering, the waiter learns so at once rather than at its time limit.
using Answer = std::shared_ptr<std::promise<Result<std::string>>>;

struct Pending {
  Answer answer;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  glib::Error error;
  auto value =
      glib::GPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value) {
    pending->answer->set_value(fail(error.message("the page gave no answer")));
    return;
  }
  std::string text = glib::take(jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0), "null");
  if (text.size() > kMaxAnswer) pending->answer->set_value(fail("the page's answer is too long"));
  else pending->answer->set_value(std::move(text));
}

void evaluate_now(WebKitWebView* view, const std::string& script, Answer answer) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kToolsWorld, nullptr,
                                      nullptr, on_evaluated, new Pending{std::move(answer)});
}

// What becomes of a script asked for while the tab's view still holds scripts back (its
// first page has not loaded): it is queued there to run once that page is in, unheard, or it
// is refused. Either way its waiter hears at once that no answer comes.
enum class WhileLoading { Queue, Refuse };

Result<std::string> evaluate(const std::string& id, const std::string& script, std::chrono::milliseconds limit,
                             WhileLoading loading) {
  auto future = TRY(host::on_main([&]() -> Result<std::future<Result<std::string>>> {
    if (!webkit::view_of(id)) return fail("no tab " + id);
    if (host::holds_calls(id)) {
      // The page shown before the first load ends is a stand-in: its answer would be a
      // stand-in's (no text, no match), so nothing is read from it. A queued script goes with
      // the view, or with its web process when that ends first.
      if (loading == WhileLoading::Queue)
        TRY(host::run_when_loaded(
            id,
            [script](WebKitWebView* view) {
              webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kToolsWorld,
                                                  nullptr, nullptr, nullptr, nullptr);
            },
            0));
      return fail(kWentAway);
    }
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto f = answer->get_future();
    evaluate_now(webkit::view_of(id), script, std::move(answer));
    return f;
  }));
  if (future.wait_for(limit) != std::future_status::ready) return fail(kNoAnswer);
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail(kWentAway);
  }
}

}  // namespace

Result<std::string> evaluate_in_tab(shell::App&, const std::string& id, const std::string& script,
                                    std::chrono::milliseconds limit) {
  return evaluate(id, script, limit, WhileLoading::Refuse);
}

namespace find {

std::string find_script(std::string_view query, bool backwards) {
  std::string out =
      "(function(q,b){var t=((document.body&&document.body.innerText)||'').toLowerCase(),l=q.toLowerCase(),n=0,i=0;"
      "while(n<9999&&(i=t.indexOf(l,i))!==-1){n++;i+=l.length;}"
      "var f=document.visibilityState==='hidden'?n>0:window.find(q,false,b,true,false,false,false);"
      "return JSON.stringify([f,n]);})(";
  kivo::json::append_string(out, query);
  out += backwards ? ",true)" : ",false)";
  return out;
}

Result<std::string> eval_value(shell::App&, const std::string& id, const std::string& script) {
  // A find asked while the tab's first page is still on its way runs once that page is in,
  // but nobody hears its answer then: the caller is told at once that the page went away.
  auto text = evaluate(id, script, kFindWait, WhileLoading::Queue);
  if (text) return text;
  const auto& error = text.error();
  if (error == kNoAnswer) return fail("the page did not answer");
  if (error.starts_with("no tab ") || error.starts_with("main thread ")) return text;
  // The engine ends a call whose page closed or was replaced with an error of its own.
  return fail(kWentAway);
}

Result<FindResult> parse_find(std::string_view answer) {
  auto read = [](std::string_view text) -> Result<nlohmann::json> {
    auto v = kivo::json::read(text);
    if (v) return std::move(*v);
    auto message = v.error().message;
    // The reader's message leads with where it stopped; the answer names the place after it.
    if (auto colon = message.find(": "); message.starts_with("parse error at line ") && colon != std::string::npos)
      message.erase(0, colon + 2);
    if (!v.error().line) return fail(message);
    return fail(fmt::format("{} at line {} column {}", message, v.error().line, v.error().column));
  };
  auto v = TRY(read(answer));
  // The page's script answers JSON text, which the engine hands over as a JSON string.
  if (v.is_string()) v = TRY(read(v.get_ref<const std::string&>()));
  FindResult r;
  if (!v.is_array()) return r;
  if (!v.empty() && v[0].is_boolean()) r.found = v[0].get<bool>();
  if (v.size() >= 2 && (v[1].is_number_unsigned() || (v[1].is_number_integer() && v[1].get<std::int64_t>() >= 0)))
    r.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(v[1].get<std::uint64_t>(), kMaxCount));
  return r;
}

Result<FindResult> find(shell::App& app, const std::string& id, const std::string& query, bool backwards) {
  if (query.empty()) {
    TRY(eval_value(app, id, "(getSelection().removeAllRanges(), 0)"));
    return FindResult{};
  }
  auto answer = TRY(eval_value(app, id, find_script(query, backwards)));
  return parse_find(answer);
}

}  // namespace find
}  // namespace kivo::browser
