#pragma once
// Compact JSON text written straight into a string, member by member, for answers built from
// records (a page of files, a list of threads): the same bytes the JSON library's compact
// writer gives for the same value (invalid UTF-8 replaced), without building the value.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace kivo::json {

class Writer {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The name of the next member of the object being written.
  void key(std::string_view name) {
    comma();
    append_string(out_, name);
    out_ += ':';
    more_ = false;
  }
  void string(std::string_view s) {
    comma();
    append_string(out_, s);
    more_ = true;
  }
  void number(std::uint64_t n) {
    comma();
    out_ += std::to_string(n);
    more_ = true;
  }
  void boolean(bool b) {
    comma();
    out_ += b ? "true" : "false";
    more_ = true;
  }
  void null() {
    comma();
    out_ += "null";
    more_ = true;
  }
  // A value already written as compact JSON text.
  void raw(std::string_view text) {
    comma();
    out_ += text;
    more_ = true;
  }
  std::string take() { return std::move(out_); }
  std::string& text() { return out_; }

 private:
  void comma() {
    if (more_) out_ += ',';
  }
  void open(char c) {
    comma();
    out_ += c;
    more_ = false;
  }
  void close(char c) {
    out_ += c;
    more_ = true;
  }
  std::string out_;
  bool more_ = false;
};

}  // namespace kivo::json
