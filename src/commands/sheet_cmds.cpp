// Spreadsheet pages read through the worker process, their cancellation, and cached
// thumbnails of project files.
#include <atomic>
#include <memory>

#include "base/dirs.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/sheet_worker.hpp"
#include "files/thumbnail.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/slots.hpp"

namespace kivo::core_cmds {
namespace {

// Thumbnail lookups at once in the whole process.
constexpr std::size_t kThumbnailSlots = 4;

runtime::Slots& thumbnail_slots() {
  // Never destroyed: a lookup may still release its slot while the process ends.
  static runtime::Slots* s = new runtime::Slots(kThumbnailSlots);
  return *s;
}

Result<std::uint32_t> u32_or(const shell::Invocation& call, std::string_view key, std::uint32_t fallback) {
  auto v = TRY(optional<std::uint32_t>(call, key));
  return v.value_or(fallback);
}

// Answers a deferred call once.
class Once {
 public:
  explicit Once(std::shared_ptr<shell::Responder> responder) : responder_(std::move(responder)) {}
  void text(Result<std::string> outcome) {
    if (done_.exchange(true)) return;
    if (!outcome) responder_->reject(std::move(outcome).error());
    else responder_->resolve_json_text(std::move(*outcome));
  }
  void bytes(Result<shell::Bytes> outcome) {
    if (done_.exchange(true)) return;
    if (!outcome) responder_->reject(std::move(outcome).error());
    else responder_->resolve_bytes(std::move(*outcome));
  }

 private:
  std::shared_ptr<shell::Responder> responder_;
  std::atomic<bool> done_{false};
};

// The answer of a read cancelled before its slot was granted (one cancelled while its worker
// runs ends with the worker wait's own message).
constexpr const char* kCancelled = "cancelled";

}  // namespace

Result<Reply> fs_read_sheet(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto sheet = TRY(optional<std::string>(call, "sheet"));
  auto start = TRY(u32_or(call, "startRow", 0));
  auto rows = TRY(u32_or(call, "maxRows", 10000));
  auto cols = TRY(u32_or(call, "maxCols", 200));
  auto request_id = TRY(optional<std::string>(call, "requestId"));
  TRY_VOID(resolve_root(call, t, Lookup::File));

  // Registered before waiting, so that a cancel that arrives during the wait is honoured
  // when the slot is granted, without starting a worker.
  auto [flag, registration] = sheet_worker::register_request(call.window, request_id);
  std::shared_ptr<sheet_worker::Registered> registered(std::move(registration));
  auto once = std::make_shared<Once>(call.responder);
  // The wait holds no thread: the read is queued and starts on the blocking pool when one
  // of the slots frees, so reads whose workers hang never keep other file work waiting.
  sheet_worker::slots().acquire([t, sheet, start, rows, cols, flag = flag, registered, once](runtime::Slots::Permit) {
    // Cancelled while it waited: the slot goes back as the permit ends.
    if (flag->load()) return once->text(fail(kCancelled));
    auto read = [&]() -> Result<std::string> {
      auto view = TRY(sheet::read_sheet_cancellable(t.folder, t.path, sheet, start, rows, cols, flag));
      // Written as text so that the keys keep their order.
      return sheet::to_json(view).dump();
    };
    once->text(runtime::run_here(read));
  });
  return shell::Deferred{};
}

Result<Reply> sheet_cancel(const shell::Invocation& call) {
  auto id = TRY(required<std::string>(call, "requestId"));
  sheet_worker::cancel(fmt::format("{}:{}", call.window, id));
  return Json(nullptr);
}

Result<Reply> fs_thumbnail(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto max_px = TRY(required<std::uint32_t>(call, "maxPx"));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  auto base = dirs::cache_base();
  if (!base) return fail(fmt::format("cannot resolve cache dir: {}", base.error()));
  auto cache = *base / call.app->context().identifier / thumbnail::kCacheFolder;
  auto once = std::make_shared<Once>(call.responder);
  // Waits for its slot like a spreadsheet read, holding no thread meanwhile.
  thumbnail_slots().acquire([t, max_px, cache, once](runtime::Slots::Permit) {
    auto look = [&]() -> Result<shell::Bytes> {
      auto bytes = TRY(thumbnail::thumbnail(t.folder, t.path, max_px, cache));
      return shell::Bytes(bytes.value_or(std::vector<std::uint8_t>{}));
    };
    once->bytes(runtime::run_here(look));
  });
  return shell::Deferred{};
}

}  // namespace kivo::core_cmds
