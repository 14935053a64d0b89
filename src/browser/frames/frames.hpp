#pragma once
// Frames of a tab's page as agents name them: the written forms of element and frame
// references, the per-tab registry of numbered sub-frames, the rewriting of an action's
// references for the document they belong to, and the splicing of frame references into an
// outline. Nothing here touches a web view.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::browser::frames {

using FrameNo = std::uint32_t;

// A parsed reference: "e12", "f2" or "f2e3".
struct ElementRef {
  std::string ref;
};
struct FrameRef {
  FrameNo frame = 0;
};
struct FrameElementRef {
  FrameNo frame = 0;
  std::string ref;  // "e3"
};
using Ref = std::variant<ElementRef, FrameRef, FrameElementRef>;
std::optional<Ref> parse_ref(std::string_view text);

// "f<n>" put before every element reference standing in reference position.
std::string prefix_text(std::string_view text, FrameNo frame);
// Every string of `value` through `prefix_text`, except under the keys that hold page text.
void prefix_value(nlohmann::json& value, FrameNo frame);

// At most this many frames are numbered per tab: a page that makes frames without end
// cannot grow the registry.
inline constexpr std::size_t kMaxFrames = 64;

struct Entry {
  std::string iframe_ref;
  std::string probe;
  std::string src;
  std::optional<FrameNo> parent;
  FrameNo number = 0;
};

struct FrameReg {
  std::string doc;
  std::vector<Entry> entries;
  FrameNo next = 0;

  FrameNo assign(std::optional<FrameNo> parent, const std::string& iframe_ref, const std::string& probe,
                 const std::string& src);
  void sync_doc(const std::string& doc_id);
  const Entry* find(FrameNo number) const;
};

// The process-wide registry, keyed by tab id (or "<tab>.popup<n>"). Held only for short
// lookups, never across a page call or a wait.
struct Registry {
  std::mutex lock;
  std::map<std::string, FrameReg> regs;
};
Registry& registry();
// Drops what is known of a tab's frames (its page navigated) and counts them from f1 again:
// the new page's frames are numbered as a fresh page's are, the same page's frames after a
// reload taking the numbers they had.
void forget_entries(const std::string& key);

// Rewrites the reference slots of an action's arguments to the target document's own
// references and answers the target frame (none: the page's own document), or an error text.
std::variant<std::optional<FrameNo>, std::string> route(nlohmann::json& args, const FrameReg* reg);

// "frame f<n> is gone — take a new snapshot".
std::string gone_text(FrameNo n);

// A frame's way out to the page: one link (parent, iframe ref in that parent) per frame,
// from the frame itself outward; the last link has no parent. A frame the registry no longer
// knows anywhere on the way gives the frame-gone text.
using Chain = std::vector<std::pair<std::optional<FrameNo>, std::string>>;
// Frames nested this deep are not followed: a page that nests frames without end cannot make
// the walk long.
inline constexpr std::size_t kMaxChain = 11;
std::variant<Chain, std::string> chain(const FrameReg* reg, FrameNo frame);

// One listed frame's place in an outline.
struct Insert {
  std::size_t line = 0;
  std::size_t depth = 1;
  FrameNo frame = 0;
};
// The outline with each listed frame's line carrying the frame's reference and a marker.
std::string stitch(std::string_view outline, std::vector<Insert> inserts);

}  // namespace kivo::browser::frames
