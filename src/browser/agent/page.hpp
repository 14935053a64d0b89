#pragma once
// One tab's page during one agent action, and the page calls that run the agent page
// script's operations in it: routing references into frames, numbering the frames the page
// lists, stitching them into outlines, and the waits whose clock the back end keeps.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/frames/frames.hpp"
#include "platform/expected.hpp"

namespace kivo::shell {
class App;
}

namespace kivo::browser::agent {

using Json = nlohmann::json;
using frames::FrameNo;

inline constexpr const char* kAuditRefused = "browser.audit is not available on Linux in this version of kivo";
inline constexpr const char* kFramesRefused = "frames other than the page's own are not available on Linux in this version of kivo";
inline constexpr const char* kFrameEvalRefused = "eval in a frame: frames are not available on Linux in this version of kivo";

struct Page {
  shell::App& app;
  std::string tab;
  std::optional<std::uint32_t> popup;
  // The frame registry's key for this page.
  std::string key() const;
};

// The action's arguments as an op's: a copy without `action` and `tab` (and the keys only
// the dispatcher may set); anything not an object gives {}.
Json op_args(const Json& args);

// One agent op with routing of the arguments' references and the re-send passes for a focus
// inside a frame.
Result<Json> op(const Page& page, const std::string& name, Json args, std::chrono::seconds limit);
// One agent op in the given frame (or the top document), no routing; a frame's answer has
// its references prefixed.
Result<Json> raw(const Page& page, std::optional<FrameNo> frame, const std::string& name, const Json& args,
                 std::chrono::seconds limit);

// Frames.
struct Registered {
  FrameNo number = 0;
  std::string probe;
  Json object;
};
std::vector<Registered> register_frames(const Page& page, std::optional<FrameNo> parent, const Json& answer);
bool answered(const std::string& probe, std::chrono::steady_clock::time_point deadline);
Result<FrameNo> frame_of(const Page& page, std::optional<FrameNo> parent, const std::string& iframe_ref);
Result<Json> frames(const Page& page);

// Reading.
Result<Json> snapshot(const Page& page, Json args);
Result<Json> find(const Page& page, Json args);
// Waits for a page condition; `limit` already resolved by the dispatcher.
Result<Json> wait(const Page& page, Json args, std::chrono::milliseconds limit, bool sweep_frames);
// Waits for the tab's address to contain `url` and, with `quiet`, for its network to be quiet.
Result<Json> wait_tab(shell::App& app, const std::string& tab, std::optional<std::int64_t> quiet,
                      std::chrono::milliseconds timeout, const std::optional<std::string>& url);
// An evaluation in the frame a `frame` argument names.
Result<Json> eval_in(const Page& page, const std::string& frame, const std::string& expression, bool guard);
// An evaluation in the top document through the agent page script, for a page whose own
// helper has no evaluation of its own (a pop-up's).
Result<Json> eval_main(const Page& page, const std::string& expression, bool guard);
// The agent's audit: refused on this platform.
Result<Json> audit(const Page& page, const Json& args);

// Whether an evaluation failed because the page's policy forbids eval.
bool csp_blocked_eval(const std::string& error);

}  // namespace kivo::browser::agent
