/*
 * Translates filter text line by line into JSON rule objects, sorts them into buckets, then joins
 * the buckets in an order that gives exceptions their reach. convert reads the list twice over: a
 * first pass over the lines, sending those without a hiding marker to network_rule, and a second
 * pass over the domain-less hiding rules once the list's "#@#" lines are known. Order matters
 * because "ignore-previous-rules" undoes matching rules placed before it in the document, so a
 * bucket's position decides what it can cancel. A line that cannot be expressed adds to the
 * skipped count instead of stopping the conversion.
 */
#include "browser/blocking/convert.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "platform/text.hpp"

namespace kivo::browser::blocking {
namespace {

using json = nlohmann::json;

// Patterns longer than this are address lists, not filters.
constexpr std::size_t kMaxPattern = 2048;
constexpr std::size_t kMaxSelector = 1024;
constexpr const char* kDomainStart = "^[^:]+://+([^:/]+\\.)?";
// Matches one character, so it cannot stand for the end of an address; address_filters adds a
// second expression for that.
constexpr const char* kSeparator = "[/:?=&]";

// True also for the empty text: "||^" is in host form though it names no host.
bool host_chars(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

bool ascii(std::string_view s) {
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
  // the comparison.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What the options of one line add up to. read_option fills it and network_rule resolves it at the
// end, so the order of included and excluded types on the line makes no difference.
struct Options {
  std::set<std::string> included, excluded;
  std::optional<std::string> load;
  bool match_case = false;
  bool document = false, elemhide = false, generichide = false, popup = false;
  std::vector<std::string> if_domain, unless_domain;
};

// Reads one option; false refuses the whole line.
bool read_option(std::string piece, Options& o) {
  bool negated = false;
  if (piece.starts_with("~")) {
    negated = true;
    piece.erase(0, 1);
    if (piece.empty()) return false;
  }
  auto name = text::ascii_lower(piece);
  for (const char* key : {"domain=", "from="}) {
    if (name.starts_with(key)) {
      auto [in, out] = split_domains(std::string_view(piece).substr(std::string_view(key).size()));
      // A domain option that yields no usable domain refuses the line; going on would drop the
      // limit and apply the filter on pages it was not meant for.
      if (in.empty() && out.empty()) return false;
      o.if_domain = std::move(in);
      o.unless_domain = std::move(out);
      return true;
    }
  }
  // Returns true so that each type name below can record itself and accept the option in one
  // statement.
  auto type = [&](const char* t) {
    (negated ? o.excluded : o.included).insert(t);
    return true;
  };
  if (name == "script") return type("script");
  if (name == "image") return type("image");
  if (name == "stylesheet" || name == "css") return type("style-sheet");
  if (name == "font") return type("font");
  if (name == "media") return type("media");
  if (name == "subdocument" || name == "frame") return type("document");
  // These names share one resource type, so "$ping,websocket" leaves a single "raw" in the set.
  if (name == "xmlhttprequest" || name == "xhr" || name == "websocket" || name == "ping" || name == "beacon" ||
      name == "object" || name == "other")
    return type("raw");
  if (name == "third-party" || name == "3p") {
    // A negated party option is the opposite party, and the last one on the line wins.
    o.load = negated ? "first-party" : "third-party";
    return true;
  }
  if (name == "first-party" || name == "1p") {
    o.load = negated ? "third-party" : "first-party";
    return true;
  }
  if (name == "match-case") {
    o.match_case = !negated;
    return true;
  }
  // Accepted without being recorded: the filter converts as if the option were not there.
  if (name == "important" || name == "all") return true;
  bool* flag = nullptr;
  if (name == "document" || name == "doc") flag = &o.document;
  else if (name == "elemhide" || name == "ehide") flag = &o.elemhide;
  else if (name == "generichide" || name == "ghide") flag = &o.generichide;
  else if (name == "popup") flag = &o.popup;
  // An unknown option may narrow the filter, so the line is refused rather than converted too
  // broadly. The page flags and popup have no negated form here.
  if (!flag || negated) return false;
  *flag = true;
  return true;
}

// The address expressions of a pattern, or none when the rule format cannot carry it.
std::optional<std::vector<std::string>> address_filters(std::string p) {
  if (p.empty() || p == "*") return std::vector<std::string>{".*"};
  // A pattern between slashes is a regular expression in filter syntax and is not translated.
  if (p.size() >= 2 && p.front() == '/' && p.back() == '/') return std::nullopt;
  if (!ascii(p) || p.size() > kMaxPattern) return std::nullopt;
  std::string expr;
  bool anchored = false;
  // The double bar has to be tested first, since it also starts with a single one.
  if (p.starts_with("||")) {
    expr = kDomainStart;
    p.erase(0, 2);
    anchored = true;
  } else if (p.starts_with("|")) {
    expr = "^";
    p.erase(0, 1);
  }
  bool end_anchor = false;
  if (p.ends_with("|")) {
    p.pop_back();
    end_anchor = true;
  }
  while (!p.empty() && p.back() == '*') p.pop_back();
  std::string separator = kSeparator;
  bool trailing_sep = false;
  if (!p.empty()) {
    auto bare = p;
    while (!bare.empty() && bare.back() == '^') bare.pop_back();
    // A bare host followed by "^" needs one expression, because in a web address the host is
    // followed by "/" or ":". "||ads.com^" becomes the domain start, then "ads\.com[/:]". The "^"
    // stays in the pattern here and the loop below writes it with the narrower class.
    if (anchored && p.back() == '^' && host_chars(bare)) {
      separator = "[/:]";
    } else if (p.back() == '^') {
      p.pop_back();
      trailing_sep = true;
    }
  }
  // Copies the pattern into the expression, escaping what a regular expression would treat as
  // special: "/ad*.js?x" becomes "/ad.*\.js\?x".
  for (char c : p) {
    auto u = static_cast<unsigned char>(c);
    if (c == '*') expr += ".*";
    else if (c == '^') expr += separator;
    else if (std::string_view("$()+.?[\\]|").find(c) != std::string_view::npos) {
      expr += '\\';
      expr += c;
    } else if (c == '{' || c == '}' || u < 0x20 || u == 0x7f) {
      return std::nullopt;
    } else {
      expr += c;
    }
  }
  // Reached when the pattern held nothing but wildcards, as with "**".
  if (expr.empty()) return std::vector<std::string>{".*"};
  // The rule format's expressions have no alternation, so "a separator or the end" takes two:
  // "/track^" gives "/track[/:?=&]" and "/track$". The caller makes a rule of each.
  if (trailing_sep) return std::vector<std::string>{expr + kSeparator, expr + "$"};
  return std::vector<std::string>{end_anchor ? expr + "$" : expr};
}

// The rule applies on every page until the caller adds "if-domain" or "unless-domain" to its
// trigger.
json hiding_rule(const std::string& selector) {
  return json{{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "css-display-none"}, {"selector", selector}}}};
}

// Looks for filter-syntax extensions that a plain CSS selector cannot express. The search is by
// substring, so a mark inside a quoted attribute value refuses the selector too.
bool procedural(std::string_view selector) {
  static constexpr const char* marks[] = {
      ":-abp-",       ":has-text(",    ":contains(",     ":matches-css",  ":xpath(",          ":upward(",
      ":remove(",     ":style(",       ":min-text-length(", ":watch-attr(", ":nth-ancestor(", ":matches-path(",
      ":others(",     ":if(",          ":if-not(",       ":matches-attr(", ":matches-prop(",  ":-ext-",
      ":matches-media(", ":remove-attr(", ":remove-class("};
  for (const char* m : marks)
    if (selector.find(m) != std::string_view::npos) return true;
  return false;
}

// Tells a hiding line from an address containing "#": "||a.com/page#x" fails on "|" and "/". Empty
// text passes, which lets "##.ad" through as a rule without domains.
bool domain_prefix_chars(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("*,-._~").find(c) != std::string_view::npos;
  });
}

}  // namespace

