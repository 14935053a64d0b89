#include "forge/http/page_chain.hpp"

#include <condition_variable>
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

  // The page's reading: taken back and done here when the helper has not begun it yet (a
  // machine too busy to run the helper soon is never slower than reading in turn).
  Step wait() {
    std::unique_lock lock(mutex_);
    if (page_) {
      std::optional<Response> page;
      page.swap(page_);
      lock.unlock();
      return chain_.read(std::move(*page));
    }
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

}  // namespace kivo::forge::http
