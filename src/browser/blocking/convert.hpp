#pragma once
// Filter lists in Adblock Plus syntax turned into WebKit content-rule documents: network
// filters, element hiding and their exceptions, in the order the rule format needs.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::browser::blocking {

// A document of more rules than this compiles too slowly to be useful.
inline constexpr std::size_t kMaxRules = 140'000;

struct Converted {
  std::string json;
  std::size_t rules = 0;
  std::size_t skipped = 0;
};

// Rule objects while a list is converted, by the place they take in the document.
struct Buckets {
  std::vector<std::pair<std::string, std::vector<std::string>>> generic_hiding;  // selector, excluded domains
  std::vector<nlohmann::json> generichide_exceptions;
  std::vector<nlohmann::json> domain_hiding;
  std::vector<nlohmann::json> elemhide_exceptions;
  std::vector<nlohmann::json> blocks;
  std::vector<nlohmann::json> exceptions;
  std::vector<nlohmann::json> document_exceptions;
};

inline constexpr std::array<const char*, 8> kAllTypes = {"document", "image", "style-sheet", "script",
                                                          "font",     "raw",   "svg-document", "media"};

// (included, excluded), each entry "*" and a lower-case domain.
std::pair<std::vector<std::string>, std::vector<std::string>> split_domains(std::string_view text);
// Translates one network filter into rules; false (and nothing appended) when it cannot.
bool network_rule(std::string_view line, Buckets& buckets);
Converted convert(std::string_view list);

// The list kivo carries, so blocking works from the first start and offline.
extern const char* const kBuiltInList;
const Converted& seed();

}  // namespace kivo::browser::blocking
