// Reading project files: whole texts, text views, Base64, raw bytes, byte ranges, prototype
// assets, model parts, sniffs and existence. Every read has a fixed cap the file services
// check before reading; messages name the file by the path the interface passed.
#include "files/app_state.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/fsops.hpp"
#include "files/reads.hpp"
#include "files/sniff.hpp"
#include "platform/http/media_server.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// An unsigned 64-bit argument. The JSON reader would wrap a negative number or cut a
// fraction silently; refuse both instead.
Result<std::optional<std::uint64_t>> read_u64(const shell::Invocation& call, std::string_view key, bool needed) {
  // A byte payload has no keys to look up, so it is refused before `args` is touched, with the
  // same message `required` and `optional` give.
  if (call.raw) return fail(bytes_payload(call, key));
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) TRY_VOID(args::unrepeated(call, key));
    // A null passes by these checks and is left to the reader below, as is a key that was left
    // out.
    if (it != call.args.end() && !it->is_null()) {
      // `is_number_integer` holds for signed and unsigned values alike. The JSON parser stores 5
      // as unsigned and -1 as signed, so the second test lets 5 through and refuses -1 with
      // "integer `-1`, expected u64".
      if (it->is_number_integer() && !it->is_number_unsigned())
        return fail(args::invalid(call.name, key,
                                  fmt::format("invalid value: integer `{}`, expected u64", it->get<std::int64_t>())));
      // Whole numbers written with a fraction are refused too: 2.0 is parsed as floating point. So
      // is 18446744073709551616, one past the largest u64, which the parser can only hold as a
      // float.
      if (it->is_number_float())
        return fail(args::invalid(call.name, key,
                                  fmt::format("invalid type: floating point `{}`, expected u64", it->dump())));
    }
  }
  // With `needed` set, a success holds a value, because a failure of `required` returns from here
  // first. `fs_read_range` relies on this when it dereferences its results.
  if (needed) {
    auto v = TRY(required<std::uint64_t>(call, key));
    return std::optional<std::uint64_t>(v);
  }
  return optional<std::uint64_t>(call, key);
}

// A flag argument that was left out reads false.
bool flag(const std::optional<bool>& value) { return value.value_or(false); }

}  // namespace

// Shows the order the reads here share: arguments first, then the root, then the file work inside
// `blocking`. A malformed call is therefore refused before any application state is looked up.
Result<Reply> fs_read_text(const shell::Invocation& call) {
  auto t = TRY(target(call));
  // Every file is local here, so there is nothing to keep from downloading.
  [[maybe_unused]] auto no_download = TRY(optional<bool>(call, "noDownload"));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  // `TRY` returns from the lambda, not from the command, so a failed read becomes the result of
  // `blocking` and then the answer.
  return blocking([t]() -> Result<Json> { return Json(TRY(fsops::read_text_opt(t.folder, t.path))); });
}

Result<Reply> fs_read_text_view(const shell::Invocation& call) {
  auto t = TRY(target(call));
  // Left out, the limit stays an empty optional and is passed on as such; no default is filled in
  // here.
  auto max = TRY(read_u64(call, "maxBytes", false));
  auto no_download = TRY(optional<bool>(call, "noDownload"));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  return blocking([t, max, nd = flag(no_download)]() -> Result<Reply> {
           return shell::ordered_reply(fsops::to_json(TRY(fsops::read_text_view_opt(t.folder, t.path, max, nd))));
         });
}

Result<Reply> fs_read_base64(const shell::Invocation& call) {
  auto t = TRY(target(call));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  return blocking([t]() -> Result<Json> { return Json(TRY(fsops::read_base64(t.folder, t.path))); });
}

