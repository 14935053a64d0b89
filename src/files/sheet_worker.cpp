#include "files/sheet_worker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/alloc_cap.hpp"
#include "base/oscompat.hpp"
#include "files/fsops.hpp"
#include "files/reads.hpp"
#include "files/sheet_read.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/proc.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::sheet_worker {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Registry {
  std::mutex lock;
  std::map<std::string, Flag, std::less<>> flags;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::mutex exe_lock;
std::filesystem::path exe_override;

Result<std::filesystem::path> executable() {
  {
    std::lock_guard g(exe_lock);
    if (!exe_override.empty()) return exe_override;
  }
  // The running image itself, not the name it was started under: once an update or a rebuild
  // replaced that file, the name holds another executable or none at all.
  return std::filesystem::path("/proc/self/exe");
}

std::string sys_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

bool get_u32(const Json& j, const char* key, std::uint32_t& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) {
    if (it != j.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      auto v = it->get<std::int64_t>();
      if (v > 0xFFFFFFFFll) return false;
      out = static_cast<std::uint32_t>(v);
      return true;
    }
    return false;
  }
  auto v = it->get<std::uint64_t>();
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Ends the worker when its parent goes away or it has lived too long.
void self_limit(pid_t parent, Clock::time_point start) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pid_t now = ::getppid();
    if (now == 1 || now != parent || Clock::now() - start > std::chrono::seconds(kLifeSeconds))
      oscompat::exit_now(3);
  }
}

