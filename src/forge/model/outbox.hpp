#pragma once
// One review comment not yet known to be on the code host, as kept in a pull request's
// outbox file until it is posted or dropped, with the record of its send attempts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forge/model/review.hpp"

namespace kivo::forge::model {

enum class OutboxState { Draft, Sending, Failed };
inline constexpr std::array<std::string_view, 3> kOutboxStateNames = {"draft", "sending", "failed"};
std::string_view wire(OutboxState s);

struct OutboxEntry {
  std::string client_id;
  std::optional<Anchor> anchor;
  std::string body;
  CommentMode mode = CommentMode::Single;
  std::optional<std::string> in_reply_to;
  std::string head_sha;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  OutboxState state = OutboxState::Draft;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::uint64_t> first_attempt_at;
  bool uncertain = false;
  std::optional<CommentMode> attempt_mode;
  std::optional<std::string> ref_id;
  std::vector<std::string> attempted_bodies;
  std::optional<std::uint64_t> draft_floor;
  std::optional<std::string> compensate;
  bool operator==(const OutboxEntry&) const = default;
};

OJson to_json(const OutboxEntry& e);
OJson to_json(const std::vector<OutboxEntry>& entries);
Result<OutboxEntry> read_outbox_entry(const Json& v, const Where& w = {});
// A list read entry by entry; one refused entry refuses the list.
Result<std::vector<OutboxEntry>> read_outbox_entries(const Json& v, const Where& w = {});
Result<std::vector<OutboxEntry>> read_outbox_entries_text(std::string_view text);

}  // namespace kivo::forge::model
