#include "pty/pipeline.hpp"

#include "pty/procgroup.hpp"
#include "platform/text.hpp"

#include <unistd.h>

#include <filesystem>
#include <limits>

#include <fmt/format.h>

namespace kivo::pty {

nlohmann::ordered_json PtyEvent::to_json() const {
  nlohmann::ordered_json o;
  switch (kind) {
    case Kind::data:
      o["type"] = "data";
      o["data"] = data;
      break;
    case Kind::exit:
      o["type"] = "exit";
      o["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr);
      break;
    case Kind::fg:
      o["type"] = "fg";
      o["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
      o["shell"] = shell;
      break;
  }
  return o;
}

std::uint64_t utf16_len(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    n += (c >= 0xF0) ? 2 : 1;          // four-byte sequences are surrogate pairs
  }
  return n;
}

void Outlet::send(PtyEvent event) {
  if (sink && !detached_since) {
    if (event.kind == PtyEvent::Kind::data) sent += utf16_len(event.data);
    sink(event);
    return;
  }
  held.push_back(std::move(event));
}

void Flow::wait_ready() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !paused_ || closed_; });
}

bool Flow::wait_ready_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return !paused_ || closed_; });
}

void Flow::close() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
    closed_ = true;
  }
  cv_.notify_all();
}

void Flow::produced(std::uint64_t units) {
  std::lock_guard lock(mutex_);
  unacked_ = units > std::numeric_limits<std::uint64_t>::max() - unacked_ ? std::numeric_limits<std::uint64_t>::max()
                                                                         : unacked_ + units;
  if (unacked_ >= high_ && !closed_) paused_ = true;
}

void Flow::ack(std::uint64_t units) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    unacked_ = units >= unacked_ ? 0 : unacked_ - units;
    if (paused_ && unacked_ <= low_) {
      paused_ = false;
      wake = true;
    }
  }
  if (wake) cv_.notify_all();
}

void Flow::reset(std::uint64_t units) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    unacked_ = units;
    if (unacked_ >= high_) {
      if (!closed_) paused_ = true;
    } else if (paused_ && unacked_ <= low_) {
      paused_ = false;
      wake = true;
    }
  }
  if (wake) cv_.notify_all();
}

std::uint64_t Flow::unacked() const {
  std::lock_guard lock(mutex_);
  return unacked_;
}
bool Flow::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}
bool Flow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string Utf8Decoder::push(std::string_view bytes) {
  std::string input = std::move(carry);
  carry.clear();
  input.append(bytes);
  std::string out;
  out.reserve(input.size());
  const auto* b = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      // Copy a run of ASCII at once: the common case of terminal output.
      std::size_t j = i + 1;
      while (j < n && b[j] < 0x80) ++j;
      out.append(input, i, j - i);
      i = j;
      continue;
    }
    std::size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t k = 1;
    bool bad = false;
    for (; k < len; ++k) {
      if (i + k >= n) break;  // cut off: valid so far
      unsigned char d = b[i + k];
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (d < lo || d > hi) {
        bad = true;
        break;
      }
    }
    if (bad) {
      out += "\xEF\xBF\xBD";
      i += k;
      continue;
    }
    if (k < len) {
      carry.assign(input, i, n - i);
      break;
    }
    out.append(input, i, len);
    i += len;
  }
  return out;
}

std::optional<std::string> osc_title(std::string_view text) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while ((at = text.find("\x1b]", at)) != std::string_view::npos) {
    at += 2;
    if (text.size() - at < 2) continue;
    auto kind = text.substr(at, 2);
    if (kind != "0;" && kind != "2;") continue;
    auto start = at + 2;
    auto end = text.find_first_of("\x07\x1b", start);
    if (end == std::string_view::npos) continue;
    found = std::string(text.substr(start, end - start));
  }
  return found;
}

void SessionMeta::set_fg(std::optional<std::string> name, bool shell) {
  {
    std::lock_guard lock(program_mutex);
    program = shell ? std::nullopt : std::move(name);
  }
  fg.store(shell ? 1 : 2);
}

std::optional<std::string> SessionMeta::title_copy() {
  std::lock_guard lock(title_mutex);
  return title;
}

std::optional<std::string> SessionMeta::program_copy() {
  std::lock_guard lock(program_mutex);
  return program;
}

FgProbe::~FgProbe() {
  if (fd >= 0) ::close(fd);
}

std::optional<FgProbe::Seen> FgProbe::poll(bool force) {
  auto now = Clock::now();
  if (!force && probed_at && (now < *probed_at || now - *probed_at < kProbeGap)) return std::nullopt;
  probed_at = now;
  pid_t group = ::tcgetpgrp(fd);
  if (group <= 0) return std::nullopt;
  Seen seen;
  if (shell_group && *shell_group == group) {
    seen.shell = true;
  } else {
    if (auto comm = procgroup::proc_file(group, "comm")) {
      if (auto name = text::trim(*comm); !name.empty()) seen.name = std::string(name);
    }
  }
  if (last && *last == seen) return std::nullopt;
  last = seen;
  return seen;
}

}  // namespace kivo::pty
