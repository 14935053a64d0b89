#pragma once
// What typed text is (an address, a search or refused), the search tables, and the checks
// every address passes before a tab loads it, the system opens it or it is shown.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kivo::browser::guard {

struct SearchEngine {
  std::string id;
  std::string url;
  std::optional<std::string> suggest;
};

struct Keyword {
  std::string keyword;
  std::string name;
  std::string url;
};

struct Url {
  std::string url;
};
struct Search {
  std::string query;
};
struct Refused {
  std::string message;
};
using Typed = std::variant<Url, Search, Refused>;

const std::vector<SearchEngine>& search_engines();
const std::vector<Keyword>& default_keywords();
const SearchEngine* engine(std::string_view id);

Typed classify_input(std::string_view text);
bool looks_like_host(std::string_view text);
bool valid_keyword(const Keyword& k);
// The user's keyword list as stored: each element an object with the texts "keyword", "name"
// and "url", or an array of those three texts in that order. Elements that are neither, or
// that valid_keyword refuses, are dropped.
std::vector<Keyword> read_keywords(const nlohmann::json& list);
// Whether a typed text has the form a search keyword takes: a first word, a space and more.
bool keyword_form(std::string_view text);
std::optional<std::string> expand_keyword(std::string_view text, const std::vector<Keyword>& keywords);
std::string search_url(std::string_view tmpl, std::string_view query);
std::vector<std::string> parse_suggestions(std::string_view body, std::size_t count);

bool allowed_navigation(std::string_view url, const std::vector<std::string>& own_origins);
bool system_openable(std::string_view url);
bool has_password(std::string_view url);
std::optional<std::string> without_password(std::string_view url);
std::optional<std::string> agent_url_refusal(std::string_view text);

}  // namespace kivo::browser::guard
