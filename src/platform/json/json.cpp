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
      --depth;
    }
  }
  return deepest;
}

Result<nlohmann::json> parse_outside(std::string_view text) {
  if (nesting_depth(text, kMaxDepth) > kMaxDepth)
    return fail(fmt::format("the text nests deeper than {} levels", kMaxDepth));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(error_text(e));
  } catch (const std::bad_alloc&) {
    return fail(std::string("the text is too large to read"));
  }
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
    if (length > max_ - out_.size()) throw TooLarge{};
    out_.append(s, length);
  }

 private:
  std::string& out_;
  std::size_t max_;
};

// Builds the value the way the library's own reader does, stopping at the first key that
// an object already holds.
class UniqueKeysBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(std::move(v)); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    auto& object = stack_.back()->get_ref<json::object_t&>();
    const bool outermost = stack_.size() == 1;
    // One look-up both makes the member's slot and finds a key given before.
    auto [it, added] = object.try_emplace(std::move(k));
    if (!added) {
      repeated_ = RepeatedKey{it->first, outermost || !root_.is_object() ? it->first : outer_key_};
      return false;
    }
    if (outermost) outer_key_ = it->first;
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json take() { return std::move(root_); }
  std::optional<RepeatedKey> repeated() { return std::move(repeated_); }

 private:
  template <typename V>
  json* place(V&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      auto& array = top.get_ref<json::array_t&>();
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    *slot_ = json(std::forward<V>(v));
    return slot_;
  }

  template <typename V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  bool open(json::value_t kind) {
    stack_.push_back(place(kind));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;   // the member whose key was read last
  std::string outer_key_;  // the member of the outermost object being read
  std::optional<RepeatedKey> repeated_;
};

}  // namespace

std::expected<nlohmann::json, UniqueKeysFailure> parse_unique_keys(std::string_view text) {
  UniqueKeysBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::unexpected(UniqueKeysFailure{builder.repeated()});
  return builder.take();
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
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

Result<std::string> dump_bounded(const nlohmann::json& value, int indent, std::size_t max_bytes,
                                 std::string_view what) {
  std::string out;
  try {
    auto adapter = std::make_shared<BoundedOutput>(out, max_bytes);
    nlohmann::detail::serializer<nlohmann::json> writer(adapter, ' ');
    if (indent >= 0) writer.dump(value, true, false, static_cast<unsigned int>(indent));
    else writer.dump(value, false, false, 0);
  } catch (const TooLarge&) {
    return fail(fmt::format("{} would be larger than {} bytes when written", what, max_bytes));
  } catch (const std::exception& e) {
    return fail(error_text(e));
  }
  return out;
}

}  // namespace kivo::json
