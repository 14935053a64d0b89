#pragma once
// The application's local URI schemes: project files ("kivoasset") and the prototype
// page ("kivoproto").
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/shell.hpp"

namespace kivo {
class AppState;
}

namespace kivo::assets {

// A whole-file answer is held in memory at once; larger media stream through ranges.
inline constexpr std::uint64_t kWholeFileMax = 64ull * 1024 * 1024;
// One range answer is one read into memory; the media element asks again from where it ends.
inline constexpr std::uint64_t kRangeMax = 4ull * 1024 * 1024;

inline constexpr const char* kAssetPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; sandbox";

// The scheme handler: refuses requests that do not come from an application page (403),
// reads the requesting window's label, the path and the Range header, then answers from
// the blocking pool.
void handle(const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder);

// Gives the handler the registry of open projects and loose files it checks requests
// against. The scheme request does not carry the application, so whoever holds the app
// hands its state over (start-up, and every project command as a safety net).
void attach(const std::shared_ptr<AppState>& state);

// The media type served for a file name's extension, or none (never served).
std::optional<std::string> asset_mime(std::string_view path);

// An empty refusal with Cache-Control "no-store".
shell::SchemeResponse status(int code);
// 416 with Content-Range "bytes */{size}".
shell::SchemeResponse unsatisfiable(std::uint64_t size);
// The headers of a successful answer of `mime`.
std::vector<std::pair<std::string, std::string>> serve(std::string_view mime);

// The absolute path a request URI names: its URL path with one leading "/" dropped and the
// rest percent-decoded. None when the path is not valid (bad escape, not UTF-8, a NUL byte,
// not absolute).
std::optional<std::string> decode_path(std::string_view uri);

// A byte range the client asked for, after the header was checked against the file size.
struct Range {
  std::uint64_t start = 0, end = 0;  // inclusive
};
// What the Range header asks of a file of `size` bytes: nothing (serve the whole file),
// a range, or unsatisfiable (answer 416).
struct RangeAsk {
  enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
  Range range;
};
RangeAsk parse_range(std::string_view header, std::uint64_t size);

// The whole answer for an already decoded request: `path` none means the URL path was not
// valid. `allowed` are the window's project roots and every loose file.
shell::SchemeResponse answer(const std::vector<std::filesystem::path>& allowed, const std::optional<std::string>& path,
                             const std::optional<std::string>& range);

// The locations a window may read: the roots it holds and every loose file.
std::vector<std::filesystem::path> allowed_for(const AppState& state, const std::string& window);

}  // namespace kivo::assets

namespace kivo::proto_scheme {

inline constexpr const char* kShellPath = "/shell/v1";
inline constexpr const char* kProtoPolicy =
    "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' blob: data: https:; style-src 'unsafe-inline' "
    "blob: data: https:; img-src data: blob: https: http:; font-src data: https:; media-src data: blob: https:; "
    "connect-src https: http://localhost:* ws://localhost:*; frame-src blob: data: about: https:; object-src 'none'; "
    "base-uri 'none'";

// The prototype shell document.
extern const std::string_view kShellDocument;

// Answers a request of the scheme at once, whichever page asks.
shell::SchemeResponse answer(std::string_view method, std::string_view uri);
void handle(const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder);

}  // namespace kivo::proto_scheme
