#include "platform/http/media_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/text.hpp"
#include "platform/glib.hpp"

namespace kivo::http::media {
namespace {

constexpr std::string_view kPrefix = "/media/";
// How much of a file is read per written piece of an answer: a long range is streamed in
// these rather than held in memory whole.
constexpr std::size_t kChunk = 256 * 1024;

bool ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rejects an empty string, a sign, trailing text and a value above 64 bits, so "12x" and a number
// of 30 nines both give nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!ascii_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Only ASCII letters and digits get through, because the result is put into a URL as it stands:
// "a/Song.MP3" gives "mp3", while ".mp3", "song" and "a.m-p" give an empty string.
std::string lower_ext(std::string_view name) {
  auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return ext;
}

// An open file shared by its registration and the answers still streaming from it, so
// that ending the registration never closes a descriptor under a running answer.
struct Fd {
  int fd = -1;
  // Takes ownership of the descriptor. Copying is off because two owners would close the same
  // number twice.
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct Entry {
  std::string path;  // "/media/{token}{.ext}"
  std::string owner;
  std::string type;
  std::shared_ptr<Fd> file;
};

// An answer being written: the next piece is read when the last one went out.
struct Stream {
  std::shared_ptr<Fd> file;
  std::uint64_t next = 0;
  std::uint64_t left = 0;
};

// Reads up to `n` bytes at `offset`; fewer only at the end of the file or on an error.
std::string read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the descriptor's own position alone, so several answers can read one shared
    // descriptor at different offsets.
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// Appends the next piece of the answer, and ends the body after the last one (or when
// the file came up short: a file cut down while it plays ends the answer early).
void feed(SoupServerMessage* msg, Stream& s) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (s.left == 0) {
    soup_message_body_complete(body);
    return;
  }
  // A body of 600 KiB goes out as pieces of 256, 256 and 88 KiB.
  auto piece = read_at(s.file->fd, s.next, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, s.left)));
  if (piece.empty()) {
    s.left = 0;
    soup_message_body_complete(body);
    return;
  }
  s.next += piece.size();
  s.left -= piece.size();
  // The bytes are copied because `piece` ends with this call, while the library writes the body
  // later.
  soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
  if (s.left == 0) soup_message_body_complete(body);
}

void wrote_chunk(SoupServerMessage* msg, gpointer data) {
  auto* s = static_cast<Stream*>(data);
  // The signal also comes after the last piece, when the body is already complete; the check keeps
  // it from being completed a second time.
  if (s->left > 0) feed(msg, *s);
}

void free_stream(gpointer data, GClosure*) { delete static_cast<Stream*>(data); }

}  // namespace

// Malformed or unsupported headers, several ranges included, are ignored and the whole file is
// answered; only a well-formed range that selects no byte is unsatisfiable. With a size of 1000,
// "bytes=900-5000" gives 900-999, "bytes=1000-" is unsatisfiable, and "bytes=5-2" gives the whole
// file.
RangeOutcome parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeOutcome whole{RangeAnswer::Whole, size ? Span{0, size - 1} : Span{}};
  if (!header) return whole;
  std::string_view h = text::trim_end(text::trim_start(*header, " \t"), " \t");
  constexpr std::string_view unit = "bytes=";
  if (!h.starts_with(unit)) return whole;
  h.remove_prefix(unit.size());
  if (h.find(',') != std::string_view::npos) return whole;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  auto a = text::trim_end(text::trim_start(h.substr(0, dash), " \t"), " \t");
  auto b = text::trim_end(text::trim_start(h.substr(dash + 1), " \t"), " \t");
  const RangeOutcome none{RangeAnswer::Unsatisfiable, {}};
  if (a.empty()) {
    // The last n bytes.
    auto n = number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return none;
    // Both ends are inclusive. With a size of 1000, "-200" gives 800-999 and "-5000" is cut to
    // 0-999; the test above keeps `size - 1` from wrapping on an empty file.
    return {RangeAnswer::Partial, {size - std::min(*n, size), size - 1}};
  }
  auto first = number(a);
  if (!first) return whole;
  std::uint64_t last = size ? size - 1 : 0;
  if (!b.empty()) {
    auto l = number(b);
    if (!l || *l < *first) return whole;
    last = std::min(*l, last);
  }
  // Tested after the syntax, so a malformed end still means the whole file. For an empty file
  // every start lands here.
  if (*first >= size) return none;
  return {RangeAnswer::Partial, {*first, last}};
}

