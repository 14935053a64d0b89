// Page calls of agent actions: the agent page script's ops run in a tab's top document
// through the page helper; frames the page cannot read are numbered here and refused.
#include "browser/agent/page.hpp"

#include <fmt/format.h>

#include <future>
#include <thread>

#include "browser/agent/dispatch.hpp"
#include "browser/browser.hpp"
#include "browser/pages.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::agent {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long a listed frame is given to answer its probe; one deadline per action.
constexpr auto kProbeWait = 800ms;
// The slice `answered` sleeps in. Each sleep is cut to the time left, so the wait does not run a
// whole step past its deadline.
constexpr auto kProbeStep = 30ms;
// Between two checks of a page wait.
constexpr auto kWaitPass = 150ms;
// The longest one check may take in the top document, and in a frame.
constexpr std::int64_t kWaitCallMax = 10;
// Given to each registered frame in turn during a sweep, so with several frames one round of
// `wait` may take several times this.
constexpr auto kWaitFrameCall = 3s;
// Between two looks at a tab's address and network.
constexpr auto kTabPoll = 100ms;
// Passes of an op whose focus lies in ever deeper frames.
constexpr int kMaxFramePasses = 4;
// Frames asked for matches when the page's own did not fill the limit.
constexpr std::size_t kMaxFindFrames = 12;

// Turns a page call's text into JSON. A failed call keeps its own error text, which `wait`
// compares to decide whether to try again; only text that does not parse gets the error below.
Result<Json> parse_answer(const Result<std::string>& text) {
  if (!text) return fail(text.error());
  try {
    return kivo::json::parse_text(*text);
  } catch (const std::exception&) {
    return fail("the page answered something that is not JSON");
  }
}

// The agent channel: only the top document runs the agent page script here.
Result<Json> send(const Page& page, std::optional<FrameNo> frame, const std::string& name, const Json& args,
                  std::chrono::seconds limit) {
  // A frame number never reaches the page. A number the registry no longer holds for this page is
  // told apart from a known frame, so the agent learns whether its ref is stale or the frame is
  // refused.
  if (frame) {
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    auto it = r.regs.find(page.key());
    if (it == r.regs.end() || !it->second.find(*frame)) return fail(frames::gone_text(*frame));
    return fail(kFramesRefused);
  }
  // The default target is the tab's own page; a popup is addressed by its number instead.
  Target target;
  if (page.popup) target = Target{CallTarget::AgentPopup, *page.popup};
  Json call = {{"op", name}, {"args", args}};
  return parse_answer(
      page_call_in(page.app, target, page.tab, "agent", call, std::chrono::duration_cast<Limit>(limit)));
}

// An empty result means two things: the top document, or a failure with its text in `error`.
// Callers must therefore test `error` before using the result. A page with no registry entry is
// routed with a null table.
std::optional<FrameNo> routed_or_error(const Page& page, Json& args, std::string& error) {
  auto& r = frames::registry();
  std::lock_guard lock(r.lock);
  auto it = r.regs.find(page.key());
  auto routed = frames::route(args, it == r.regs.end() ? nullptr : &it->second);
  if (auto* e = std::get_if<std::string>(&routed)) {
    error = *e;
    return std::nullopt;
  }
  return std::get<std::optional<FrameNo>>(routed);
}

// A missing key, a value of another type and a `j` that is no object all give the empty string, so
// callers need no check of their own.
std::string str_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The registry's key for the page: tab "t1" gives "t1", its popup 2 gives "t1.popup2". A tab and
// its popups thus number their frames separately.
std::string Page::key() const { return popup ? fmt::format("{}.popup{}", tab, *popup) : tab; }

// Arguments that are no object become an empty one, so the page script is handed an object in any
// case.
Json op_args(const Json& args) {
  if (!args.is_object()) return Json::object();
  Json out = args;
  // Keys only the dispatcher may set never come from an agent.
  for (const char* k : {"action", "tab", "passwordOk", "scope_checked"}) out.erase(k);
  return out;
}

// One call to a target already chosen: no routing and no following of the focus. The refs in a
// frame's answer get the frame's number in front, so that they can be routed back to it later.
Result<Json> raw(const Page& page, std::optional<FrameNo> frame, const std::string& name, const Json& args,
                 std::chrono::seconds limit) {
  auto answer = send(page, frame, name, args, limit);
  if (answer && frame) frames::prefix_value(*answer, *frame);
  return answer;
}

