#pragma once
// Shared pieces of the scheme tests: a scratch folder, a small real PNG, and a responder
// that hands the scheme's answer back to the test with a deadline.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::testing {


// A real 2x3 RGB PNG, so a page's <img> can decode it.
inline std::string png_2x3() {
  static const unsigned char b[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x36, 0x88, 0x49, 0xd6, 0x00, 0x00, 0x00, 0x11, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x44, 0x60, 0x02, 0x4e, 0x03, 0x00, 0x3e, 0xd6, 0x05,
      0xfb, 0x58, 0x82, 0xcf, 0x46, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// Percent-encodes every byte but unreserved ones, as the interface's component encoding.
inline std::string encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

inline std::string asset_url(const std::filesystem::path& p) {
  return "kivoasset://localhost/" + encode_component(p.string());
}

class Capture final : public shell::SchemeResponder {
 public:
  void respond(shell::SchemeResponse r) override { promise_.set_value(std::move(r)); }
  // The answer, or a 599 marker when none came in time.
  shell::SchemeResponse wait(int seconds = 10) {
    auto f = promise_.get_future();
    if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return {599, {}, {}};
    return f.get();
  }

 private:
  std::promise<shell::SchemeResponse> promise_;
};

inline std::string header(const shell::SchemeResponse& r, const std::string& name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

inline std::string body(const shell::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

}  // namespace kivo::testing