std::string_view media_type(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp3", "audio/mpeg"},  {"m4a", "audio/mp4"},  {"aac", "audio/aac"},      {"wav", "audio/wav"},
      {"flac", "audio/flac"}, {"ogg", "audio/ogg"},  {"oga", "audio/ogg"},      {"opus", "audio/ogg"},
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},  {"mov", "video/quicktime"}, {"webm", "video/webm"},
  };
  auto ext = lower_ext(name);
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

struct Server::Impl {
  bool log = false;
  mutable std::mutex mutex;
  std::vector<Entry> files;  // oldest first
  std::optional<std::uint16_t> port;
  std::string start_error;
  bool started = false;
  glib::Owned<GMainContext, g_main_context_unref> context;
  glib::Owned<GMainLoop, g_main_loop_unref> loop;  // goes before its context
  std::thread thread;

  // Call with `mutex` held. The outcome of the first call is kept: later calls return the same
  // success or the same error, without another try.
  Status start();
  void serve(SoupServerMessage* msg, const char* path);
  void answer(SoupServerMessage* msg, const char* method, const char* range, unsigned status) const {
    soup_server_message_set_status(msg, status, nullptr);
    if (log) diag::warn("media {} {} {}", method, range ? range : "-", status);
  }
};

Status Server::Impl::start() {
  if (started) {
    if (port) return {};
    return fail(start_error);
  }
  started = true;
  context.reset(g_main_context_new());
  loop.reset(g_main_loop_new(context.get(), FALSE));
  std::promise<std::expected<std::uint16_t, std::string>> ready;
  auto listening = ready.get_future();
  // `ready` lives on the stack of `start`, which waits for its value. Each path must therefore set
  // it exactly once, or `start` would never return.
  thread = std::thread([this, &ready] {
    // The library attaches its sources to the thread's default context, so this must come before
    // the server is created and listens.
    g_main_context_push_thread_default(context.get());
    auto server = glib::GPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(
        server.get(), nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
          static_cast<Impl*>(self)->serve(msg, path);
        },
        this, nullptr);
    glib::Error error;
    std::uint16_t bound = 0;
    // Port 0 lets the system pick a free port, which is then read back from the server's address.
    if (soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out())) {
      glib::SList<GUri, g_uri_unref> uris(soup_server_get_uris(server.get()));
      if (uris) bound = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    }
    if (bound) ready.set_value(bound);
    else {
      ready.set_value(
          std::unexpected(fmt::format("cannot start the media server: {}", error.message("no address"))));
    }
    // Without a port the loop is skipped and the thread runs straight to its clean-up; it stays
    // joinable until the destructor.
    if (bound) g_main_loop_run(loop.get());
    soup_server_disconnect(server.get());
    server = {};
    // Let the closed connections finish their clean-up on this context.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  });
  auto outcome = listening.get();
  if (!outcome) {
    start_error = outcome.error();
    return fail(start_error);
  }
  port = *outcome;
  return {};
}

