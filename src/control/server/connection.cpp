#include "control/server/connection.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "base/config/config.hpp"
#include "control/protocol/strict_json.hpp"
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

template <class Socket>
class Connection : public std::enable_shared_from_this<Connection<Socket>> {
 public:
  Connection(Socket socket, asio::io_context& io, std::shared_ptr<Backend> backend, std::shared_ptr<Tokens> tokens,
             std::shared_ptr<Admission> admission)
      : sock_(std::move(socket)),
        io_(io),
        backend_(std::move(backend)),
        tokens_(std::move(tokens)),
        admission_(std::move(admission)),
        drain_timer_(sock_.get_executor()),
        hello_timer_(sock_.get_executor()) {}

  ~Connection() { stop_waiting(); }

  void start() {
    if (admission_->waiting.fetch_add(1) >= kMaxWaitingForHello) {
      admission_->waiting.fetch_sub(1);
      // Best effort: the peer learns why, if it reads at once; the connection ends either way.
      static const std::string refusal =
          protocol::compact(protocol::err(nullptr, RpcError::make(protocol::kUnauthorized,
                                                                 "too many connections are waiting for `hello`"))) +
          "\n";
      std::error_code ignored;
      sock_.non_blocking(true, ignored);
      sock_.write_some(asio::buffer(refusal), ignored);
      sock_.shutdown(asio::socket_base::shutdown_both, ignored);
      sock_.close(ignored);
      return;
    }
    waiting_ = true;
    hello_timer_.expires_after(kHelloDeadline);
    hello_timer_.async_wait([weak = std::weak_ptr<Connection>(this->shared_from_this())](std::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_ || self->caller_) return;
      self->queue(protocol::err(nullptr, RpcError::make(protocol::kUnauthorized, "no `hello` in time")));
      self->cancel_calls();
      self->reading_done_ = true;
      if (!self->writing_) self->close_now();
    });
    asio::dispatch(sock_.get_executor(), [self = this->shared_from_this()] { self->first_read(); });
  }

 private:
  // A new client usually writes its first lines right after connecting, so they are mostly
  // there when the connection is accepted: reading them here spares handing the completion
  // of an asynchronous read to another pool thread before the first request can start.
  void first_read() {
    std::error_code ec;
    sock_.non_blocking(true, ec);
    if (!ec) {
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
          handle_line(last);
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
    holding_replies_ = false;
    if (closed_) return;
    if (!writing_ && !out_.empty()) write_next();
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
    auto parsed = protocol::parse_strict(line);
    if (!parsed) return queue(protocol::err(nullptr, RpcError::make(protocol::kParseError, "Parse error")));
    const json& v = parsed->value;
    json id = nullptr;
    std::optional<std::string> method;
    json params = nullptr;
    const protocol::DuplicateKey* envelope_dup = nullptr;
    if (v.is_object()) {
      envelope_dup = protocol::duplicate_in(*parsed, json::json_pointer());
      // With "id" given twice there is no telling which one the peer meant.
      if (auto it = v.find("id"); it != v.end() && !(envelope_dup && envelope_dup->key == "id")) id = *it;
      if (auto it = v.find("method"); it != v.end() && it->is_string()) method = it->get<std::string>();
      if (auto it = v.find("params"); it != v.end()) params = *it;
    }
    if (!method || envelope_dup)
      return queue(protocol::err(id, RpcError::make(protocol::kInvalidRequest, "Invalid Request")));
    std::optional<std::string> params_dup;
    if (auto d = protocol::duplicate_in(*parsed, json::json_pointer("/params"))) params_dup = d->key;

    if (*method == "ping") return queue(protocol::ok(id, json::object()));
    if (*method == "hello") return on_hello(id, params, params_dup);
    if (!caller_)
      return queue(protocol::err(id, RpcError::make(protocol::kUnauthorized, "send `hello` with a token first")));
    if (!token_ || !tokens_->check(*token_))
      return queue(protocol::err(id, RpcError::make(protocol::kUnauthorized, "this connection's token was revoked")));
    if (*method == "actions.version") {
      try {
        return queue(protocol::ok(id, json{{"version", backend_->actions_version()}}));
      } catch (const std::exception& e) {
        return queue(protocol::err(id, RpcError::make(protocol::kFailed, e.what())));
      }
    }
    spawn_call(std::move(id), std::move(*method), std::move(params), std::move(params_dup));
  }

  void on_hello(const json& id, const json& params, const std::optional<std::string>& dup) {
    auto caller = hello(params, *tokens_, dup ? std::optional<std::string_view>(*dup) : std::nullopt);
    if (!caller) return queue(protocol::err(id, caller.error()));
    token_.reset();
    if (auto t = params.find("token"); t != params.end() && t->is_string())
      token_ = std::string(protocol::trim_unicode(t->get_ref<const std::string&>()));
    caller_ = std::move(*caller);
    stop_waiting();
    queue(protocol::ok(id, json{{"server", config::kProductName},
                                {"version", config::kVersion},
                                {"protocolVersion", protocol::PROTOCOL_VERSION},
                                {"caller", caller_->to_json()}}));
  }

  void spawn_call(json id, std::string method, json params, std::optional<std::string> dup) {
    const std::uint64_t n = ++next_call_;
    Cancel cancel;
    inflight_.emplace(n, cancel);
    std::weak_ptr<Connection> weak = this->shared_from_this();
    auto exec = sock_.get_executor();
    Completion done = [weak, exec, n, id = std::move(id)](protocol::RpcResult<json> r) {
      asio::post(exec, [weak, n, id, r = std::move(r)]() mutable {
        if (auto self = weak.lock()) self->on_call_done(n, id, std::move(r));
      });
    };
    asio::post(io_, [backend = backend_, caller = *caller_, method = std::move(method), params = std::move(params),
                     dup = std::move(dup), cancel, done = std::move(done)]() mutable {
      dispatch(*backend, std::move(caller), method, params, cancel, std::move(done),
               dup ? std::optional<std::string_view>(*dup) : std::nullopt);
    });
  }

  void on_call_done(std::uint64_t n, const json& id, protocol::RpcResult<json> r) {
    auto it = inflight_.find(n);
    if (it == inflight_.end()) return;  // cancelled meanwhile, or answered twice
    inflight_.erase(it);
    queue(r ? protocol::ok(id, std::move(*r)) : protocol::err(id, r.error()));
    if (read_paused_ && !reading_done_ && !closed_ && inflight_.size() < kMaxCallsInFlight) {
      read_paused_ = false;
      read_more();
      paused_self_.reset();
    }
  }

  void queue(const json& reply) {
    if (closed_ || writer_stopped_) return;
    std::string line = protocol::compact(reply);
    line.push_back('\n');
    const std::size_t byte_cap = caller_ ? kMaxQueuedReplyBytes : kPreHelloReplyBytes;
    if (!out_.empty() && (out_.size() >= kMaxQueuedReplies || out_bytes_ + line.size() > byte_cap)) {
      drop("kivo control: closing a connection that does not read its replies\n");
      return;
    }
    out_bytes_ += line.size();
    out_.push_back(std::move(line));
    if (!writing_ && !holding_replies_) write_next();
  }

  void write_next() {
    writing_ = true;
    asio::async_write(sock_, asio::buffer(out_.front()),
                      [self = this->shared_from_this()](std::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(std::error_code ec) {
    writing_ = false;
    if (closed_) return;
    if (ec) {
      // Nothing more can reach the peer; later replies are discarded while reading goes on.
      writer_stopped_ = true;
      out_.clear();
      out_bytes_ = 0;
      std::error_code ignored;
      sock_.shutdown(asio::socket_base::shutdown_send, ignored);
      if (reading_done_) close_now();
      return;
    }
    out_bytes_ -= out_.front().size();
    out_.pop_front();
    if (!out_.empty())
      write_next();
    else if (reading_done_)
      close_now();
  }

  void end_of_input(bool failed) {
    reading_done_ = true;
    if (failed) queue(protocol::err(nullptr, RpcError::make(protocol::kInvalidRequest, "request too large")));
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
    admission_->waiting.fetch_sub(1);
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
    out_.clear();
    out_bytes_ = 0;
    close_now();
  }

  Socket sock_;
  asio::io_context& io_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<Tokens> tokens_;
  std::shared_ptr<Admission> admission_;
  bool waiting_ = false;
  asio::steady_timer drain_timer_;
  asio::steady_timer hello_timer_;

  std::array<char, kReaderBuffer> rbuf_{};
  std::string line_;

  std::deque<std::string> out_;  // the front is being written while `writing_`
  std::size_t out_bytes_ = 0;
  bool writing_ = false;
  bool writer_stopped_ = false;
  bool holding_replies_ = false;

  std::optional<protocol::Caller> caller_;
  std::optional<std::string> token_;
  std::unordered_map<std::uint64_t, Cancel> inflight_;
  std::uint64_t next_call_ = 0;

  bool read_paused_ = false;
  std::shared_ptr<Connection> paused_self_;
  bool reading_done_ = false;
  bool closed_ = false;
};

template <class Socket>
void serve(Socket socket, asio::io_context& io, std::shared_ptr<Backend> backend, std::shared_ptr<Tokens> tokens,
           std::shared_ptr<Admission> admission) {
  std::make_shared<Connection<Socket>>(std::move(socket), io, std::move(backend), std::move(tokens),
                                       std::move(admission))
      ->start();
}

}  // namespace

void serve_conn(asio::local::stream_protocol::socket socket, asio::io_context& io, std::shared_ptr<Backend> backend,
                std::shared_ptr<Tokens> tokens, std::shared_ptr<Admission> admission) {
  serve(std::move(socket), io, std::move(backend), std::move(tokens), std::move(admission));
}

void serve_conn(asio::ip::tcp::socket socket, asio::io_context& io, std::shared_ptr<Backend> backend,
                std::shared_ptr<Tokens> tokens, std::shared_ptr<Admission> admission) {
  serve(std::move(socket), io, std::move(backend), std::move(tokens), std::move(admission));
}

}  // namespace kivo::control::server