Result<Reply> fs_read_bytes(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto max = TRY(read_u64(call, "maxBytes", false));
  auto no_download = TRY(optional<bool>(call, "noDownload"));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  // `bytes_reply` sends the content as raw bytes instead of JSON, while a failure still travels as
  // an ordinary error.
  return bytes_reply(blocking([t, max, nd = flag(no_download)]() -> Result<fsops::Bytes> {
                 return fsops::read_bytes_opt(t.folder, t.path, max, nd);
               }));
}

Result<Reply> fs_read_range(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto offset = TRY(read_u64(call, "offset", true));
  auto length = TRY(read_u64(call, "length", true));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  // Both optionals are filled, since they were read as needed. An offset or length of 0 passes
  // through unchanged, and ranges are not compared with the file size here.
  return bytes_reply(blocking([t, offset = *offset, length = *length]() -> Result<fsops::Bytes> {
                 return fsops::read_range(t.folder, t.path, offset, length);
               }));
}

Result<Reply> media_url(const shell::Invocation& call) {
  auto t = TRY(target(call));
  // Judged from the path text alone, before the root is looked up or a file opened. A path whose
  // type comes out as the generic one is refused even if its content is playable.
  if (http::media::media_type(t.path) == "application/octet-stream")
    return fail(fmt::format("{} is not an audio or video file", t.path));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  return blocking([t, window = call.window]() -> Result<Json> {
    // Opening comes before registering, so a file that cannot be opened never gets a URL.
    int fd = TRY(fsops::open_for_reading(t.folder, t.path));
    auto url = TRY(http::media::shared().add(window, fd, t.path));
    return Json{{"url", std::move(url)}};
  });
}

Result<Reply> fs_read_asset(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto base64 = TRY(required<bool>(call, "base64"));
  auto no_download = TRY(optional<bool>(call, "noDownload"));
  // `Lookup::Root` resolves the root without showing it the path, unlike the `Lookup::File` reads,
  // so the path is first examined by the file services.
  TRY_VOID(resolve_root(call, t, Lookup::Root));
  return blocking([t, base64, nd = flag(no_download)]() -> Result<Json> {
           return Json(TRY(fsops::read_asset_opt(t.folder, t.path, base64, nd)));
         });
}

Result<Reply> fs_read_dep(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto no_download = TRY(optional<bool>(call, "noDownload"));
  TRY_VOID(resolve_root(call, t, Lookup::Root));
  return bytes_reply(blocking([t, nd = flag(no_download)]() -> Result<fsops::Bytes> {
                 return fsops::read_dep_opt(t.folder, t.path, nd);
               }));
}

Result<Reply> fs_sniff(const shell::Invocation& call) {
  auto t = TRY(target(call));
  // Read so that a mistyped value is refused like everywhere else; reading is local anyway.
  [[maybe_unused]] auto no_download = TRY(optional<bool>(call, "noDownload"));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  return blocking([t]() -> Result<Reply> {
           using Ordered = nlohmann::ordered_json;
           auto s = TRY(sniff::sniff_opt(t.folder, t.path));
           // An absent text becomes null rather than a missing key, so a successful answer has the
           // same seven keys for every file.
           auto opt = [](const std::optional<std::string>& v) { return v ? Ordered(*v) : Ordered(nullptr); };
           return shell::ordered_reply(Ordered{{"size", s.size},
                                               {"kind", std::string(sniff::kind_name(s.kind))},
                                               {"encoding", opt(s.encoding)},
                                               {"magic", opt(s.magic)},
                                               {"firstLine", opt(s.first_line)},
                                               {"modeLine", opt(s.mode_line)},
                                               {"mtimeMs", s.mtime_ms ? Ordered(*s.mtime_ms) : Ordered(nullptr)}});
         });
}

// A missing file is meant to be told apart from a failed lookup: false is a successful answer,
// while a root that cannot be resolved is an error.
Result<Reply> fs_exists(const shell::Invocation& call) {
  auto t = TRY(target(call));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  return blocking([t]() -> Result<Json> { return Json(TRY(fsops::exists(t.folder, t.path))); });
}

}  // namespace kivo::core_cmds
