#pragma once
// The GraphQL documents the GitHub client sends, kept as .graphql files beside this header
// and compiled in unchanged.
#include <string_view>

namespace kivo::forge::github::queries {

// A pull request's detail; "{AUTO}" stands where the auto-merge selection goes.
extern const std::string_view kDetail;
// The auto-merge and merge-queue selection, with its leading blank.
extern const std::string_view kDetailAuto;
// The fragment every pull-request read selects, starting with a line feed.
extern const std::string_view kPrFragment;
extern const std::string_view kFiles;
extern const std::string_view kThreads;

}  // namespace kivo::forge::github::queries
