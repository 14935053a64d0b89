// Spreadsheet pages read through the worker process, their cancellation, and cached
// thumbnails of project files.
#include <chrono>
#include <semaphore>

#include "base/dirs.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/sheet_worker.hpp"
#include "files/thumbnail.hpp"

namespace kivo::core_cmds {
namespace {

// Thumbnail lookups at once in the whole process.
std::counting_semaphore<4>& thumbnail_slots() {
  static std::counting_semaphore<4> s(4);
  return s;
}

// Releases a slot however the body ends.
template <typename Sem>
struct Permit {
  Sem& sem;
  explicit Permit(Sem& s) : sem(s) { sem.acquire(); }
  ~Permit() { sem.release(); }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
};

struct SlotRelease {
  std::counting_semaphore<2>& sem;
  ~SlotRelease() { sem.release(); }
};

Result<std::uint32_t> u32_or(const shell::Invocation& call, std::string_view key, std::uint32_t fallback) {
  auto v = TRY(optional<std::uint32_t>(call, key));
  return v.value_or(fallback);
}

}  // namespace

Result<Reply> fs_read_sheet(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto sheet = TRY(optional<std::string>(call, "sheet"));
  auto start = TRY(u32_or(call, "startRow", 0));
  auto rows = TRY(u32_or(call, "maxRows", 10000));
  auto cols = TRY(u32_or(call, "maxCols", 200));
  auto request_id = TRY(optional<std::string>(call, "requestId"));
  TRY_VOID(resolve_root(call, t, Lookup::File));

  // Registered before waiting, so that a cancel during the wait is seen once a slot frees.
  auto [flag, registration] = sheet_worker::register_request(call.window, request_id);
  return text_reply(blocking([&, flag = flag]() -> Result<std::string> {
           // A read cancelled while it waits ends at once rather than when a slot frees.
           auto& slots = sheet_worker::slots();
           while (!slots.try_acquire_for(std::chrono::milliseconds(50)))
             if (flag->load()) return fail("cancelled");
           SlotRelease release{slots};
           if (flag->load()) return fail("cancelled");
           auto view = TRY(sheet::read_sheet_cancellable(t.folder, t.path, sheet, start, rows, cols, flag));
           // Written as text so that the keys keep their order.
           return sheet::to_json(view).dump();
         }));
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
  auto bytes = blocking([&]() -> Result<std::optional<std::vector<std::uint8_t>>> {
    Permit permit(thumbnail_slots());
    return thumbnail::thumbnail(t.folder, t.path, max_px, cache);
  });
  if (!bytes) return fail(std::move(bytes).error());
  return shell::Bytes(bytes->value_or(std::vector<std::uint8_t>{}));
}

}  // namespace kivo::core_cmds
