#include "control/server/connection.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "base/config/config.hpp"
#include "platform/json/strict.hpp"
#include "control/protocol/text.hpp"
#include "control/server/dispatch.hpp"
#include "platform/diag.hpp"

namespace kivo::control::server {
namespace {

using nlohmann::json;
using protocol::RpcError;

bool blank(std::string_view line) {
  for (char c : line)
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  return true;
}

// The connection whose call is being handed to the back end on this thread, and which
// call: a back end that answers before it returns (a cheap action) is recognised, and its
// answer taken on the connection's own step instead of being posted back to it.
thread_local const void* t_handing_conn = nullptr;
thread_local std::uint64_t t_handing_call = 0;

class Handing {
 public:
  Handing(const void* conn, std::uint64_t call) {
    t_handing_conn = conn;
    t_handing_call = call;
  }
  ~Handing() { t_handing_conn = nullptr; }
  Handing(const Handing&) = delete;
  Handing& operator=(const Handing&) = delete;
};

const json& null_json() {
  static const json v;
  return v;
}

const json& empty_object() {
  static const json v = json::object();
  return v;
}

template <class Socket>
class Connection : public std::enable_shared_from_this<Connection<Socket>> {
 public:
  Connection(Socket socket, std::shared_ptr<Backend> backend, std::shared_ptr<Tokens> tokens,
             std::shared_ptr<Admission> admission, std::shared_ptr<void> seat)
      : seat_(std::move(seat)),
        sock_(std::move(socket)),
        backend_(std::move(backend)),
        tokens_(std::move(tokens)),
        admission_(std::move(admission)),
        drain_timer_(sock_.get_executor()),
        hello_timer_(sock_.get_executor()) {}

  ~Connection() { stop_waiting(); }

  void start() {
    // The place of the connection that waited longest goes to this one when none is free:
    // that one is closed on its own step.
    auto [place, evicted] = admission_->enter(
        [weak = std::weak_ptr<Connection>(this->shared_from_this()), exec = sock_.get_executor()] {
          asio::post(exec, [weak] {
            if (auto self = weak.lock()) self->evict();
          });
        });
    place_ = place;
    waiting_ = true;
    if (evicted) evicted();
    hello_timer_.expires_after(kHelloDeadline);
    hello_timer_.async_wait([weak = std::weak_ptr<Connection>(this->shared_from_this())](std::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_ || self->caller_) return;
      // Only replies go out on this channel, so the peer learns of the deadline from the close.
      self->cancel_calls();
      self->reading_done_ = true;
      if (!self->writing_) self->close_now();
    });
    // Replies are written from the connection's own step while the socket takes them; only
    // what it cannot take at once goes to an asynchronous write.
    std::error_code ec;
    sock_.non_blocking(true, ec);
    non_blocking_ = !ec;
    asio::dispatch(sock_.get_executor(), [self = this->shared_from_this()] { self->first_read(); });
  }

