// Reading project files: whole texts, text views, Base64, raw bytes, byte ranges, prototype
// assets, model parts, sniffs and existence. Every read has a fixed cap the file services
// check before reading; messages name the file by the path the interface passed.
#include "files/app_state.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/fsops.hpp"
#include "files/reads.hpp"
#include "files/sniff.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// An unsigned 64-bit argument. The JSON reader would wrap a negative number or cut a
// fraction silently; refuse both instead.
Result<std::optional<std::uint64_t>> read_u64(const shell::Invocation& call, std::string_view key, bool needed) {
  if (call.raw) return fail(bytes_payload(call, key));
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end() && !it->is_null()) {
      if (it->is_number_integer() && !it->is_number_unsigned())
        return fail(args::invalid(call.name, key,
                                  fmt::format("invalid value: integer `{}`, expected u64", it->get<std::int64_t>())));
      if (it->is_number_float())
        return fail(args::invalid(call.name, key,
                                  fmt::format("invalid type: floating point `{}`, expected u64", it->dump())));
    }
  }
  if (needed) {
    auto v = TRY(required<std::uint64_t>(call, key));
    return std::optional<std::uint64_t>(v);
  }
  return optional<std::uint64_t>(call, key);
}

// The root and path of a call, with the root looked up the given way. Rejects the call on
// any failure and answers nothing then.
bool flag(const Result<std::optional<bool>>& value) { return value && value->value_or(false); }

void answer_bytes(shell::Invocation& call, Result<fsops::Bytes> bytes) {
  if (bytes) call.responder->resolve_bytes(std::move(*bytes));
  else call.responder->reject(std::move(bytes).error());
}

}  // namespace

void fs_read_text(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  // Every file is local here, so there is nothing to keep from downloading.
  auto no_download = optional<bool>(call, "noDownload");
  if (args::rejected(call, no_download)) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  answer(call, blocking([t = *t]() -> Result<Json> { return Json(TRY(fsops::read_text_opt(t.folder, t.path))); }));
}

void fs_read_text_view(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  auto max = read_u64(call, "maxBytes", false);
  if (args::rejected(call, max)) return;
  auto no_download = optional<bool>(call, "noDownload");
  if (args::rejected(call, no_download)) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  answer(call, blocking([t = *t, max = *max, nd = flag(no_download)]() -> Result<Json> {
           return fsops::to_json(TRY(fsops::read_text_view_opt(t.folder, t.path, max, nd)));
         }));
}

void fs_read_base64(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  answer(call, blocking([t = *t]() -> Result<Json> { return Json(TRY(fsops::read_base64(t.folder, t.path))); }));
}

void fs_read_bytes(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  auto max = read_u64(call, "maxBytes", false);
  if (args::rejected(call, max)) return;
  auto no_download = optional<bool>(call, "noDownload");
  if (args::rejected(call, no_download)) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  answer_bytes(call, blocking([t = *t, max = *max, nd = flag(no_download)]() -> Result<fsops::Bytes> {
                 return fsops::read_bytes_opt(t.folder, t.path, max, nd);
               }));
}

void fs_read_range(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  auto offset = read_u64(call, "offset", true);
  if (args::rejected(call, offset)) return;
  auto length = read_u64(call, "length", true);
  if (args::rejected(call, length)) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  answer_bytes(call, blocking([t = *t, offset = **offset, length = **length]() -> Result<fsops::Bytes> {
                 return fsops::read_range(t.folder, t.path, offset, length);
               }));
}

void fs_read_asset(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  auto base64 = required<bool>(call, "base64");
  if (args::rejected(call, base64)) return;
  auto no_download = optional<bool>(call, "noDownload");
  if (args::rejected(call, no_download)) return;
  if (!resolve_root(call, *t, Lookup::Root)) return;
  answer(call, blocking([t = *t, base64 = *base64, nd = flag(no_download)]() -> Result<Json> {
           return Json(TRY(fsops::read_asset_opt(t.folder, t.path, base64, nd)));
         }));
}

void fs_read_dep(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  auto no_download = optional<bool>(call, "noDownload");
  if (args::rejected(call, no_download)) return;
  if (!resolve_root(call, *t, Lookup::Root)) return;
  answer_bytes(call, blocking([t = *t, nd = flag(no_download)]() -> Result<fsops::Bytes> {
                 return fsops::read_dep_opt(t.folder, t.path, nd);
               }));
}

void fs_sniff(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  // Read so that a mistyped value is refused like everywhere else; reading is local anyway.
  auto no_download = optional<bool>(call, "noDownload");
  if (args::rejected(call, no_download)) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  answer(call, blocking([t = *t]() -> Result<Json> {
           auto s = TRY(sniff::sniff_opt(t.folder, t.path));
           auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
           return Json{{"size", s.size},
                       {"kind", std::string(sniff::kind_name(s.kind))},
                       {"encoding", opt(s.encoding)},
                       {"magic", opt(s.magic)},
                       {"firstLine", opt(s.first_line)},
                       {"modeLine", opt(s.mode_line)},
                       {"mtimeMs", s.mtime_ms ? Json(*s.mtime_ms) : Json(nullptr)}};
         }));
}

void fs_exists(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  answer(call, blocking([t = *t]() -> Result<Json> { return Json(TRY(fsops::exists(t.folder, t.path))); }));
}

}  // namespace kivo::core_cmds