// Routes the arguments, calls the page, and repeats the call one frame deeper while a "type" or
// "press" answers that the focus sits in an iframe. Other ops return their first answer even if it
// carries "inFrame".
Result<Json> op(const Page& page, const std::string& name, Json args, std::chrono::seconds limit) {
  std::string error;
  auto target = routed_or_error(page, args, error);
  if (!error.empty()) return fail(error);
  for (int pass = 0; pass < kMaxFramePasses; ++pass) {
    auto answer = send(page, target, name, args, limit);
    if (!answer) return answer;
    if (answer->is_object() && answer->contains("inFrame") && (*answer)["inFrame"].is_string() &&
        (name == "type" || name == "press")) {
      // "inFrame" is a ref within the document just asked, so it is resolved against the current
      // target, not against the top document.
      auto frame = frame_of(page, target, (*answer)["inFrame"].get<std::string>());
      if (!frame) return fail(frame.error());
      if (args.is_object())
        for (const char* k : {"ref", "selector", "text", "role", "name"}) args.erase(k);
      target = *frame;
      continue;
    }
    // `send` gives the answer without frame numbers, so they are added here, for the frame the
    // last pass ended in.
    if (target) frames::prefix_value(*answer, *target);
    return answer;
  }
  return fail("the focus is in frames nested too deep");
}

// Numbers the frames an answer lists under "frames" and returns them with their objects. Entries
// lacking a string ref or probe are skipped. The lock is held throughout, so callers must not hold
// it.
std::vector<Registered> register_frames(const Page& page, std::optional<FrameNo> parent, const Json& answer) {
  std::vector<Registered> out;
  auto& r = frames::registry();
  std::lock_guard lock(r.lock);
  auto& reg = r.regs[page.key()];
  // The document is synced before any number is assigned, so that the numbers belong to the
  // document that answered. Only an answer of the top document does this; one with a parent leaves
  // the registry's document alone.
  if (!parent && answer.is_object() && answer.contains("doc") && answer["doc"].is_string())
    reg.sync_doc(answer["doc"].get<std::string>());
  if (!answer.is_object() || !answer.contains("frames") || !answer["frames"].is_array()) return out;
  for (const auto& f : answer["frames"]) {
    if (!f.is_object() || !f.contains("ref") || !f["ref"].is_string() || !f.contains("probe") || !f["probe"].is_string())
      continue;
    auto probe = f["probe"].get<std::string>();
    auto n = reg.assign(parent, f["ref"].get<std::string>(), probe, str_of(f, "src"));
    out.push_back(Registered{n, probe, f});
  }
  return out;
}

// Blocks until the deadline and then says no; with a deadline already past it returns at once.
// Callers that share one deadline among frames therefore pay for a single wait.
bool answered(const std::string&, Clock::time_point deadline) {
  // Sub-frames carry no agent page script on this platform: nothing reports a probe.
  while (Clock::now() < deadline) std::this_thread::sleep_for(std::min<Clock::duration>(kProbeStep, deadline - Clock::now()));
  return false;
}

// Gets the number of the frame behind an iframe's ref: the parent document is asked for the
// iframe's probe, the number is registered, and the frame is given time to answer.
Result<FrameNo> frame_of(const Page& page, std::optional<FrameNo> parent, const std::string& iframe_ref) {
  auto answer = raw(page, parent, "probe", Json{{"ref", iframe_ref}}, 5s);
  if (!answer) return fail(answer.error());
  // The object test has to come first: indexing a JSON array or string by key throws. On an object
  // a missing key reads as null and fails the string test.
  if (!answer->is_object() || !(*answer)["probe"].is_string()) return fail("the frame could not be probed");
  auto probe = (*answer)["probe"].get<std::string>();
  auto src = str_of(*answer, "src");
  FrameNo n = 0;
  {
    // The lock ends with this block, before the wait for the probe, so other calls can use the
    // registry meanwhile.
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    auto& reg = r.regs[page.key()];
    if (!parent && (*answer)["doc"].is_string()) reg.sync_doc((*answer)["doc"].get<std::string>());
    n = reg.assign(parent, iframe_ref, probe, src);
  }
  if (answered(probe, Clock::now() + kProbeWait)) return n;
  // The iframe as the agent would name it: e10 in the top document stays "e10", in frame 2 it is
  // "f2e10".
  auto named = parent ? fmt::format("f{}{}", *parent, iframe_ref) : iframe_ref;
  return fail(fmt::format("the frame in iframe {} ({}) did not answer — it may still be loading, or block scripts", named, src));
}

