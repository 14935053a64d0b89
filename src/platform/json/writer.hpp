#pragma once
// Compact JSON text written straight into a string, member by member, for answers built from
// records (a page of files, a list of threads): the same bytes the JSON library's compact
// writer gives for the same value (invalid UTF-8 replaced), without building the value.
//
// A list of a few hundred records is a few thousand names and values, so each one is put with
// one copy into room taken ahead: the buffer grows by doubling and is cut to its length once,
// when the text is taken.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/json/scan.hpp"

namespace kivo::json {

// A member name written in the source as a literal that needs no escape.
struct Name {
  const char* text;
  std::size_t size;
  template <std::size_t N>
  consteval Name(const char (&literal)[N]) : text(literal), size(N - 1) {
    for (std::size_t i = 0; i + 1 < N; ++i)
      if (!plain_byte(static_cast<unsigned char>(literal[i]))) throw "a member name that needs escapes goes to key_text";
  }
};

class Writer {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The name of the next member of the object being written, written in the source: checked
  // when compiled to need no escape, and put with copies of known length, which the compiler
  // makes a few moves (a list of records is mostly names).
  [[gnu::always_inline]] void key(Name name) {
    room(name.size + 4);
    char* p = out_.data() + len_;
    if (more_) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, name.text, name.size);
    p += name.size;
    *p++ = '"';
    *p++ = ':';
    len_ = static_cast<std::size_t>(p - out_.data());
    more_ = false;
  }
  // A name made at run time, escaped as it needs.
  void key_text(std::string_view name) {
    room(name.size() + 4);
    if (more_) put_unchecked(',');
    if (plain_run(name.data(), name.size()) == name.size()) {
      put_unchecked('"');
      put_unchecked(name.data(), name.size());
      put_unchecked('"');
    } else {
      escaped(name);
    }
    put(':');
    more_ = false;
  }
  void string(std::string_view s) {
    room(s.size() + 3);
    if (more_) put_unchecked(',');
    if (plain_run(s.data(), s.size()) == s.size()) {
      put_unchecked('"');
      put_unchecked(s.data(), s.size());
      put_unchecked('"');
    } else {
      escaped(s);
    }
    more_ = true;
  }
  void number(std::uint64_t n) {
    room(22);
    if (more_) put_unchecked(',');
    auto [end, ec] = std::to_chars(out_.data() + len_, out_.data() + out_.size(), n);
    (void)ec;  // 20 digits at most, and there is room for them
    len_ = static_cast<std::size_t>(end - out_.data());
    more_ = true;
  }
  void boolean(bool b) {
    comma();
    if (b) put("true", 4);
    else put("false", 5);
    more_ = true;
  }
  void null() {
    comma();
    put("null", 4);
    more_ = true;
  }
  // A value already written as compact JSON text.
  void raw(std::string_view text) {
    comma();
    put(text.data(), text.size());
    more_ = true;
  }
  // The length of the text so far.
  std::size_t size() const { return len_; }
  // The text so far.
  std::string_view text() const { return {out_.data(), len_}; }
  // Room for `bytes` more bytes of text, taken now.
  void reserve(std::size_t bytes) { room(bytes); }
  std::string take() {
    out_.resize(len_);
    len_ = 0;
    more_ = false;
    return std::move(out_);
  }

 private:
  // Taken before every name and value: the common case is one compare, so it is put in place;
  // growing is rare and stays out of line.
  [[gnu::always_inline]] void room(std::size_t n) {
    if (out_.size() - len_ < n) [[unlikely]]
      grow(n);
  }
  // The new room is left as it is instead of being cleared first: only the first `len_` bytes
  // are ever read, and each of them is written before it is.
  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t want = std::max<std::size_t>(std::max(out_.size() * 2, len_ + n), 256);
    out_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
  }
  void put_unchecked(char c) { out_[len_++] = c; }
  void put_unchecked(const char* p, std::size_t n) {
    std::memcpy(out_.data() + len_, p, n);
    len_ += n;
  }
  void put(char c) {
    room(1);
    put_unchecked(c);
  }
  void put(const char* p, std::size_t n) {
    room(n);
    put_unchecked(p, n);
  }
  // A text that needs escapes, written by the shared string writer.
  void escaped(std::string_view s) {
    std::string quoted;
    append_string(quoted, s);
    put(quoted.data(), quoted.size());
  }
  void comma() {
    if (more_) put(',');
  }
  void open(char c) {
    comma();
    put(c);
    more_ = false;
  }
  void close(char c) {
    put(c);
    more_ = true;
  }
  std::string out_;      // the text so far is its first `len_` bytes; the rest is room
  std::size_t len_ = 0;
  bool more_ = false;
};

}  // namespace kivo::json
