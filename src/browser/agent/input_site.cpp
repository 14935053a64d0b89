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

Result<agent_input::Site> page_site(const Page& page, const Json& args) {
  auto site = agent_input::Site::main(page.app, page.tab, page.popup);
  auto frame = TRY(routed_frame(page, args));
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