// Lists the page's iframes, at most 200, in the order the page's search found them. Iframes the
// page also lists with a probe are shown by frame number; the rest keep their element ref and
// count as readable.
Result<Json> frames(const Page& page) {
  auto answer = raw(page, std::nullopt, "find", Json{{"role", "iframe"}, {"limit", 200}}, 10s);
  if (!answer) return answer;
  auto deadline = Clock::now() + kProbeWait;
  auto registered = register_frames(page, std::nullopt, *answer);
  Json rows = Json::array();
  bool waited = false;
  for (const auto& m : (*answer)["matches"].is_array() ? (*answer)["matches"] : Json::array()) {
    auto ref = str_of(m, "ref");
    Json name = m.contains("name") ? m["name"] : Json(nullptr);
    Json in_view = m.contains("inViewport") ? m["inViewport"] : Json(nullptr);
    // The two lists of the answer are joined by ref: "matches" has the name and visibility,
    // "frames" the probe and source.
    auto hit = std::find_if(registered.begin(), registered.end(), [&](const Registered& r) { return str_of(r.object, "ref") == ref; });
    if (hit != registered.end()) {
      // Only the first numbered frame waits, and it uses up the shared deadline. The later ones
      // are reported unreachable without another wait.
      bool reach = waited ? false : answered(hit->probe, deadline);
      waited = true;
      rows.push_back({{"ref", fmt::format("f{}", hit->number)}, {"name", name},
                      {"src", hit->object.contains("src") ? hit->object["src"] : Json(nullptr)}, {"crossOrigin", true},
                      {"reachable", reach}, {"inViewport", in_view}});
    } else {
      rows.push_back({{"ref", ref}, {"name", name}, {"crossOrigin", false}, {"reachable", true}, {"inViewport", in_view}});
    }
  }
  return Json{{"frames", rows}};
}

namespace {

// A snapshot's outline with the frame marks put in, and one row for each numbered frame.
struct Stitched {
  std::string outline;
  Json rows = Json::array();
};

Stitched stitched(const Page& page, const Json& answer) {
  Stitched out;
  if (answer["snapshot"].is_string()) out.outline = answer["snapshot"].get<std::string>();
  auto deadline = Clock::now() + kProbeWait;
  auto registered = register_frames(page, std::nullopt, answer);
  // A page that lists no frames returns here, before the wait, with its outline unchanged.
  if (registered.empty()) return out;
  std::vector<frames::Insert> inserts;
  // The frames' waits overlap: one shared deadline, so the cost is one wait in all.
  answered(registered.front().probe, deadline);
  for (const auto& r : registered) {
    auto uint_of = [&](const char* k, std::size_t dflt) -> std::size_t {
      auto it = r.object.find(k);
      return it != r.object.end() && it->is_number_unsigned() ? it->get<std::size_t>() : dflt;
    };
    inserts.push_back(frames::Insert{uint_of("line", 0), uint_of("depth", 1), r.number});
    out.rows.push_back({{"ref", fmt::format("f{}", r.number)}, {"parent", nullptr}, {"src", str_of(r.object, "src")},
                        {"reachable", false}});
  }
  out.outline = frames::stitch(out.outline, std::move(inserts));
  return out;
}

}  // namespace

// A full snapshot numbers the frames and marks them in the outline. A diff does neither: its text
// goes out as the page gave it, with an empty frame list.
Result<Json> snapshot(const Page& page, Json args) {
  std::string error;
  auto target = routed_or_error(page, args, error);
  if (!error.empty()) return fail(error);
  auto answer = raw(page, target, "snapshot", args, 20s);
  if (!answer) return answer;
  if (!answer->is_object()) return fail("the page answered something that is not an outline");
  // Only the JSON value true asks for a diff; 1 or "true" gets the full outline.
  bool diff = args.is_object() && args.contains("diff") && args["diff"] == true;
  if (!diff) {
    auto s = stitched(page, *answer);
    (*answer)["snapshot"] = s.outline;
    (*answer)["frames"] = s.rows;
  } else {
    if (!(*answer)["snapshot"].is_string()) (*answer)["snapshot"] = "";
    (*answer)["frames"] = Json::array();
  }
  // The document's id served the registry only and is not part of the agent's answer.
  answer->erase("doc");
  return answer;
}

