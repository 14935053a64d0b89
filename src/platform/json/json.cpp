/*
 * Supports reading and writing JSON around the library: it shortens exception messages, measures
 * how deep raw text nests, and writes strings and whole values. The functions keep no state
 * between calls. Bounded writing runs the library's serializer into an output that throws once a
 * limit would be passed, and the throw becomes a failed result before it leaves this code.
 * Serializer failures take the same route, worded by the message helper.
 */
#include "platform/json/json.hpp"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/json/scan.hpp"

namespace kivo::json {

std::string error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    // "[json.exception.type_error.316] invalid UTF-8" becomes "invalid UTF-8"; a text without the
    // closing "] " is kept whole.
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

std::string error_text_without_excerpt(const std::exception& e) {
  std::string text = error_text(e);
  if (auto quoted = text.find("; last read: "); quoted != std::string::npos) text.resize(quoted);
  return text;
}

// Counts brackets outside strings without parsing or matching their kinds, so it also accepts
// malformed text. It stops at the first level past `stop_at`: "[[[1]]]" with a limit of 1 answers
// 2, which means "deeper than 1", not the full depth.
std::size_t nesting_depth(std::string_view text, std::size_t stop_at) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character never ends the string
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > stop_at) return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth zero is ignored, since the unsigned count would wrap.
      --depth;
    }
  }
  return deepest;
}

namespace {

// Thrown by the bounded writer once the output passes its limit; caught right below.
struct TooLarge {};

class BoundedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  BoundedOutput(std::string& out, std::size_t max) : out_(out), max_(max) {}
  void write_character(char c) override {
    if (out_.size() + 1 > max_) throw TooLarge{};
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t length) override {
    // Both writers check before appending, so the size never exceeds `max_` and this subtraction
    // cannot wrap.
    if (length > max_ - out_.size()) throw TooLarge{};
    out_.append(s, length);
  }

 private:
  std::string& out_;
  std::size_t max_;
};

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Marks where this string starts, so the non-ASCII path can drop its partial output and keep
  // what the caller had already written.
  std::size_t mark = out.size();
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    i += plain_run(text.data() + i, text.size() - i);
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Anything beyond ASCII goes through the library's writer, which checks the UTF-8
      // and replaces what is not, so both ways of writing agree byte for byte.
      out.resize(mark);
      out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    // Copies the pending plain bytes in one go before the escape. For a"b, "a" is copied here,
    // `run` moves to 2, and "b" is copied after the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

namespace {

template <class J>
Result<std::string> dump_bounded_as(const J& value, int indent, std::size_t max_bytes, std::string_view what) {
  std::string out;
  try {
    auto adapter = std::make_shared<BoundedOutput>(out, max_bytes);
    nlohmann::detail::serializer<J> writer(adapter, ' ');
    if (indent >= 0) writer.dump(value, true, false, static_cast<unsigned int>(indent));
    else writer.dump(value, false, false, 0);
  } catch (const TooLarge&) {
    return fail(fmt::format("{} would be larger than {} bytes when written", what, max_bytes));
  } catch (const std::exception& e) {
    // The serializer is strict by default, so invalid UTF-8 fails here instead of being replaced
    // as in `append_string`.
    return fail(error_text(e));
  }
  return out;
}

}  // namespace

Result<std::string> dump_bounded(const nlohmann::json& value, int indent, std::size_t max_bytes,
                                 std::string_view what) {
  return dump_bounded_as(value, indent, max_bytes, what);
}

Result<std::string> dump_bounded(const nlohmann::ordered_json& value, int indent, std::size_t max_bytes,
                                 std::string_view what) {
  return dump_bounded_as(value, indent, max_bytes, what);
}

}  // namespace kivo::json
