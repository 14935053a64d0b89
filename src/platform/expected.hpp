#pragma once
// Error flow shared by every area: fallible functions return std::expected<T, E>,
// and TRY hands a failure straight back to the caller.
#include <expected>
#include <string>
#include <utility>

namespace kivo {

template <typename T, typename E = std::string>
using Result = std::expected<T, E>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace kivo

// Evaluates a std::expected expression; on failure returns its error from the enclosing
// function, otherwise yields the value (GNU statement expression, as g++ and clang accept).
#define TRY(expr)                                                   \
  ({                                                                \
    auto _kivo_try_result = (expr);                                 \
    if (!_kivo_try_result) return std::unexpected(std::move(_kivo_try_result).error()); \
    std::move(_kivo_try_result).value();                            \
  })

// The same for std::expected<void, E>.
#define TRY_VOID(expr)                                              \
  do {                                                              \
    auto _kivo_try_result = (expr);                                 \
    if (!_kivo_try_result) return std::unexpected(std::move(_kivo_try_result).error()); \
  } while (0)