 private:
  // A new client usually writes its first lines right after connecting, so they are mostly
  // there when the connection is accepted: reading them here spares a trip through the
  // event loop before the first request can start.
  void first_read() {
    if (non_blocking_) {
      std::error_code ec;
      std::size_t n = sock_.read_some(asio::buffer(rbuf_), ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return on_read(ec, n);
    }
    read_more();
  }

  void read_more() {
    sock_.async_read_some(asio::buffer(rbuf_),
                          [self = this->shared_from_this()](std::error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(std::error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      if (ec == asio::error::eof) {
        // A last line without a line feed is served like any other.
        if (!line_.empty()) {
          std::string last = std::move(line_);
          line_.clear();
          holding_replies_ = true;
          handle_line(last);
          answer_handed();
          holding_replies_ = false;
          if (closed_) return;
          flush();
        }
        end_of_input(false);
      } else {
        end_of_input(true);
      }
      return;
    }
    std::string_view chunk(rbuf_.data(), n);
    // Replies to the lines of one read go out together once all of them are handled: a
    // client that sends "hello" and its first request at once gets the request started
    // before the hello's answer wakes it.
    holding_replies_ = true;
    for (auto lf = chunk.find('\n'); lf != std::string_view::npos && !closed_; lf = chunk.find('\n')) {
      if (line_.empty()) {
        handle_line(chunk.substr(0, lf));
      } else {
        line_.append(chunk.substr(0, lf));
        std::string whole = std::move(line_);
        line_.clear();
        handle_line(whole);
      }
      chunk.remove_prefix(lf + 1);
    }
    // Calls the back end answered at once reply after the read's other lines, as they
    // would had their answers come a moment later.
    if (!closed_) answer_handed();
    holding_replies_ = false;
    if (closed_) return;
    flush();
    if (closed_) return;
    line_.append(chunk);
    if (line_.size() > (caller_ ? kLineCap : kPreHelloLineCap)) {
      std::string().swap(line_);
      end_of_input(true);
      return;
    }
    if (inflight_.size() >= kMaxCallsInFlight) {
      // No read is pending now, and call completions hold the connection only weakly:
      // keep it alive until a call finishes and reading resumes.
      read_paused_ = true;
      paused_self_ = this->shared_from_this();
      return;
    }
    read_more();
  }

  void handle_line(std::string_view line) {
    if (blank(line)) return;
    auto parsed = kivo::json::parse_strict(line);
    if (!parsed) return queue_err(nullptr, RpcError::make(protocol::kParseError, "Parse error"));
    const json& v = parsed->value;
    json id = nullptr;
    const std::string* method = nullptr;
    const json* params = &null_json();
    // Only a doubled "id" or "method" makes the envelope unreadable: with either given twice
    // there is no telling which one the peer meant (and an echoed id could reach the wrong
    // waiting call). Any other member given twice reads as its last value.
    bool id_twice = false, method_twice = false;
    if (v.is_object()) {
      for (const auto& d : parsed->duplicates) {
        if (!d.object.empty()) continue;
        if (d.key == "id") id_twice = true;
        if (d.key == "method") method_twice = true;
      }
      if (auto it = v.find("id"); it != v.end() && !id_twice) id = *it;
      if (auto it = v.find("method"); it != v.end() && it->is_string()) method = &it->get_ref<const std::string&>();
      if (auto it = v.find("params"); it != v.end()) params = &*it;
    }
    if (!method || id_twice || method_twice)
      return queue_err(id, RpcError::make(protocol::kInvalidRequest, "Invalid Request"));
    // A member of the method's record given twice makes the record unreadable (which of the
    // two the peer meant is not known); members the record does not list are ignored, repeats
    // included.
    std::optional<std::string_view> params_dup;
    if (!parsed->duplicates.empty()) {
      static const std::vector<std::string_view> kHello = {"protocolVersion", "client", "role", "token"};
      static const std::vector<std::string_view> kList = {"prefix", "window"};
      static const std::vector<std::string_view> kCall = {"action", "args", "window", "timeoutMs"};
      const std::vector<std::string_view>* listed = *method == "hello"          ? &kHello
                                                    : *method == "actions.list" ? &kList
                                                    : *method == "actions.call" ? &kCall
                                                                                : nullptr;
      const json::json_pointer at("/params");
      if (listed)
        for (const auto& d : parsed->duplicates)
          if (d.object == at && std::find(listed->begin(), listed->end(), d.key) != listed->end()) {
            params_dup = d.key;
            break;
          }
    }

    if (*method == "ping") return queue_ok(id, empty_object());
    if (*method == "hello") return on_hello(id, *params, params_dup);
    if (!caller_) return queue_err(id, RpcError::make(protocol::kUnauthorized, "send `hello` with a token first"));
    if (!token_still_valid())
      return queue_err(id, RpcError::make(protocol::kUnauthorized, "this connection's token was revoked"));
    if (*method == "actions.version") {
      try {
        return queue_ok(id, json{{"version", backend_->actions_version()}});
      } catch (const std::exception& e) {
        return queue_err(id, RpcError::make(protocol::kFailed, e.what()));
      }
    }
    hand_call(std::move(id), *method, *params, params_dup);
  }

  // Whether the token of the last successful hello is still in the table. The table is
  // asked again only after it changed.
  bool token_still_valid() {
    if (!token_) return false;
    const std::uint64_t revision = tokens_->revision();
    if (checked_revision_ == revision) return true;
    if (!tokens_->check(*token_)) return false;
    checked_revision_ = revision;
    return true;
  }

  void on_hello(const json& id, const json& params, std::optional<std::string_view> dup) {
    auto caller = hello(params, *tokens_, dup);
    if (!caller) return queue_err(id, caller.error());
    token_.reset();
    checked_revision_.reset();
    if (auto t = params.find("token"); t != params.end() && t->is_string())
      token_ = std::string(protocol::trim_unicode(t->get_ref<const std::string&>()));
    caller_ = std::move(*caller);
    stop_waiting();
    queue_ok(id, json{{"server", config::kProductName},
                      {"version", config::kVersion},
                      {"protocolVersion", protocol::PROTOCOL_VERSION},
                      {"caller", caller_->to_json()}});
  }

  // Hands one call to the back end right here: its `call` and `list` only check the call
  // and pass the work on, so no other thread needs to be woken to start it.
  void hand_call(json id, std::string_view method, const json& params, std::optional<std::string_view> dup) {
    const std::uint64_t n = ++next_call_;
    Cancel cancel;
    inflight_.emplace_back(n, cancel);
    std::weak_ptr<Connection> weak = this->shared_from_this();
    Completion done = [weak, exec = sock_.get_executor(), n, me = static_cast<const void*>(this),
                       id = std::move(id)](protocol::RpcResult<json> r) mutable {
      // Completions fire at most once, so the id may be moved on.
      if (t_handing_conn == me && t_handing_call == n) {
        if (auto self = weak.lock()) self->handed_.push_back({n, std::move(id), std::move(r)});
        return;
      }
      asio::post(exec, [weak, n, id = std::move(id), r = std::move(r)]() mutable {
        if (auto self = weak.lock()) self->on_call_done(n, id, std::move(r));
      });
    };
    Handing handing(this, n);
    dispatch(*backend_, *caller_, method, params, cancel, std::move(done), dup);
  }

  void answer_handed() {
    // Answering cannot hand on new calls, but the two lists swap rather than move so that
    // both keep their room.
    while (!handed_.empty() && !closed_) {
      answering_.swap(handed_);
      for (auto& a : answering_) on_call_done(a.n, a.id, std::move(a.result));
      answering_.clear();
    }
  }

  void on_call_done(std::uint64_t n, const json& id, protocol::RpcResult<json> r) {
    auto it = std::find_if(inflight_.begin(), inflight_.end(), [n](const auto& c) { return c.first == n; });
    if (it == inflight_.end()) return;  // cancelled meanwhile, or answered twice
    // Order does not matter: the last entry takes the place of the finished one.
    if (it != inflight_.end() - 1) *it = std::move(inflight_.back());
    inflight_.pop_back();
    if (r)
      queue_ok(id, *r);
    else
      queue_err(id, r.error());
    if (read_paused_ && !reading_done_ && !closed_ && inflight_.size() < kMaxCallsInFlight) {
      read_paused_ = false;
      read_more();
      paused_self_.reset();
    }
  }

  void queue_ok(const json& id, const json& result) {
    queue([&] { writer_.ok(id, result); });
  }

  void queue_err(const json& id, const RpcError& error) {
    queue([&] { writer_.err(id, error); });
  }

  // Writes one reply line straight onto the end of the waiting replies.
  template <class Write>
  void queue(Write&& write) {
    if (closed_ || writer_stopped_) return;
    const std::size_t queued = pending_count_ + sending_count_;
    const std::size_t queued_bytes = pending_.size() + sending_.size();
    const std::size_t before = pending_.size();
    write();
    pending_.push_back('\n');
    const std::size_t line = pending_.size() - before;
    const std::size_t byte_cap = caller_ ? kMaxQueuedReplyBytes : kPreHelloReplyBytes;
    if (queued > 0 && (queued >= kMaxQueuedReplies || queued_bytes + line > byte_cap)) {
      drop("kivo control: closing a connection that does not read its replies\n");
      return;
    }
    ++pending_count_;
    if (!holding_replies_) flush();
  }

  // Hands the waiting replies to the socket: as much as it takes now, the rest to one
  // asynchronous write.
  void flush() {
    if (writing_ || closed_ || writer_stopped_ || pending_.empty()) return;
    std::size_t n = 0;
    if (non_blocking_) {
      std::error_code ec;
      n = sock_.write_some(asio::buffer(pending_), ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted)
        return write_failed();
      if (ec) n = 0;
      if (n == pending_.size()) {
        pending_.clear();
        pending_count_ = 0;
        trim(pending_);
        if (reading_done_) close_now();
        return;
      }
    }
    sending_.swap(pending_);
    sending_count_ = pending_count_;
    pending_.clear();
    pending_count_ = 0;
    writing_ = true;
    asio::async_write(sock_, asio::buffer(sending_.data() + n, sending_.size() - n),
                      [self = this->shared_from_this()](std::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(std::error_code ec) {
    writing_ = false;
    if (closed_) return;
    if (ec) return write_failed();
    sending_.clear();
    sending_count_ = 0;
    trim(sending_);
    if (!pending_.empty())
      flush();
    else if (reading_done_)
      close_now();
  }

  // Nothing more can reach the peer; later replies are discarded while reading goes on.
  void write_failed() {
    writer_stopped_ = true;
    std::string().swap(pending_);
    std::string().swap(sending_);
    pending_count_ = sending_count_ = 0;
    std::error_code ignored;
    sock_.shutdown(asio::socket_base::shutdown_send, ignored);
    if (reading_done_) close_now();
  }

  static void trim(std::string& buffer) {
    if (buffer.capacity() > kKeptWriteBuffer) std::string().swap(buffer);
  }

  void end_of_input(bool failed) {
    reading_done_ = true;
    if (failed) queue_err(nullptr, RpcError::make(protocol::kInvalidRequest, "request too large"));
    cancel_calls();
    if (closed_) return;
    if (!writing_) return close_now();
    drain_timer_.expires_after(kDrainTimeout);
    drain_timer_.async_wait([self = this->shared_from_this()](std::error_code ec) {
      if (!ec && !self->closed_) self->close_now();
    });
  }

  void cancel_calls() {
    auto calls = std::move(inflight_);
    inflight_.clear();
    for (auto& [n, cancel] : calls) cancel.cancel();
  }

  // This connection no longer counts as waiting for hello (it said it, or it ended).
  void stop_waiting() {
    if (!waiting_) return;
    waiting_ = false;
    admission_->leave(place_);
  }

  // A newer connection took this one's waiting place: unless it said hello meanwhile, it
  // ends, with nothing sent (only replies go out on this channel).
  void evict() {
    if (closed_ || caller_) return;
    waiting_ = false;
    cancel_calls();
    reading_done_ = true;
    if (!writing_) close_now();
  }

  void close_now() {
    closed_ = true;
    stop_waiting();
    paused_self_.reset();
    drain_timer_.cancel();
    hello_timer_.cancel();
    std::error_code ignored;
    sock_.shutdown(asio::socket_base::shutdown_both, ignored);
    sock_.close(ignored);
  }

  void drop(const char* why) {
    diag::raw(why);
    cancel_calls();
    std::string().swap(pending_);
    std::string().swap(sending_);
    pending_count_ = sending_count_ = 0;
    close_now();
  }

  // A call the back end answered before it returned.
  struct Handed {
    std::uint64_t n;
    json id;
    protocol::RpcResult<json> result;
  };

  std::shared_ptr<void> seat_;
  Socket sock_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<Tokens> tokens_;
  std::shared_ptr<Admission> admission_;
  bool waiting_ = false;
  Admission::Place place_ = 0;
  bool non_blocking_ = false;
  asio::steady_timer drain_timer_;
  asio::steady_timer hello_timer_;

  std::array<char, kReaderBuffer> rbuf_{};
  std::string line_;

  // Replies wait in `pending_` until the socket takes them; what an asynchronous write is
  // taking out sits in `sending_`. Both keep their room from call to call.
  std::string pending_;
  std::size_t pending_count_ = 0;
  protocol::ReplyWriter writer_{pending_};  // writes into `pending_`, whatever its contents
  std::string sending_;
  std::size_t sending_count_ = 0;
  bool writing_ = false;
  bool writer_stopped_ = false;
  bool holding_replies_ = false;

  std::optional<protocol::Caller> caller_;
  std::optional<std::string> token_;
  std::optional<std::uint64_t> checked_revision_;
  // Calls in flight, at most kMaxCallsInFlight and mostly one or two: a short list.
  std::vector<std::pair<std::uint64_t, Cancel>> inflight_;
  std::vector<Handed> handed_;
  std::vector<Handed> answering_;
  std::uint64_t next_call_ = 0;

  bool read_paused_ = false;
  std::shared_ptr<Connection> paused_self_;
  bool reading_done_ = false;
  bool closed_ = false;
};

}  // namespace

std::pair<Admission::Place, Admission::Evict> Admission::enter(Evict evict) {
  std::lock_guard lock(mutex_);
  Evict oldest;
  if (queue_.size() >= kMaxWaitingForHello) {
    oldest = std::move(queue_.front().second);
    index_.erase(queue_.front().first);
    queue_.pop_front();
  }
  Place place = next_++;
  queue_.emplace_back(place, std::move(evict));
  index_[place] = std::prev(queue_.end());
  return {place, std::move(oldest)};
}

void Admission::leave(Place place) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(place);
  if (it == index_.end()) return;
  queue_.erase(it->second);
  index_.erase(it);
}

std::size_t Admission::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

namespace {

template <class Socket>
void serve(Socket socket, std::shared_ptr<Backend> backend, std::shared_ptr<Tokens> tokens,
           std::shared_ptr<Admission> admission, std::shared_ptr<void> seat) {
  std::make_shared<Connection<Socket>>(std::move(socket), std::move(backend), std::move(tokens), std::move(admission),
                                       std::move(seat))
      ->start();
}

}  // namespace

void serve_conn(asio::local::stream_protocol::socket socket, std::shared_ptr<Backend> backend,
                std::shared_ptr<Tokens> tokens, std::shared_ptr<Admission> admission, std::shared_ptr<void> seat) {
  serve(std::move(socket), std::move(backend), std::move(tokens), std::move(admission), std::move(seat));
}

void serve_conn(asio::ip::tcp::socket socket, std::shared_ptr<Backend> backend, std::shared_ptr<Tokens> tokens,
                std::shared_ptr<Admission> admission, std::shared_ptr<void> seat) {
  serve(std::move(socket), std::move(backend), std::move(tokens), std::move(admission), std::move(seat));
}

}  // namespace kivo::control::server
