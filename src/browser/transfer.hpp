#pragma once
// The browser's own transfer of a plain GET download: the body fetched with the platform's
// HTTP client straight into the download's file, in large pieces, instead of through the
// engine's download path. It carries what the page's request carried (its cookies, user
// agent and referer), verifies certificates against the system's store, follows no redirect
// and takes nothing but a 2xx answer, so that anything else can go back to the engine.
// Blocking: it runs on a thread of its own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kivo::browser::transfer {

// Answers announcing fewer bytes than this (or no size at all) stay with the engine: it
// takes well under a second for them, and the second request would gain nothing there while
// it costs a link that works only once.
inline constexpr std::uint64_t kSmallestOwnTransfer = 4ull << 20;

// The most often progress is told while bytes arrive.
inline constexpr std::chrono::milliseconds kProgressEvery{250};

struct Ask {
  std::string url;          // http or https only
  std::string cookies;      // the Cookie header's value, empty for none
  std::string user_agent;
  std::string referer;      // empty for none
  std::uint64_t offset = 0;  // bytes already in the file: go on from there
  std::string validator;    // the ETag or Last-Modified the first answer gave (If-Range)
};

enum class End {
  Done,      // the whole body is in the file
  NotPlain,  // nothing was written: no 2xx answer (a sign-in, a redirect, a refused certificate…)
  Failed,    // the body stopped part way
  Canceled,  // stopped on request
  Refused,   // the answer was fine but `start` gave no file
};

struct Outcome {
  End end = End::NotPlain;
  long status = 0;
  std::uint64_t size = 0;            // bytes in the file at the end
  std::optional<std::uint64_t> total;  // the whole body's announced size
  std::string validator;             // what a later resume sends as If-Range
  bool resumable = false;            // a failure that a ranged request can go on from
  std::string error;
};

struct Hooks {
  // The answer is a plain 2xx: the file its body goes into (created, or continued when the
  // server answered the range), or none to stop. Called at most once.
  std::function<std::optional<std::filesystem::path>()> start;
  // Bytes in the file and the whole size when known; at most every kProgressEvery.
  std::function<void(std::uint64_t size, std::optional<std::uint64_t> total)> progress;
  // Polled while the transfer runs, several times a second; true stops it.
  std::function<bool()> canceled;
};

Outcome run(const Ask& ask, const Hooks& hooks);

}  // namespace kivo::browser::transfer
