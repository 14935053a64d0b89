#pragma once
// The vocabulary of a review comment: where it is attached (a line, a range of lines or a
// whole file of the diff), how it is sent, and the verdicts a review can carry.
#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "forge/model/read.hpp"

namespace kivo::forge::model {

enum class Side { Left, Right };
inline constexpr std::array<std::string_view, 2> kSideNames = {"left", "right"};
enum class LineType { Add, Del, Ctx };
inline constexpr std::array<std::string_view, 3> kLineTypeNames = {"add", "del", "ctx"};
enum class CommentMode { Single, Review, Summary };
inline constexpr std::array<std::string_view, 3> kCommentModeNames = {"single", "review", "summary"};
enum class ReviewEvent { Comment, Approve, RequestChanges, ApproveWithSuggestions, Reject };
inline constexpr std::array<std::string_view, 5> kReviewEventNames = {"comment", "approve", "requestChanges",
                                                                      "approveWithSuggestions", "reject"};

std::string_view wire(Side s);
std::string_view wire(LineType t);
std::string_view wire(CommentMode m);
std::string_view wire(ReviewEvent e);

struct VerdictChoice {
  ReviewEvent event;
  std::string label;
  bool operator==(const VerdictChoice&) const = default;
};
// Comment "Comment", approve "Approve", requestChanges with `request_changes_label`.
std::vector<VerdictChoice> verdicts(std::string request_changes_label);
OJson to_json(const VerdictChoice& v);

struct LinePos {
  Side side = Side::Right;
  std::uint64_t line = 0;
  std::uint64_t old_line = 0;  // "old"
  std::uint64_t new_line = 0;  // "new"
  LineType type = LineType::Ctx;
  std::optional<std::string> text;
  bool operator==(const LinePos&) const = default;
  // Line at least 1, left exactly for removed rows, and the line its side's counter.
  bool well_formed() const;
};

struct LineAnchor {
  std::string path;
  std::optional<std::string> old_path;
  LinePos end;
  std::optional<LinePos> start;
  bool operator==(const LineAnchor&) const = default;
};

struct FileAnchor {
  std::string path;
  std::optional<std::string> old_path;
  bool file = true;
  bool operator==(const FileAnchor&) const = default;
};

using Anchor = std::variant<LineAnchor, FileAnchor>;

OJson to_json(const LinePos& p);
OJson to_json(const Anchor& a);
OJson to_json(const std::optional<Anchor>& a);  // null when there is none

Result<LinePos> read_line_pos(const Json& v, const Where& w = {});
// Null is no anchor; otherwise the line form, then the file form, else
// "data did not match any variant of untagged enum Anchor".
Result<std::optional<Anchor>> read_anchor(const Json& v, const Where& w = {});
Result<CommentMode> read_comment_mode(const Json& v);
Result<ReviewEvent> read_review_event(const Json& v);

}  // namespace kivo::forge::model
