#include "platform/json/strict.hpp"

#include <fmt/format.h>

namespace kivo::json {
namespace {

using njson = nlohmann::json;

// Builds the value the way the library's own reader does, keeping track of the path so a
// repeated key can be reported with the object that holds it.
class Builder {
 public:
  // Requests nest a few levels; room for them up front spares growing the stack per line.
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) { stack_.reserve(kUsualDepth); }

  bool null() { return put(njson(nullptr)); }
  bool boolean(bool v) { return put(njson(v)); }
  bool number_integer(njson::number_integer_t v) { return put(njson(v)); }
  bool number_unsigned(njson::number_unsigned_t v) { return put(njson(v)); }
  bool number_float(njson::number_float_t v, const std::string&) { return put(njson(v)); }
  bool string(njson::string_t& v) { return put(njson(std::move(v))); }
  bool binary(njson::binary_t& v) { return put(njson(std::move(v))); }

  bool start_object(std::size_t) { return open(njson::object()); }
  bool start_array(std::size_t) { return open(njson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(njson::string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  StrictJson take() { return std::move(out_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    njson* value;
    std::string key;  // the pending key of an object
  };

  njson::json_pointer pointer() const {
    njson::json_pointer p;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      if (f.value->is_object())
        p /= f.key;
      else
        p /= f.value->size() - 1;
    }
    return p;
  }

  njson* place(njson v) {
    if (stack_.empty()) {
      out_.value = std::move(v);
      return &out_.value;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    // One look-up both places the value and finds a key given before; the later value wins.
    // The key stays with the frame: a repeat further down names its path through it.
    auto& object = top.value->get_ref<njson::object_t&>();
    auto [it, added] = object.try_emplace(top.key);
    if (!added && out_.duplicates.size() < kMaxDuplicatesKept) out_.duplicates.push_back({pointer(), it->first});
    it->second = std::move(v);
    return &it->second;
  }

  bool put(njson v) {
    place(std::move(v));
    return true;
  }

  bool open(njson v) {
    if (stack_.size() >= max_depth_) {
      error_ = fmt::format("nesting deeper than {} levels", max_depth_);
      return false;
    }
    stack_.push_back({place(std::move(v)), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  static constexpr std::size_t kUsualDepth = 8;

  std::size_t max_depth_;
  std::vector<Frame> stack_;
  StrictJson out_;
  std::string error_;
};

}  // namespace

Result<StrictJson> parse_strict(std::string_view text, std::size_t max_depth) {
  Builder builder(max_depth);
  bool ok = false;
  try {
    ok = njson::sax_parse(text.begin(), text.end(), &builder, njson::input_format_t::json, true);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

const DuplicateKey* duplicate_in(const StrictJson& parsed, const nlohmann::json::json_pointer& object) {
  for (const auto& d : parsed.duplicates)
    if (d.object == object) return &d;
  return nullptr;
}

}  // namespace kivo::json
