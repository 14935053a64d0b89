#pragma once
// The marker of the copy a polling caller holds, and whether a host's answer differs from it.
#include <string>
#include <string_view>

#include "platform/json/view.hpp"

namespace kivo::forge::ci {

struct Since {
  std::string updated_at;
  std::string head_sha;

  // Changed when the time at `time_ptr` is another instant than `updated_at` (RFC 3339
  // times compared as instants, other texts byte for byte) or the text at `head_ptr`
  // differs from `head_sha` (a missing value reads as "").
  bool differs(kivo::json::Value body, std::string_view time_ptr, std::string_view head_ptr) const;
};

// Same instant when both parse as RFC 3339, else the same text.
bool same_time(std::string_view a, std::string_view b);

}  // namespace kivo::forge::ci
