// Paged PDF layout: the paper, the page's measurement of its document, and where each sheet
// ends so that no line of text is cut unless a sheet would stay less than 40 % full.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "browser/pages.hpp"
#include "browser/print/print.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::browser::print {
namespace {

using namespace std::chrono_literals;

constexpr auto kMeasureLimit = 30s;  // a long document is laid out once in full
constexpr auto kRestoreLimit = 10s;
constexpr double kMaxScale = 0.75;   // one CSS pixel at 96 dpi: a document is never enlarged
constexpr double kMinFill = 0.4;

// Sizes are in points and upright; names are lower case because Paper::parse lowers the given name
// before comparing.
struct Size {
  const char* name;
  double w, h;
};
constexpr Size kPapers[] = {{"a4", 595.28, 841.89}, {"letter", 612, 792}, {"legal", 612, 1008},
                            {"a3", 841.89, 1190.55}, {"a5", 419.53, 595.28}};

// Writes a number for an error message without trailing zeros: 200 gives "200", and 200.5 goes
// through "200.500000" to "200.5". The 1e15 bound keeps the cast within the range of long long.
std::string plain(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  auto s = fmt::format("{:f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Runs one argument-less operation of the page's agent script and parses its text; an answer that
// does not parse becomes a failure, not an exception.
Result<Json> agent_op(shell::App& app, const std::string& tab, const char* op, std::chrono::seconds limit) {
  Json call = {{"op", op}, {"args", Json::object()}};
  auto text = TRY(page_call_in(app, Target{}, tab, "agent", call, std::chrono::duration_cast<Limit>(limit)));
  try {
    return kivo::json::parse_text(text);
  } catch (const std::exception&) {
    return fail("the page answered something that is not JSON");
  }
}

}  // namespace

Result<Paper> Paper::parse(const std::optional<std::string>& given, bool landscape, std::optional<double> margin) {
  std::string name;
  for (char c : std::string(text::trim_unicode(given.value_or("a4"))))
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  const Size* size = nullptr;
  for (const auto& p : kPapers)
    if (name == p.name) size = &p;
  if (!size) return fail(fmt::format("paper is a4, letter, legal, a3, a5 (got “{}”)", name));
  double m = margin.value_or(36);
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // upper bound also keeps the printable area positive: the narrowest side, 419.53 for a5, still
  // leaves 131.53 after two margins of 144.
  if (!(m >= 0 && m <= 144)) return fail(fmt::format("margin is 0–144 points (got {})", plain(m)));
  Paper p;
  p.name = size->name;
  // Landscape swaps the sides, so letter becomes 792 wide and 612 high.
  p.width = landscape ? size->h : size->w;
  p.height = landscape ? size->w : size->h;
  p.margin = m;
  p.landscape = landscape;
  return p;
}

// All or nothing: a link without a string href or with one non-numeric coordinate gives none, and
// Layout::from_json leaves it out without failing.
std::optional<Link> Link::from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto href = v.find("href");
  if (href == v.end() || !href->is_string()) return std::nullopt;
  Link l;
  l.href = href->get<std::string>();
  double* slots[] = {&l.x, &l.y, &l.w, &l.h};
  const char* keys[] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; i++) {
    auto it = v.find(keys[i]);
    if (it == v.end() || !it->is_number()) return std::nullopt;
    *slots[i] = it->get<double>();
  }
  return l;
}

Result<Layout> Layout::from_json(const Json& v) {
  // Reads a size that must be finite and above zero, as plan divides by the width. An answer that
  // is not an object ends here as a missing width.
  auto positive = [&](const char* key) -> std::optional<double> {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_number()) return std::nullopt;
    double d = it->get<double>();
    if (!std::isfinite(d) || d <= 0) return std::nullopt;
    return d;
  };
  Layout l;
  auto w = positive("width");
  if (!w) return fail("the page reported no width");
  auto h = positive("height");
  if (!h) return fail("the page reported no height");
  l.width = *w;
  l.height = *h;
  if (auto it = v.find("spans"); it != v.end() && it->is_array()) {
    std::vector<std::pair<double, double>> raw;
    for (const auto& s : *it)
      if (s.is_array() && s.size() >= 2 && s[0].is_number() && s[1].is_number() && s[1].get<double>() > s[0].get<double>())
        raw.emplace_back(s[0].get<double>(), s[1].get<double>());
    // Sorting by start lets one pass merge overlaps: 10–30 and 20–50 become 10–50. Spans that only
    // touch stay apart, so a sheet can still end between them. The backward walk in plan needs
    // this sorted, disjoint list.
    std::stable_sort(raw.begin(), raw.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (const auto& r : raw) {
      if (!l.spans.empty() && l.spans.back().second > r.first) l.spans.back().second = std::max(l.spans.back().second, r.second);
      else l.spans.push_back(r);
    }
  }
  if (auto it = v.find("forced"); it != v.end() && it->is_array()) {
    for (const auto& f : *it)
      if (f.is_number()) l.forced.push_back(f.get<double>());
    // Sorted so that plan, which takes the first break in range, takes the nearest one.
    std::sort(l.forced.begin(), l.forced.end());
  }
  if (auto it = v.find("links"); it != v.end() && it->is_array())
    for (const auto& e : *it)
      if (auto link = Link::from_json(e)) l.links.push_back(std::move(*link));
  return l;
}

