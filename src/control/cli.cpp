#include "control/cli.hpp"

namespace kivo::control::cli {

std::optional<int> dispatch(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace kivo::control::cli
