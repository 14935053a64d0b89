/*
 * Defines the query texts by including one file per constant as its initialiser, so the included
 * text has to form a C++ string expression.
 */
#include "forge/providers/github/queries.hpp"

namespace kivo::forge::github::queries {

const std::string_view kDetail =
#include "forge/github/detail.graphql.inc"
    ;
const std::string_view kDetailAuto =
#include "forge/github/detail_auto.selection.inc"
    ;
const std::string_view kPrFragment =
#include "forge/github/pr_fragment.graphql.inc"
    ;
const std::string_view kFiles =
#include "forge/github/files.graphql.inc"
    ;
const std::string_view kThreads =
#include "forge/github/threads.graphql.inc"
    ;

}  // namespace kivo::forge::github::queries