// Waits for a child whose reply nobody will read to end on its own, as a worker does at once
// when its input closes empty; one that lingers past the wait limit is killed.
void end_child(pid_t pid) {
  auto start = Clock::now();
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return;
    if (Clock::now() - start > std::chrono::seconds(kWaitSeconds)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string malformed(std::string_view label) {
  return fmt::format("{}: too large or malformed to preview \u2014 open it in its app", label);
}

Result<std::string> encode(const WorkerRequest& r) {
  if (!utf8::valid(r.path) || !utf8::valid(r.label) || (r.sheet && !utf8::valid(*r.sheet)))
    return fail("path contains invalid UTF-8 characters");
  nlohmann::ordered_json j;
  j["path"] = r.path;
  j["label"] = r.label;
  j["sheet"] = r.sheet ? Json(*r.sheet) : Json(nullptr);
  j["start_row"] = r.start_row;
  j["max_rows"] = r.max_rows;
  j["max_cols"] = r.max_cols;
  return j.dump();
}

Result<WorkerRequest> decode(std::string_view text) {
  Json j = kivo::json::parse_or_discarded(text);
  if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
  WorkerRequest r;
  auto path = j.find("path");
  auto label = j.find("label");
  if (path == j.end() || !path->is_string() || label == j.end() || !label->is_string())
    return fail("path and label are required");
  r.path = path->get<std::string>();
  r.label = label->get<std::string>();
  if (auto s = j.find("sheet"); s != j.end() && !s->is_null()) {
    if (!s->is_string()) return fail("sheet must be a string");
    r.sheet = s->get<std::string>();
  }
  if (!get_u32(j, "start_row", r.start_row) || !get_u32(j, "max_rows", r.max_rows) ||
      !get_u32(j, "max_cols", r.max_cols))
    return fail("bad numbers");
  return r;
}

std::string reply_line(const Result<sheet::SheetView>& reply) {
  nlohmann::ordered_json j;
  if (reply) j["Ok"] = sheet::to_json(*reply);
  else j["Err"] = reply.error();
  // Texts from a workbook may hold bytes that are not UTF-8; replace them rather than fail.
  return fmt::format("\n{}{}\n", kMarker, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<Result<sheet::SheetView>> find_reply(std::string_view output) {
  if (!utf8::valid(output)) return std::nullopt;
  std::size_t start = 0;
  while (start <= output.size()) {
    auto nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kMarker)) {
      Json j = kivo::json::parse_or_discarded(line.substr(kMarker.size()));
      if (j.is_discarded() || !j.is_object() || j.size() != 1) return std::nullopt;
      if (auto ok = j.find("Ok"); ok != j.end()) {
        auto view = sheet::from_json(*ok);
        if (!view) return std::nullopt;
        return Result<sheet::SheetView>(std::move(*view));
      }
      if (auto err = j.find("Err"); err != j.end() && err->is_string())
        return Result<sheet::SheetView>(fail(err->get<std::string>()));
      return std::nullopt;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

Registered::~Registered() {
  auto& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.flags.find(key_);
  if (it != r.flags.end() && it->second == flag_) r.flags.erase(it);
}

std::pair<Flag, std::unique_ptr<Registered>> register_request(std::string_view window_label,
                                                              const std::optional<std::string>& request_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (!request_id || request_id->empty()) return {flag, nullptr};
  std::string key = fmt::format("{}:{}", window_label, *request_id);
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    r.flags[key] = flag;
  }
  return {flag, std::make_unique<Registered>(std::move(key), flag)};
}

bool cancel(const std::string& key) {
  auto& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.flags.find(key);
  if (it == r.flags.end()) return false;
  it->second->store(true);
  return true;
}

runtime::Slots& slots() {
  // Never destroyed: a read may still release its slot while the process ends.
  static runtime::Slots* s = new runtime::Slots(SLOTS);
  return *s;
}

void set_executable_for_tests(std::filesystem::path exe) {
  std::lock_guard g(exe_lock);
  exe_override = std::move(exe);
}

Result<sheet::SheetView> run(const WorkerRequest& request, const Flag& cancel_flag) {
  auto exe = TRY(executable());

  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(fmt::format("spreadsheet worker: {}", sys_error(errno)));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail(fmt::format("spreadsheet worker: {}", sys_error(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (request.fd >= 0) posix_spawn_file_actions_adddup2(&actions, request.fd, kHandedFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::prepare_spawnattr(&attr);

  // Nothing of the application's environment reaches the worker but the parent's id: the
  // worker reads a file and needs nothing else.
  std::string parent = fmt::format("KIVO_PARENT_PID={}", ::getpid());
  char* envp[] = {parent.data(), nullptr};
  std::string exe_text = exe.string();
  std::string flag = "--kivo-sheet-worker", mode = "1";
  char* argv[] = {exe_text.data(), flag.data(), mode.data(), nullptr};

  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, exe_text.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return fail(fmt::format("spreadsheet worker: {}", sys_error(spawned)));
  }

  // The request, encoded once the child runs. One that cannot be encoded is never sent: the
  // child's input closes empty, and its answer to that is not read.
  auto text = encode(request);
  if (!text) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    end_child(pid);
    return fail(std::move(text).error());
  }
  // A worker that stops reading early only loses its own request.
  {
    std::size_t done = 0;
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    while (done < text->size()) {
      ssize_t n = ::write(in_pipe[1], text->data() + done, text->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
    // Drop a SIGPIPE this thread may have earned before unblocking.
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  std::string output;
  std::thread reader([fd = out_pipe[0], &output] {
    std::vector<char> buf(64 * 1024);
    while (output.size() <= kOutputCap) {
      ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), kOutputCap + 1 - output.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buf.data(), static_cast<std::size_t>(n));
    }
  });

  bool failed = false;
  auto start = Clock::now();
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      failed = true;
      break;
    }
    if (Clock::now() - start > std::chrono::seconds(kWaitSeconds) || cancel_flag->load()) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      failed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The worker is gone; a grandchild holding the pipe is not possible (it starts none), so
  // the reader sees the end of the output now.
  reader.join();
  ::close(out_pipe[0]);

  if (failed || output.size() > kOutputCap) return fail(malformed(request.label));
  auto reply = find_reply(output);
  if (!reply) return fail(malformed(request.label));
  return std::move(*reply);
}

int worker_main() {
  // Before anything else allocates, so every byte of the worker is counted.
  alloc_cap::switch_on(alloc_cap::kWorkerLimit);
  ::signal(SIGPIPE, SIG_IGN);
  auto start = Clock::now();
  pid_t parent = ::getppid();
  std::thread(self_limit, parent, start).detach();

  std::string input;
  {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 2;
      if (n == 0) break;
      std::size_t room = kRequestCap - input.size();
      input.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      if (input.size() >= kRequestCap) break;
    }
  }

  Result<sheet::SheetView> reply = fail("invalid spreadsheet request");
  auto request = decode(input);
  if (request && !request->path.empty() && request->path.front() == '/')
    reply = sheet::parse_sheet(request->path, request->label, request->sheet, request->start_row, request->max_rows,
                               request->max_cols);

  std::string line = reply_line(reply);
  flockfile(stdout);
  bool ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  ok = std::fflush(stdout) == 0 && ok;
  funlockfile(stdout);
  return ok ? 0 : 1;
}

}  // namespace kivo::sheet_worker

namespace kivo::sheet {

Result<SheetView> read_sheet_cancellable(const std::filesystem::path& root, std::string_view path,
                                         const std::optional<std::string>& sheet, std::uint32_t start_row,
                                         std::uint32_t max_rows, std::uint32_t max_cols,
                                         const sheet_worker::Flag& cancel) {
  // Opened beneath the root and handed over open: a folder swapped for a link between the
  // check and the worker's start cannot lead the worker to a file outside the project.
  fsops::Fd file(TRY(fsops::open_for_reading(root, path)));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(fsops::io_err("cannot read", path, fsops::FsError::os(errno)));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kFileCap) return fail(too_large(path, size));
  sheet_worker::WorkerRequest request{fmt::format("/proc/self/fd/{}", sheet_worker::kHandedFd), std::string(path), sheet,
                                      start_row, max_rows, max_cols, file.get()};
  return sheet_worker::run(request, cancel);
}

}  // namespace kivo::sheet
