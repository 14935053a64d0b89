// Bookmark HTML files (the DL/H3/A format every browser exports): a forgiving scanner that
// looks only at list, heading and anchor tags, and the writer of the same format.
#include <fmt/format.h>

#include "browser/model/bookmarks.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser::bookmarks {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Digits only, one leading "+" allowed; none when empty or past 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Tests for overflow before multiplying, since an unsigned product would wrap unnoticed. In
    // base 10 the last accepted value ends in 5: with v at 1844674407370955161 a digit 5 still
    // fits, while a digit 6 lowers the bound to 1844674407370955160 and the text is refused.
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

// Decodes in one pass and does not look again at what it has written, so "&amp;lt;" becomes "&lt;"
// and not "<". Anything that is not a known entity stays as it was typed.
std::string decode_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    auto semi = s.find(';', i + 1);
    // A name may have at most nine characters, which fits the longest plain code point,
    // "&#x10FFFF;". The limit keeps a bare "&" in an address from pairing with a semicolon far
    // behind it.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i++];
      continue;
    }
    auto name = s.substr(i + 1, semi - i - 1);
    std::optional<std::string> repl;
    if (name == "lt") repl = "<";
    else if (name == "gt") repl = ">";
    else if (name == "amp") repl = "&";
    else if (name == "quot") repl = "\"";
    else if (name == "apos" || name == "#39") repl = "'";
    else if (name == "nbsp") repl = " ";
    else if (name.size() > 1 && name[0] == '#') {
      std::optional<std::uint64_t> code;
      if (name[1] == 'x' || name[1] == 'X') code = parse_unsigned(name.substr(2), 16);
      else code = parse_unsigned(name.substr(1), 10);
      // Surrogates and values past the last code point have no UTF-8 form, so such a reference is
      // left as text.
      if (code && *code <= 0x10FFFF && !(*code >= 0xD800 && *code <= 0xDFFF)) {
        std::string c;
        utf8::append(c, static_cast<char32_t>(*code));
        repl = std::move(c);
      }
    }
    // Just the "&" is copied here; the scan goes on at the next character, so an entity that
    // starts before the same semicolon is still found.
    if (!repl) {
      out += s[i++];
      continue;
    }
    out += *repl;
    i = semi + 1;
  }
  return out;
}

// Finds the name in a lowered copy but cuts the value from the original tag, which works because
// lowering ASCII keeps every byte offset. None means the attribute is absent; an empty string
// means it is there without a value.
std::optional<std::string> attr(std::string_view tag, std::string_view name) {
  auto lower = text::ascii_lower(tag);
  auto needle = text::ascii_lower(name) + "=";
  std::size_t from = 0;
  while (true) {
    auto at = lower.find(needle, from);
    if (at == std::string::npos) return std::nullopt;
    // The name has to start the text or follow white space; otherwise "data-href=" would answer a
    // search for "href".
    if (at == 0 || ascii_space(lower[at - 1])) {
      auto start = at + needle.size();
      if (start >= tag.size()) return std::string();
      char q = tag[start];
      std::string_view value;
      if (q == '"' || q == '\'') {
        // Without a closing quote the value runs to the end of the tag.
        auto end = tag.find(q, start + 1);
        value = tag.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
      } else {
        std::size_t i = start, end = tag.size();
        while (i < tag.size()) {
          auto j = i;
          auto c = text::next_char(tag, j);
          if (c == '>' || text::is_unicode_space(c)) {
            end = i;
            break;
          }
          i = j;
        }
        value = tag.substr(start, end - start);
      }
      return decode_entities(value);
    }
    from = at + 1;
  }
}

