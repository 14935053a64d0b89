#include "forge/http/overlap.hpp"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace kivo::forge::http {

namespace {

using Step = FResult<std::optional<std::string>>;

// The helper thread that reads pages, one handed over at a time. Started with the first page
// that has a request overlapping it, so a chain of one page starts no thread.
class Reader {
 public:
  explicit Reader(const PageChain& chain) : chain_(chain) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void start(Response page) {
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    {
      std::lock_guard lock(mutex_);
      page_ = std::move(page);
    }
    wake_.notify_all();
  }

  Step wait() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return done_.has_value() || thrown_; });
    if (auto thrown = std::exchange(thrown_, nullptr)) std::rethrow_exception(thrown);
    Step out = std::move(*done_);
    done_.reset();
    return out;
  }

 private:
  void serve() {
    for (;;) {
      std::optional<Response> page;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || page_.has_value(); });
        if (!page_) return;
        page.swap(page_);
      }
      std::optional<Step> done;
      std::exception_ptr thrown;
      try {
        done.emplace(chain_.read(std::move(*page)));
      } catch (...) {
        thrown = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        done_ = std::move(done);
        thrown_ = thrown;
      }
      wake_.notify_all();
    }
  }

  const PageChain& chain_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Response> page_;
  std::optional<Step> done_;
  std::exception_ptr thrown_;
  bool stop_ = false;
};

}  // namespace

FResult<ChainEnd> walk_pages(Http& http, const Auth& auth, std::string first, std::uint32_t cap,
                             const PageChain& chain) {
  ChainEnd end;
  if (cap == 0) {
    end.more = true;
    return end;
  }
  auto answer = TRY(http.get(first, auth));
  Reader reader(chain);
  bool guessing = static_cast<bool>(chain.guess);
  for (;;) {
    end.pages += 1;
    // No page past the cap is ever asked for, guessed or not.
    std::optional<std::string> guessed;
    if (guessing && end.pages < cap) guessed = chain.guess(answer.text);
    std::optional<FResult<Response>> ahead;
    Step next = std::optional<std::string>();
    if (guessed) {
      reader.start(std::move(answer));
      ahead.emplace(http.get(*guessed, auth));
      next = reader.wait();
    } else {
      next = chain.read(std::move(answer));
    }
    if (!next) return fail_with(std::move(next).error());
    if (!*next) return end;
    if (end.pages >= cap) {
      end.more = true;
      return end;
    }
    if (ahead && **next == *guessed) {
      answer = TRY(std::move(*ahead));
    } else {
      // A page that misled the guess: the rest of the chain is read without guessing, so a
      // walk never asks for more than one page beyond those it reads.
      if (ahead) guessing = false;
      answer = TRY(http.get(**next, auth));
    }
  }
}

// An answer longer than this is read once it is whole: its copy beside the answer's own body
// would cost more memory than the overlap is worth.
constexpr std::uint64_t kArrivingMax = std::uint64_t{64} << 20;

struct ArrivingRead::State {
  std::mutex mutex;
  std::condition_variable wake;
  // The body so far, in room fixed by the announced length, so the helper reads bytes that
  // never move while the next ones are written after them.
  std::unique_ptr<char[]> bytes;
  std::size_t room = 0;
  std::size_t have = 0;
  bool off = false;   // no announced length, too long, or longer than announced
  bool done = false;  // no more pieces: the helper stops
  std::optional<kivo::json::ArrivingDoc> reader;
  std::thread helper;

  void serve() {
    std::size_t seen = 0;
    for (;;) {
      std::size_t now = 0;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return done || (!off && have > seen); });
        if (done || off) return;
        now = have;
      }
      // Only bytes below `have` are read; the hook writes after them.
      reader->read_more(std::string_view(bytes.get(), now));
      seen = now;
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    wake.notify_all();
    if (helper.joinable()) helper.join();
  }
};

ArrivingRead::ArrivingRead() : state_(std::make_unique<State>()) {}

ArrivingRead::~ArrivingRead() { state_->stop(); }

Http::PieceFn ArrivingRead::hook() {
  return [st = state_.get()](std::string_view piece, std::optional<std::uint64_t> total) {
    if (st->off) return;
    if (!st->bytes) {
      if (!total || *total == 0 || *total > kArrivingMax) {
        std::lock_guard lock(st->mutex);
        st->off = true;
        return;
      }
      st->room = static_cast<std::size_t>(*total);
      st->bytes = std::make_unique<char[]>(st->room);
      st->reader.emplace(st->room);
      st->helper = std::thread([st] { st->serve(); });
    }
    std::lock_guard lock(st->mutex);
    if (piece.size() > st->room - st->have) {
      st->off = true;
    } else {
      std::memcpy(st->bytes.get() + st->have, piece.data(), piece.size());
      st->have += piece.size();
    }
    st->wake.notify_all();
  };
}

Result<kivo::json::Doc> ArrivingRead::table(std::string text) {
  state_->stop();
  auto& st = *state_;
  if (st.reader && !st.off && st.have == text.size() && std::memcmp(st.bytes.get(), text.data(), text.size()) == 0)
    return st.reader->finish(std::move(text));
  return kivo::json::Doc::parse(std::move(text));
}

}  // namespace kivo::forge::http
