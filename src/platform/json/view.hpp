#pragma once
// A JSON text read once into a flat table of its values, for answers that are read a few
// members at a time and then dropped (a code host's pages of files and comments). No value
// is built: each entry points into the kept text, strings are unescaped only when asked
// for, and a page of a hundred records costs one table rather than a tree of maps and
// strings. The grammar is RFC 8259's, as strict as the JSON library's own reader.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::json {

// The table a Doc reads its text into; Values point at it, so they outlive a move of the Doc.
struct DocBody;
struct DocNode;

// One value of a Doc, or nothing (a member that is not there): every reader answers
// "absent" for nothing, so chains of lookups need no checks in between.
class Value {
 public:
  enum class Kind : std::uint8_t { None, Null, False, True, Number, String, Array, Object };

  Value() = default;

  Kind kind() const;
  bool exists() const { return doc_ != nullptr; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::True || kind() == Kind::False; }
  bool is_true() const { return kind() == Kind::True; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  // Absent or null.
  bool is_none_or_null() const { return !exists() || is_null(); }

  // The member called `name` of an object (the last one when written twice, as the JSON
  // library keeps it), else nothing.
  Value operator[](std::string_view name) const;
  // The element at `index` of an array, else nothing.
  Value at(std::size_t index) const;
  // Elements of an array, members of an object; 0 for anything else.
  std::size_t size() const;
  // The value at an RFC 6901 pointer, else nothing.
  Value pointer(std::string_view pointer) const;

  // The string, unescaped; nothing for any other kind.
  std::optional<std::string> string() const;
  // The string compared without unescaping it first.
  bool string_is(std::string_view text) const;
  // The string's text as written when it holds no escape, which is then its value; nothing
  // for a string with escapes (read those with `string`) and for any other kind.
  std::optional<std::string_view> plain_string() const;
  // A whole number from 0 to 2^64 - 1 written without fraction or exponent ("-0" too);
  // nothing for anything else.
  std::optional<std::uint64_t> count() const;
  // The value's own text, as written in the document.
  std::string_view raw() const;
  // The value built as the JSON library's value.
  nlohmann::json to_json() const;

  // Elements of an array in order (nothing for other kinds).
  class Iter {
   public:
    Value operator*() const { return Value(doc_, index_); }
    Iter& operator++();
    bool operator!=(const Iter& o) const { return index_ != o.index_; }

   private:
    friend class Value;
    Iter(const DocBody* doc, std::uint32_t index) : doc_(doc), index_(index) {}
    const DocBody* doc_;
    std::uint32_t index_;
  };
  struct Range {
    Iter b, e;
    Iter begin() const { return b; }
    Iter end() const { return e; }
  };
  Range elements() const;

  // Members of an object in order, each as its unescaped name and value.
  std::vector<std::pair<std::string, Value>> members() const;

  // The members called `names[i]` into `out[i]`, in one pass over the object's members (the
  // last one when written twice, as `operator[]` finds it; nothing for a name that is not
  // there, or for every name when this is no object). For readers that take a dozen members
  // of each of a hundred records, where a lookup per member would walk each record a dozen
  // times. `names` hold each name once; `out` has room for all of them.
  void pick(std::span<const std::string_view> names, std::span<Value> out) const;

 private:
  friend class Doc;
  Value(const DocBody* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  static void pick_escaped(const DocBody* doc, const DocNode& name, std::span<const std::string_view> names,
                           std::span<Value> out, std::uint32_t value);
  const DocBody* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

struct DocNode {
  // Left unset: the reader takes room for entries ahead and writes each one before it is read.
  DocNode() {}
  DocNode(std::uint32_t start, std::uint32_t len, std::uint32_t end, std::uint32_t count, Value::Kind kind, bool escaped)
      : start(start), len(len), end(end), count(count), kind(kind), escaped(escaped) {}
  std::uint32_t start;  // first byte of the value (for a string, the byte after its quote)
  std::uint32_t len;    // bytes of the value (for a string, without its quotes)
  std::uint32_t end;    // index of the entry after this value and everything inside it
  std::uint32_t count;  // elements or members of a container
  Value::Kind kind;
  bool escaped;  // a string holding backslash escapes
};

struct DocBody {
  std::string text;
  std::vector<DocNode> nodes;  // in document order; an object's are name, value, name, value…
};

// Frees a table, keeping the room of its entries (up to a bound) for the next document read
// on the same thread: a code host's pages are read one after another, and each table would
// otherwise be fresh memory the system has to map in again.
struct DocBodyDrop {
  void operator()(DocBody* body) const;
};

// A read document. It owns its text; its values stay valid while it lives, moved or not.
class Doc {
 public:
  // Reads one complete JSON text (white space around it allowed), nested at most
  // `kMaxDepth` deep. A failure is the JSON library's own description of the fault, as
  // `error_text_without_excerpt` gives it (the text may hold secrets: it is never quoted).
  static Result<Doc> parse(std::string text);
  Value root() const { return Value(body_.get(), 0); }

 private:
  explicit Doc(std::unique_ptr<DocBody, DocBodyDrop> body) : body_(std::move(body)) {}
  std::unique_ptr<DocBody, DocBodyDrop> body_;
};

}  // namespace kivo::json