// Searches the routed document. The frames listed are numbered only when the matches fall short of
// the limit, and add no matches of their own.
Result<Json> find(const Page& page, Json args) {
  std::string error;
  auto target = routed_or_error(page, args, error);
  if (!error.empty()) return fail(error);
  auto answer = raw(page, target, "find", args, 15s);
  if (!answer) return answer;
  std::size_t limit = 20;
  // A missing, negative or fractional limit leaves 20. Others are held to 1–200: 0 becomes 1 and
  // 500 becomes 200.
  if (args.is_object() && args.contains("limit") && args["limit"].is_number_integer() && args["limit"].get<std::int64_t>() >= 0)
    limit = std::clamp<std::size_t>(args["limit"].get<std::size_t>(), 1, 200);
  Json matches = (*answer)["matches"].is_array() ? (*answer)["matches"] : Json::array();
  if (matches.size() < limit) {
    auto registered = register_frames(page, target, *answer);
    if (!registered.empty()) answered(registered.front().probe, Clock::now() + kProbeWait);
    (void)kMaxFindFrames;  // no frame answers here, so none adds matches
  }
  // The cut comes before the count, so "count" is the number of matches returned, not of those the
  // page holds.
  if (matches.size() > limit) matches.erase(matches.begin() + static_cast<std::ptrdiff_t>(limit), matches.end());
  (*answer)["found"] = !matches.empty();
  (*answer)["count"] = matches.size();
  (*answer)["matches"] = matches;
  answer->erase("frames");
  answer->erase("doc");
  return answer;
}

// Polls the page until its "wait" op answers ok, the limit passes, or an error comes that more
// time would not cure. With `sweep_frames` the registered frames are asked after each unsuccessful
// check of the top document.
Result<Json> wait(const Page& page, Json args, std::chrono::milliseconds limit, bool sweep_frames) {
  auto s = [&](const char* k) { return args.is_object() && args.contains(k) && args[k].is_string() ? args[k].get<std::string>() : ""; };
  // Names the awaited thing for the timeout text. The first argument set wins, in the order text,
  // selector, gone, state, stable.
  std::string what;
  if (!s("text").empty()) what = s("text");
  else if (!s("selector").empty()) what = s("selector");
  else if (!s("gone").empty()) what = s("gone") + " to go";
  else if (!s("state").empty()) what = "the element to be " + s("state");
  else if (args.is_object() && args.contains("stable") && args["stable"].is_number())
    what = fmt::format("no change for {} ms", args["stable"].get<double>());
  else what = "load";
  // A wait for the load of a tab that is loading waits for that load to end, and a load that
  // ends as a failure (a stop among them) answers it with its reason.
  if (what == "load" && !page.popup) {
    // The mark is taken before looking whether the tab loads, so the error read below belongs to
    // that load and not to an earlier one.
    auto mark = running_load_mark(page.app, page.tab);
    auto info = tab_info(page.app, page.tab);
    if (info && info->loading) {
      wait_load_after(page.app, page.tab, mark, limit);
      if (auto failed = load_error_after(page.app, page.tab, mark)) return fail(*failed);
    }
  }
  if (!args.is_object()) args = Json::object();
  args["once"] = true;
  std::string error;
  Json routed = args;
  auto target = routed_or_error(page, routed, error);
  if (!error.empty()) return fail(error);
  // The limit starts here, after a load wait above, which had the same limit to itself.
  auto deadline = Clock::now() + limit;
  for (;;) {
    // Whole seconds left, plus one, at most 10: 25 s left gives a call of 10 s, 3.4 s gives 4 s,
    // and none left still gives 1 s. The last check may thus end a little after the deadline.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
    auto per_call = std::chrono::seconds(std::min<std::int64_t>(std::max<std::int64_t>(left, 0) + 1, kWaitCallMax));
    auto answer = raw(page, target, "wait", routed, per_call);
    bool not_yet = false;
    if (answer) {
      if (answer->is_object() && (*answer)["ok"] == true) return answer;
      // An answer without ok counts as "not yet", just like the two errors below, which a page
      // gives while it is being replaced. Any other error ends the wait at once.
      not_yet = true;
    } else if (answer.error().find("the page may still be loading") != std::string::npos ||
               answer.error() == kPageWentAway) {
      not_yet = true;
    } else {
      return answer;
    }
    if (not_yet && sweep_frames && !target) {
      std::vector<FrameNo> numbers;
      {
        // The numbers are copied out first because `send` takes this same lock for each frame it
        // is asked about.
        auto& r = frames::registry();
        std::lock_guard lock(r.lock);
        if (auto it = r.regs.find(page.key()); it != r.regs.end())
          for (const auto& e : it->second.entries) numbers.push_back(e.number);
      }
      for (auto n : numbers) (void)raw(page, n, "wait", routed, std::chrono::duration_cast<std::chrono::seconds>(kWaitFrameCall));
    }
    // Tested after the check, so even a limit of zero looks at the page once.
    if (Clock::now() >= deadline) return fail(fmt::format("timed out waiting for {} after {} ms", what, limit.count()));
    std::this_thread::sleep_for(kWaitPass);
  }
}