// Walks the tags once with a stack of open folders. An H3 is remembered until the next DL, which
// opens a folder under that title; the matching /DL moves the finished folder into its parent.
// Links go into whichever folder is on top of the stack.
Result<Imported> parse_html(std::string_view text) {
  auto lower = text::ascii_lower(text);
  if (lower.find("<dl") == std::string::npos ||
      (lower.find("<a ") == std::string::npos && lower.find("<h3") == std::string::npos))
    return fail("not a bookmarks HTML file (export one from a browser: Bookmarks \xE2\x80\xBA Export)");
  struct Level {
    std::string name;
    bool toolbar = false;
    std::vector<Node> nodes;
  };
  // The first entry collects the top-level nodes and stays until the end; close_top needs a second
  // entry to have a parent to add to, so its callers check for a size above 1.
  std::vector<Level> stack(1);
  // Set by the first toolbar folder that closes, even an empty one. A later folder with the flag
  // becomes an ordinary folder.
  std::optional<std::vector<Node>> bar;
  struct Heading {
    std::string title;
    bool toolbar = false;
  };
  std::optional<Heading> pending;
  // The outermost DL has no heading and stands for the file itself, so the first one of that kind
  // opens no folder.
  bool top_seen = false;

  auto close_top = [&] {
    Level done = std::move(stack.back());
    stack.pop_back();
    if (done.toolbar && !bar) bar = std::move(done.nodes);
    else stack.back().nodes.push_back(Node::make_folder(std::move(done.name), std::move(done.nodes), 0));
  };
  // Sets resume to the closing tag, which the main loop then skips as unknown. When no closing tag
  // follows, the title is empty and the scan resumes right behind the opening tag, so the links
  // after it are not lost.
  auto inner_text = [&](std::size_t from, std::string_view closing, std::size_t& resume) {
    auto end = lower.find(closing, from);
    if (end == std::string::npos) {
      resume = from;
      return std::string();
    }
    resume = end;
    return decode_entities(text::trim_unicode(text.substr(from, end - from)));
  };

  std::size_t pos = 0;
  while (true) {
    auto lt = lower.find('<', pos);
    if (lt == std::string::npos) break;
    auto gt = lower.find('>', lt + 1);
    if (gt == std::string::npos) break;
    auto tag = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    if (tag.empty()) continue;
    std::size_t name_end = tag.size();
    for (std::size_t i = 0; i < tag.size();) {
      auto j = i;
      if (text::is_unicode_space(text::next_char(tag, j))) {
        name_end = i;
        break;
      }
      i = j;
    }
    auto tag_name = text::ascii_lower(tag.substr(0, name_end));
    if (tag_name == "h3") {
      std::size_t resume = pos;
      auto title = inner_text(pos, "</h3", resume);
      auto flag = attr(tag, "PERSONAL_TOOLBAR_FOLDER");
      pending = Heading{std::move(title), flag && text::ascii_lower(*flag) == "true"};
      pos = resume;
    } else if (tag_name == "dl") {
      if (!pending && !top_seen) {
        top_seen = true;
        continue;
      }
      // The stack also holds the top-level entry, so 64 nested folders are accepted and the 65th
      // fails.
      if (stack.size() > 64) return fail("the bookmarks file nests too deep");
      if (pending) {
        stack.push_back(Level{std::move(pending->title), pending->toolbar, {}});
        pending.reset();
      } else {
        stack.push_back(Level{"Folder", false, {}});
      }
    } else if (tag_name == "/dl") {
      // A surplus closing tag is ignored, as the top-level entry must stay.
      if (stack.size() > 1) close_top();
    } else if (tag_name == "a") {
      std::size_t resume = pos;
      auto title = inner_text(pos, "</a", resume);
      pos = resume;
      auto href = attr(tag, "HREF");
      if (!href) continue;
      std::uint64_t added = 0;
      // The file counts seconds and the tree milliseconds: 1700000000 becomes 1700000000000. A
      // value too large to multiply is capped at the maximum, and a missing or unreadable date
      // stays 0.
      if (auto date = attr(tag, "ADD_DATE"))
        if (auto secs = parse_unsigned(*date, 10))
          added = *secs > UINT64_MAX / 1000 ? UINT64_MAX : *secs * 1000;
      stack.back().nodes.push_back(Node::link(std::move(title), std::move(*href), added));
    }
  }
  while (stack.size() > 1) close_top();
  // Folders the file left open have been closed by now, so everything read hangs below this list
  // or in bar.
  auto& top = stack.front().nodes;
  for (std::size_t i = 0; i < top.size(); ++i) {
    // Unwraps the first such folder in place, because the result already has its own list for
    // these nodes; keeping it would nest one "Other bookmarks" inside another.
    if (top[i].folder() && (top[i].title == "Other bookmarks" || top[i].title == "Other Bookmarks")) {
      // The children are taken out first, as erasing the folder destroys them.
      auto kids = std::move(*top[i].children);
      top.erase(top.begin() + static_cast<std::ptrdiff_t>(i));
      top.insert(top.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(kids.begin()),
                 std::make_move_iterator(kids.end()));
      break;
    }
  }
  Imported out;
  if (bar) out.bar = std::move(*bar);
  out.other = std::move(top);
  return out;
}

namespace {

// Writes one list level and recurses for folders, four spaces per depth. Dates drop to whole
// seconds, so 1700000000999 is written as 1700000000. A node with neither address nor children is
// left out.
void items(const std::vector<Node>& nodes, std::string& out, std::size_t depth) {
  std::string indent(4 * depth, ' ');
  for (const auto& n : nodes) {
    auto secs = n.added / 1000;
    if (n.url) {
      out += fmt::format("{}<DT><A HREF=\"{}\" ADD_DATE=\"{}\">{}</A>\n", indent, escape(*n.url), secs,
                         escape(n.title));
    } else if (n.children) {
      out += fmt::format("{}<DT><H3 ADD_DATE=\"{}\">{}</H3>\n", indent, secs, escape(n.title));
      out += indent + "<DL><p>\n";
      items(*n.children, out, depth + 1);
      out += indent + "</DL><p>\n";
    }
  }
}

}  // namespace

std::string export_html(const Tree& tree) {
  std::string out =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
      "<!-- Exported by kivo. -->\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n"
      "<H1>Bookmarks</H1>\n"
      "<DL><p>\n";
  if (const auto* bar = Tree::walk(tree.roots, "bar")) {
    // The flag on this heading is what parse_html looks for to put the folder back into the bar.
    // The nodes of "other" are written straight into the outer list, which parse_html returns as
    // the other part.
    out += "    <DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>\n    <DL><p>\n";
    // The bar's own heading sits at depth 1, so its items start at depth 2.
    if (bar->children) items(*bar->children, out, 2);
    out += "    </DL><p>\n";
  }
  if (const auto* other = Tree::walk(tree.roots, "other"); other && other->children) items(*other->children, out, 1);
  out += "</DL><p>\n";
  return out;
}

}  // namespace kivo::browser::bookmarks
