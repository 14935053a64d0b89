// Where an input action's element lives: the frame its references route to, as an input
// site, and the page calls made at a site.
#include <fmt/format.h>

#include "browser/agent/input_steps.hpp"

namespace kivo::browser::agent {

Result<std::optional<FrameNo>> routed_frame(const Page& page, const Json& args) {
  Json copy = args;
  auto& r = frames::registry();
  std::lock_guard lock(r.lock);
  auto it = r.regs.find(page.key());
  auto routed = frames::route(copy, it == r.regs.end() ? nullptr : &it->second);
  if (auto* e = std::get_if<std::string>(&routed)) return fail(*e);
  return std::get<std::optional<FrameNo>>(routed);
}

namespace {

// The page's top-document site, or the site of one of its registered frames with the chain of
// frames around it.
Result<agent_input::Site> site_in(const Page& page, std::optional<FrameNo> frame) {
  auto site = agent_input::Site::main(page.app, page.tab, page.popup);
  if (frame) {
    site.frame = *frame;
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    auto it = r.regs.find(page.key());
    auto links = frames::chain(it == r.regs.end() ? nullptr : &it->second, *frame);
    if (auto* e = std::get_if<std::string>(&links)) return fail(*e);
    site.chain = std::move(std::get<frames::Chain>(links));
  }
  return site;
}

}  // namespace

Result<agent_input::Site> page_site(const Page& page, const Json& args) {
  return site_in(page, TRY(routed_frame(page, args)));
}

Result<agent_input::Site> focused_site(const Page& page, const FocusedCall& focused, const FrameFinder& frame_of) {
  std::optional<FrameNo> current;
  for (int pass = 0; pass < kMaxFramePasses; ++pass) {
    auto answer = focused(current);
    if (!answer || !answer->is_object()) break;
    auto is_frame = answer->find("frame");
    auto ref = answer->find("ref");
    if (is_frame == answer->end() || *is_frame != true || ref == answer->end() || !ref->is_string()) break;
    // A frame's answer carries its refs with the frame's prefix; the probe takes the ref as the
    // frame's own document knows it.
    auto local = ref->get<std::string>();
    if (current) {
      auto prefix = fmt::format("f{}", *current);
      if (local.starts_with(prefix)) local.erase(0, prefix.size());
    }
    auto found = frame_of(current, local);
    if (!found) break;
    current = *found;
  }
  // A page that does not answer, or a frame that cannot be entered, leaves the focus in the
  // document reached so far; only a frame the registry no longer knows is a failure.
  return site_in(page, current);
}

Result<agent_input::Site> focused_site(const Page& page) {
  using namespace std::chrono_literals;
  return focused_site(
      page, [&](std::optional<FrameNo> frame) { return raw(page, frame, "focused", Json::object(), 5s); },
      [&](std::optional<FrameNo> parent, const std::string& ref) { return frame_of(page, parent, ref); });
}

Result<Json> site_call(const agent_input::Site& site, const std::string& name, const Json& args,
                       std::chrono::seconds limit) {
  Page page{*site.app, site.tab, site.popup};
  // The element refs of the arguments are the frame's own once routed; the top document's
  // pass as they are.
  Json routed = args;
  if (site.frame) {
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    auto it = r.regs.find(page.key());
    (void)frames::route(routed, it == r.regs.end() ? nullptr : &it->second);
  }
  return raw(page, site.frame, name, routed, limit);
}

}  // namespace kivo::browser::agent
