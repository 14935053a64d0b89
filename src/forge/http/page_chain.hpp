#pragma once
// A chain of pages read one request at a time, with the reading of each answer overlapped with
// the request for the next one.
//
// The requests stay on the calling thread (which keeps its connections) and never more than
// one is in flight. As soon as page k's answer is in, the address of page k+1 that `guess`
// finds in its raw text is asked for, while `read` takes page k apart on a helper thread. The
// answer of that request is used only when `read` confirms the same address; otherwise it is
// dropped and the confirmed address asked for (and no later page is guessed), so what is read
// and decided is exactly what a walk without the overlap reads and decides. A walk that `read`
// ends (a failure, or a page naming no next one) drops an answer still coming.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "forge/http/http.hpp"

namespace kivo::forge::http {

struct PageChain {
  // The next page's address as the raw text seems to name it, or none. Only a hint: a wrong
  // one costs one request whose answer is dropped.
  std::function<std::optional<std::string>(std::string_view text)> guess;
  // Takes one page apart and names the next page's address (none: this was the last one).
  // Called once per page, in order, one call at a time, on a helper thread.
  std::function<FResult<std::optional<std::string>>(Response answer)> read;
};

struct ChainEnd {
  std::uint32_t pages = 0;  // the pages read
  bool more = false;        // the cap stopped the walk while the last page named a next one
};

// Reads from `first` on, at most `cap` pages (none at all when `cap` is 0, which counts as
// stopped by the cap). A failed request or read ends the walk with its failure.
FResult<ChainEnd> walk_pages(Http& http, const Auth& auth, std::string first, std::uint32_t cap,
                             const PageChain& chain);

}  // namespace kivo::forge::http