// Waits on what the browser knows of the tab, without calling the page: its address contains
// `url`, its network has been quiet for `quiet` ms, or both at once. With neither given, the first
// look succeeds.
Result<Json> wait_tab(shell::App& app, const std::string& tab, std::optional<std::int64_t> quiet,
                      std::chrono::milliseconds timeout, const std::optional<std::string>& url) {
  auto deadline = Clock::now() + timeout;
  // A load that fails while the wait runs (a stop among them, the one running as it starts
  // included) answers it at once.
  auto mark = running_load_mark(app, tab);
  std::optional<std::chrono::milliseconds> window;
  // Held to 100–30000 ms: 50 becomes 100, and 60000 becomes 30000.
  if (quiet) window = std::chrono::milliseconds(std::clamp<std::int64_t>(*quiet, 100, 30000));
  std::optional<Clock::time_point> quiet_since;
  for (;;) {
    auto seen = tab_network(app, tab, now_ms());
    if (!seen) return fail("tab gone");
    bool address = !url || seen->url.find(*url) != std::string::npos;
    auto now = Clock::now();
    // One request in flight starts the quiet time anew. It is counted from the first look that
    // sees none, so a window of 250 ms, looked at every 100 ms, is met at about 300 ms.
    if (seen->pending > 0) quiet_since.reset();
    else if (!quiet_since) quiet_since = now;
    bool ok = window ? address && quiet_since && now - *quiet_since >= *window : address;
    // Success is tested before failure and timeout, so a condition met on the last look still
    // counts.
    if (ok) return Json{{"ok", true}, {"url", seen->url}};
    if (auto failed = load_error_after(app, tab, mark)) return fail(*failed);
    if (now >= deadline) {
      // With the address right, only the quiet window can be unmet. Otherwise `url` is set, since
      // a missing one matches any address, and reading it below is sound.
      if (address)
        return fail(fmt::format("timed out waiting for the network to go quiet ({} requests in flight)", seen->pending));
      return fail(fmt::format("timed out waiting for URL to contain “{}” (now {})", *url, seen->url));
    }
    std::this_thread::sleep_for(kTabPoll);
  }
}

// Has no successful outcome: the expression is not run, and `frame` only decides which refusal the
// agent reads.
Result<Json> eval_in(const Page& page, const std::string& frame, const std::string& expression, bool guard) {
  (void)expression;
  (void)guard;
  std::optional<FrameNo> target;
  if (!frame.empty() && frame != "main") {
    auto ref = frames::parse_ref(frame);
    if (!ref)
      return fail(fmt::format(
          "frame takes a frame ref from browser.frames or the snapshot (f2, or an iframe's e10), not {}", frame));
    // Three forms name a frame: "f2" is a frame number, "e10" an iframe of the top document,
    // "f2e10" an iframe inside frame 2. The last two are looked up through `frame_of`, whose error
    // is passed on.
    if (auto* f = std::get_if<frames::FrameRef>(&*ref)) target = f->frame;
    else if (auto* e = std::get_if<frames::ElementRef>(&*ref)) {
      auto n = frame_of(page, std::nullopt, e->ref);
      if (!n) return fail(n.error());
      target = *n;
    } else {
      auto& fe = std::get<frames::FrameElementRef>(*ref);
      auto n = frame_of(page, fe.frame, fe.ref);
      if (!n) return fail(n.error());
      target = *n;
    }
  }
  // The number may come straight from the agent's text, so it is looked up before the answer: an
  // unknown one is reported as gone, a known one as refused.
  if (target) {
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    auto it = r.regs.find(page.key());
    if (it == r.regs.end() || !it->second.find(*target)) return fail(frames::gone_text(*target));
    return fail(kFramesRefused);
  }
  return fail(kFrameEvalRefused);
}

// The agent channel takes no evaluation call on this platform, the top document's included:
// page evaluation goes through the page bridge's own eval instead.
Result<Json> eval_main(const Page&, const std::string&, bool) { return fail(kFrameEvalRefused); }

// Refuses whatever the page and arguments, without calling the page.
Result<Json> audit(const Page&, const Json&) { return fail(kAuditRefused); }

// Tells by its text whether an evaluation error comes from the page's content security policy.
// Either phrase is enough, and the match is case-sensitive.
bool csp_blocked_eval(const std::string& error) {
  return error.find("Refused to evaluate") != std::string::npos || error.find("unsafe-eval") != std::string::npos;
}

}  // namespace kivo::browser::agent
