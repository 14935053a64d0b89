#pragma once
// The checks every review write makes before a request, and the search for a comment that an
// earlier, uncertain attempt may already have posted.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/model/outbox.hpp"
#include "forge/model/pr.hpp"
#include "forge/model/thread.hpp"

namespace kivo::forge::review {

// A comment or summary is at most 64 KiB.
inline constexpr std::size_t kMaxBody = 65'536;
// How far before the first attempt a found comment may have been written (clock skew between
// this machine and the host included).
inline constexpr std::uint64_t kLookBackMs = 120'000;
// The attempted bodies remembered per entry.
inline constexpr std::size_t kMaxAttempted = 10;
// The longest line range a comment may span (old plus new line numbers).
inline constexpr std::uint64_t kMaxRange = 1'000;

FResult<void> validate_body(std::string_view body);
FResult<void> validate_anchor(const model::Anchor& anchor);
void note_attempt(std::vector<std::string>& bodies, std::string_view body);
std::uint64_t look_back(std::optional<std::uint64_t> first_attempt_at);

struct Found {
  model::CommentAdded added;
  bool same_body = false;
};
std::optional<Found> find_posted_body(const std::vector<model::Thread>& threads, std::string_view login,
                                      const model::OutboxEntry& entry);

}  // namespace kivo::forge::review