void Server::Impl::serve(SoupServerMessage* msg, const char* path) {
  const char* method = soup_server_message_get_method(msg);
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  const char* range = soup_message_headers_get_one(request, "Range");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // The shared pointer is copied under the lock, so a release or eviction during this answer
  // cannot close the file, and the lock is not held while reading.
  std::shared_ptr<Fd> file;
  std::string type;
  {
    std::lock_guard lock(mutex);
    for (const auto& e : files)
      if (path && e.path == path) {
        file = e.file;
        type = e.type;
        break;
      }
  }
  if (!file) return answer(msg, method, range, SOUP_STATUS_NOT_FOUND);
  const std::string_view verb = method ? method : "";
  const bool head = verb == "HEAD";
  if (verb != "GET" && !head) {
    soup_message_headers_replace(headers, "Allow", "GET, HEAD");
    return answer(msg, method, range, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode))
    return answer(msg, method, range, SOUP_STATUS_NOT_FOUND);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  auto outcome = parse_range(range ? std::optional<std::string_view>(range) : std::nullopt, size);
  if (outcome.answer == RangeAnswer::Unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    return answer(msg, method, range, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
  }
  const bool partial = outcome.answer == RangeAnswer::Partial;
  // The span is inclusive, so 0-0 is one byte; an empty file has no last byte and needs its own
  // case.
  const std::uint64_t length = size == 0 ? 0 : outcome.span.last - outcome.span.first + 1;
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  if (partial)
    soup_message_headers_replace(
        headers, "Content-Range", fmt::format("bytes {}-{}/{}", outcome.span.first, outcome.span.last, size).c_str());
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  answer(msg, method, range, partial ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // A HEAD answer carries the same headers as GET, length included, but no bytes are read for it.
  if (head || length == 0) {
    soup_message_body_complete(body);
    return;
  }
  // Lets the library drop pieces once written; otherwise a long file would pile up in memory.
  soup_message_body_set_accumulate(body, FALSE);
  auto* s = new Stream{file, outcome.span.first, length};
  // The signal connection owns `s` and frees it through `free_stream` when it goes, which also
  // drops the answer's hold on the file.
  g_signal_connect_data(msg, "wrote-chunk", G_CALLBACK(wrote_chunk), s, free_stream, GConnectFlags(0));
  // The first piece has to be queued here, since the signal only follows a written one.
  feed(msg, *s);
}

Server::Server(bool log) : impl_(std::make_unique<Impl>()) { impl_->log = log; }

Server::~Server() {
  if (impl_->thread.joinable()) {
    // Quit from inside the server's own loop: a quit that lands before the thread has begun
    // to run the loop is lost, and the thread would then run it for good.
    glib::Owned<GSource, g_source_unref> quit(g_idle_source_new());
    g_source_set_callback(
        quit.get(),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop.get(), nullptr);
    // The context takes its own reference to the source, so ours can be dropped before the join.
    // The loop and context outlive the thread because the join comes first.
    g_source_attach(quit.get(), impl_->context.get());
    quit.reset();
    impl_->thread.join();
  }
}

Result<std::string> Server::add(const std::string& owner, int fd, std::string_view name) {
  // Owns `fd` from the first line on, so it is closed even when the server fails to start.
  auto file = std::make_shared<Fd>(fd);
  std::lock_guard lock(impl_->mutex);
  // Waiting for the thread with the lock held does not deadlock: it reports its port before it
  // runs the loop, and takes this mutex only to serve a request.
  TRY_VOID(impl_->start());
  auto ext = lower_ext(name);
  Entry e{fmt::format("{}{}{}{}", kPrefix, crypto::random_hex(32), ext.empty() ? "" : ".", ext), owner,
          std::string(media_type(name)), std::move(file)};
  auto url = fmt::format("http://127.0.0.1:{}{}", *impl_->port, e.path);
  // At the limit the oldest entry goes, whoever owns it, and its URL answers 404 from then on.
  if (impl_->files.size() >= kMaxFiles) impl_->files.erase(impl_->files.begin());
  impl_->files.push_back(std::move(e));
  return url;
}

void Server::release(const std::string& owner) {
  std::lock_guard lock(impl_->mutex);
  // Stable, so the remaining entries stay oldest first, as the eviction in `add` relies on.
  auto it = std::stable_partition(impl_->files.begin(), impl_->files.end(),
                                  [&](const Entry& e) { return e.owner != owner; });
  impl_->files.erase(it, impl_->files.end());
}

std::size_t Server::size() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->files.size();
}

// Empty until a first `add` has started the server successfully.
std::optional<std::uint16_t> Server::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

namespace {
std::mutex shared_mutex;
Server* shared_server = nullptr;
}  // namespace

Server& shared() {
  std::lock_guard lock(shared_mutex);
  if (!shared_server) {
    const char* v = std::getenv("KIVO_MEDIA_LOG");
    // Kept for the life of the process: answers may still be streaming at exit.
    shared_server = new Server(v && std::string_view(v) == "1");
  }
  return *shared_server;
}

// Does not create the server when nothing has used it yet. The pointer stays valid after the lock
// is dropped, since the shared server is never deleted.
void release_window(const std::string& owner) {
  Server* s = nullptr;
  {
    std::lock_guard lock(shared_mutex);
    s = shared_server;
  }
  if (s) s->release(owner);
}

}  // namespace kivo::http::media