// Accepts both separators, "|" from the domain option and "," from hiding lines. The leading "*"
// makes an entry cover the domain and its subdomains. "Example.com,~*.shop.example.com,foo.*"
// gives ("*example.com") and ("*shop.example.com"); "foo.*" is dropped because a wildcard is left
// in it.
std::pair<std::vector<std::string>, std::vector<std::string>> split_domains(std::string_view text_in) {
  std::vector<std::string> in, out;
  std::size_t start = 0;
  while (start <= text_in.size()) {
    auto end = text_in.find_first_of("|,", start);
    if (end == std::string_view::npos) end = text_in.size();
    std::string piece(text::trim(text_in.substr(start, end - start)));
    start = end + 1;
    if (piece.empty()) continue;
    bool excluded = false;
    if (piece.front() == '~') {
      excluded = true;
      piece.erase(0, 1);
    }
    while (piece.starts_with("*.")) piece.erase(0, 2);
    if (piece.empty()) continue;
    piece = text::ascii_lower(piece);
    if (piece.find('*') != std::string::npos || piece.find('/') != std::string::npos || !ascii(piece)) continue;
    (excluded ? out : in).push_back("*" + piece);
  }
  return {in, out};
}

// Every refusal comes before the first push, which is what keeps the buckets untouched on false.
// Keep new checks above the pushes.
bool network_rule(std::string_view line, Buckets& b) {
  std::string rest(line);
  bool exception = false;
  if (rest.size() >= 2 && rest.starts_with("@@")) {
    exception = true;
    rest.erase(0, 2);
  }
  std::string pattern = rest, options;
  // The last "$" starts the options unless a "/" follows it, so the "$" in "/ads$/" stays part of
  // the pattern. A "$" at the very end stays there too.
  if (auto dollar = rest.rfind('$'); dollar != std::string::npos && dollar + 1 < rest.size() &&
                                     rest.find('/', dollar + 1) == std::string::npos) {
    pattern = rest.substr(0, dollar);
    options = rest.substr(dollar + 1);
  }
  Options o;
  std::size_t start = 0;
  while (!options.empty() && start <= options.size()) {
    auto end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    std::string piece(text::trim(std::string_view(options).substr(start, end - start)));
    start = end + 1;
    if (piece.empty()) continue;
    if (!read_option(piece, o)) return false;
  }
  // Set only when the pattern is a host alone: "||Example.com^" gives "example.com", while a path
  // inside leaves it empty. It serves the page exceptions below.
  std::optional<std::string> host;
  if (pattern.starts_with("||")) {
    auto h = pattern.substr(2);
    if (h.ends_with("^")) h.pop_back();
    while (!h.empty() && h.back() == '/') h.pop_back();
    if (!h.empty() && host_chars(h)) host = text::ascii_lower(h);
  }
  bool page_flag = o.document || o.elemhide || o.generichide;
  if (page_flag && !exception) {
    // Without "@@", the hiding flags alone have nothing to switch off; "document" becomes an
    // ordinary resource type to block.
    if (!o.document) return false;
    o.included.insert("document");
  } else if (page_flag) {
    // A page exception is tied to the page's domain, not to the address loaded:
    // "@@||example.com^$elemhide" ignores earlier rules for any address on "*example.com".
    auto domains = o.if_domain;
    if (host) domains.push_back("*" + *host);
    // With no domain the rule would cancel the rules before it on every page.
    if (domains.empty()) return false;
    // The three kinds build the same rule; the bucket alone decides how much it undoes. With
    // several flags, document wins over elemhide, and elemhide over generichide.
    json rule = {{"trigger", {{"url-filter", ".*"}, {"if-domain", domains}}}, {"action", {{"type", "ignore-previous-rules"}}}};
    (o.document ? b.document_exceptions : o.elemhide ? b.elemhide_exceptions : b.generichide_exceptions).push_back(rule);
    return true;
  }
  if (o.popup) o.included.insert("popup");
  std::vector<std::string> types;
  if (!o.included.empty()) {
    for (const auto& t : o.included)
      if (!o.excluded.count(t)) types.push_back(t);
    // An empty list would read further down as "no limit on type", so a filter whose types cancel
    // out, like "$image,~image", is refused.
    if (types.empty()) return false;
  } else if (!o.excluded.empty()) {
    // Exclusions alone mean the rest of the known types: "$~script" leaves seven of the eight.
    for (const char* t : kAllTypes)
      if (!o.excluded.count(t)) types.emplace_back(t);
    if (types.empty()) return false;
  }
  auto filters = address_filters(pattern);
  if (!filters) return false;
  // Refuses a block that would match every address with no limit on type, page or party. Excluded
  // domains do not count as a limit, so "*$domain=~a.com" is refused as well.
  if (!exception && types.empty() && o.if_domain.empty() && !o.load &&
      std::find(filters->begin(), filters->end(), ".*") != filters->end())
    return false;
  for (const auto& f : *filters) {
    json trigger = {{"url-filter", f}};
    if (o.match_case) trigger["url-filter-is-case-sensitive"] = true;
    if (!types.empty()) trigger["resource-type"] = types;
    if (o.load) trigger["load-type"] = json::array({*o.load});
    // A trigger takes one of these two keys, not both; included domains take precedence and the
    // excluded ones are then left out.
    if (!o.if_domain.empty()) trigger["if-domain"] = o.if_domain;
    else if (!o.unless_domain.empty()) trigger["unless-domain"] = o.unless_domain;
    json rule = {{"trigger", trigger}, {"action", {{"type", exception ? "ignore-previous-rules" : "block"}}}};
    (exception ? b.exceptions : b.blocks).push_back(std::move(rule));
  }
  return true;
}