Result<Plan> plan(const Layout& layout, const Paper& paper) {
  Plan p;
  p.paper = paper;
  p.links = layout.links;
  p.layout_width = layout.width;
  // Fits the layout's width between the margins: on a4 with margin 36, a width of 1200 gives
  // 523.28 / 1200, about 0.436, while 600 would give 0.872 and is held at 0.75.
  p.scale = std::min((paper.width - 2 * paper.margin) / layout.width, kMaxScale);
  if (layout.height - 0.5 <= 0) return p;
  // The sheet's height in layout units: letter with margin 36 at scale 0.75 holds 720 / 0.75 =
  // 960, and its least fill is 384.
  double sheet = (paper.height - 2 * paper.margin) / p.scale;
  double fill = kMinFill * sheet;
  double top = 0;
  while (true) {
    double natural = top + sheet;
    double cut = natural;
    bool forced = false;
    for (double f : layout.forced)
      if (top + 1 < f && f < std::min(natural, layout.height) - 0.5) {
        cut = f;
        forced = true;
        break;
      }
    if (!forced) {
      if (natural >= layout.height) cut = layout.height;
      else {
        // Walks up from the lowest span. With a sheet of 0–960, a span 950–970 moves the cut to
        // 950; a span 300–1200 starts above 384, so the cut goes back to 960 and runs through it.
        for (auto it = layout.spans.rbegin(); it != layout.spans.rend(); ++it) {
          if (it->first >= cut) continue;
          if (it->second <= cut) break;
          if (it->first < top + fill) {
            cut = natural;
            break;
          }
          cut = it->first;
        }
      }
    }
    p.pages.emplace_back(top, cut);
    if (cut >= layout.height - 0.5) break;
    // Tested after the end check, so a document that fits in exactly kMaxSheets sheets still
    // passes.
    if (p.pages.size() >= kMaxSheets)
      return fail(fmt::format("the page would take more than {} {} pages — save it without paginated (one long page)",
                              kMaxSheets, paper.name));
    top = cut;
  }
  return p;
}

Result<std::pair<std::string, std::size_t>> paged_pdf(shell::App& app, const std::string& tab, const Paper& paper) {
  // A sleeping tab has no document to measure: it is woken first.
  TRY_VOID(awake_for_page(app, tab));
  auto answer = TRY(agent_op(app, tab, "pageLayout", kMeasureLimit));
  bool unrolled = answer.is_object() && answer.contains("unrolled") && !answer["unrolled"].is_null();
  // Wrapped in a lambda so that a failing TRY leaves only the lambda, and the page is still
  // restored below.
  auto planned = [&]() -> Result<std::pair<std::string, std::size_t>> {
    auto layout = TRY(Layout::from_json(answer));
    auto sheets = TRY(plan(layout, paper));
    // A plan that works out still ends in a refusal, chosen by whether it has any sheets.
    return fail(sheets.pages.empty() ? kPagedRefused : kPdfRefused);
  }();
  // The restore's own result is dropped: the caller gets the outcome of the planning.
  if (unrolled) (void)agent_op(app, tab, "pageRestore", kRestoreLimit);
  return planned;
}

Result<Json> save_paged_pdf(shell::App& app, const std::string& tab, const Paper& paper) {
  auto [bytes, count] = TRY(paged_pdf(app, tab, paper));
  auto info = tab_info(app, tab);
  if (!info) return fail("no tab " + tab);
  auto saved = TRY(store_file(app, tab, file_name(info->title, info->url, "pdf"), bytes));
  Json out(saved.to_json());
  out["pages"] = count;
  out["paper"] = paper.name;
  return out;
}

}  // namespace kivo::browser::print