Converted convert(std::string_view list) {
  Buckets b;
  // Selectors from "#@#" lines, without and with domains. They are collected first because an
  // exception may come later in the list than the rule it concerns.
  std::set<std::string> excepted_everywhere;
  std::map<std::string, std::vector<std::string>> excepted_on;
  Converted out;
  std::size_t start = 0;
  while (start < list.size()) {
    auto end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    // The carriage return is among the trimmed characters, so lists with Windows line ends read
    // the same.
    auto line = text::trim(list.substr(start, end - start), " \t\r\n\f\v");
    start = end + 1;
    // Comments and the "[Adblock Plus ...]" header are not filters and do not count as skipped.
    if (line.empty() || line.front() == '!' || line.front() == '[') continue;
    auto hash = line.find('#');
    std::string_view marker;
    if (hash != std::string_view::npos && domain_prefix_chars(line.substr(0, hash))) {
      auto tail = line.substr(hash);
      for (std::string_view m : {"#@?#", "#@$#", "#?#", "#$#", "#%#", "#@#", "##"})
        if (tail.starts_with(m)) {
          marker = m;
          break;
        }
    }
    if (marker.empty()) {
      if (!network_rule(line, b)) out.skipped++;
      continue;
    }
    // The other markers are recognised so that their lines are skipped here instead of being read
    // as address patterns.
    if (marker != "##" && marker != "#@#") {
      out.skipped++;
      continue;
    }
    auto [in, excluded] = split_domains(line.substr(0, hash));
    std::string selector(text::trim(line.substr(hash + marker.size())));
    if (marker == "#@#") {
      if (!in.empty()) {
        auto& list_on = excepted_on[selector];
        list_on.insert(list_on.end(), in.begin(), in.end());
      } else {
        excepted_everywhere.insert(selector);
      }
      continue;
    }
    if (selector.empty() || selector.size() > kMaxSelector || selector.starts_with("+js(") || selector.starts_with("^") ||
        selector.find_first_of("{}") != std::string::npos || procedural(selector)) {
      out.skipped++;
      continue;
    }
    // A rule without included domains waits for the second pass; one with them is finished now.
    if (in.empty()) {
      b.generic_hiding.emplace_back(selector, excluded);
    } else {
      auto rule = hiding_rule(selector);
      rule["trigger"]["if-domain"] = in;
      b.domain_hiding.push_back(std::move(rule));
    }
  }
  std::vector<json> generic;
  // "##.ad" together with "shop.com#@#.ad" ends as one rule with "unless-domain" set to
  // "*shop.com". A selector excepted everywhere is dropped without counting as skipped.
  for (auto& [selector, excluded] : b.generic_hiding) {
    if (excepted_everywhere.count(selector)) continue;
    if (auto it = excepted_on.find(selector); it != excepted_on.end())
      excluded.insert(excluded.end(), it->second.begin(), it->second.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(excluded.begin(), excluded.end());
    excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
    auto rule = hiding_rule(selector);
    if (!excluded.empty()) rule["trigger"]["unless-domain"] = excluded;
    generic.push_back(std::move(rule));
  }
  // Network rules and exceptions claim their places first and hiding rules share the rest. With
  // 100,000 of them, 40,000 places remain; 35,000 domain hiding rules then leave 5,000 for generic
  // ones.
  std::size_t fixed = b.generichide_exceptions.size() + b.elemhide_exceptions.size() + b.blocks.size() +
                      b.exceptions.size() + b.document_exceptions.size();
  // The sizes are unsigned, so subtracting past zero would wrap to a huge room.
  std::size_t room = fixed > kMaxRules ? 0 : kMaxRules - fixed;
  // Cuts from the end of the bucket and counts what it cuts. Afterwards the size is at most n, so
  // the subtraction from room below cannot wrap.
  auto keep = [&](std::vector<json>& v, std::size_t n) {
    if (v.size() > n) {
      out.skipped += v.size() - n;
      v.resize(n);
    }
  };
  keep(b.domain_hiding, room);
  room -= b.domain_hiding.size();
  keep(generic, room);
  json doc = json::array();
  // Generichide exceptions sit between the two hiding buckets so that they undo generic rules and
  // leave domain ones standing; elemhide exceptions follow both.
  for (auto* part : {&generic, &b.generichide_exceptions, &b.domain_hiding, &b.elemhide_exceptions})
    for (auto& r : *part) doc.push_back(std::move(r));
  std::size_t so_far = doc.size();
  std::size_t tail = b.exceptions.size() + b.document_exceptions.size();
  // Exceptions are kept whole and blocks give way, since a lost exception would break pages. With
  // 1,000 rules so far, 2,000 in the tail and 150,000 blocks, the blocks are cut to 137,000.
  if (so_far + b.blocks.size() + tail > kMaxRules) keep(b.blocks, so_far + tail >= kMaxRules ? 0 : kMaxRules - so_far - tail);
  // Exceptions must follow the blocks they undo; document exceptions come last so that they reach
  // everything before them.
  for (auto* part : {&b.blocks, &b.exceptions, &b.document_exceptions})
    for (auto& r : *part) doc.push_back(std::move(r));
  out.rules = doc.size();
  // dump throws on text that is not valid UTF-8, and selectors are taken from the list without
  // such a check. The document then becomes an empty array.
  try {
    out.json = doc.dump();
  } catch (const json::exception&) {
    out.json = "[]";
  }
  return out;
}

// The adjacent literals join into one text, so each entry needs its own "\n" or two filters would
// run together. "||facebook.com/tr^" has a path and becomes two rules; the plain hosts become one
// each.
const char* const kBuiltInList =
    "! kivo built-in tracker and ad list.\n"
    "! Blocks only third-party loads of well-known ad and tracking services, so blocking works from\n"
    "! the first launch and offline. EasyList and EasyPrivacy (fetched and updated by kivo)\n"
    "! cover the rest once they are downloaded.\n"
    "! Adblock Plus syntax, converted by the same code as the maintained lists.\n"
    "||doubleclick.net^$third-party\n"
    "||googlesyndication.com^$third-party\n"
    "||googleadservices.com^$third-party\n"
    "||google-analytics.com^$third-party\n"
    "||googletagmanager.com^$third-party\n"
    "||googletagservices.com^$third-party\n"
    "||adservice.google.com^$third-party\n"
    "||facebook.com/tr^$third-party\n"
    "||connect.facebook.net^$third-party\n"
    "||ads-twitter.com^$third-party\n"
    "||analytics.twitter.com^$third-party\n"
    "||ads.linkedin.com^$third-party\n"
    "||px.ads.linkedin.com^$third-party\n"
    "||bat.bing.com^$third-party\n"
    "||clarity.ms^$third-party\n"
    "||scorecardresearch.com^$third-party\n"
    "||quantserve.com^$third-party\n"
    "||hotjar.com^$third-party\n"
    "||mouseflow.com^$third-party\n"
    "||fullstory.com^$third-party\n"
    "||segment.io^$third-party\n"
    "||cdn.segment.com^$third-party\n"
    "||mixpanel.com^$third-party\n"
    "||amplitude.com^$third-party\n"
    "||heapanalytics.com^$third-party\n"
    "||newrelic.com^$third-party\n"
    "||nr-data.net^$third-party\n"
    "||criteo.com^$third-party\n"
    "||criteo.net^$third-party\n"
    "||taboola.com^$third-party\n"
    "||outbrain.com^$third-party\n"
    "||adnxs.com^$third-party\n"
    "||rubiconproject.com^$third-party\n"
    "||pubmatic.com^$third-party\n"
    "||openx.net^$third-party\n"
    "||casalemedia.com^$third-party\n"
    "||adsrvr.org^$third-party\n"
    "||moatads.com^$third-party\n"
    "||amazon-adsystem.com^$third-party\n"
    "||advertising.com^$third-party\n"
    "||yieldmo.com^$third-party\n"
    "||smartadserver.com^$third-party\n"
    "||adform.net^$third-party\n"
    "||bidswitch.net^$third-party\n"
    "||mathtag.com^$third-party\n"
    "||demdex.net^$third-party\n"
    "||omtrdc.net^$third-party\n"
    "||everesttech.net^$third-party\n"
    "||krxd.net^$third-party\n"
    "||bluekai.com^$third-party\n"
    "||exelator.com^$third-party\n"
    "||crwdcntrl.net^$third-party\n"
    "||chartbeat.com^$third-party\n"
    "||chartbeat.net^$third-party\n"
    "||optimizely.com^$third-party\n"
    "||adsafeprotected.com^$third-party\n"
    "||doubleverify.com^$third-party\n"
    "||sharethrough.com^$third-party\n"
    "||teads.tv^$third-party\n"
    "||mc.yandex.com^$third-party\n";

const Converted& seed() {
  // Converted on the first call; the language makes that initialisation thread-safe, and later
  // calls return the same object.
  static const Converted c = convert(kBuiltInList);
  return c;
}

}  // namespace kivo::browser::blocking
