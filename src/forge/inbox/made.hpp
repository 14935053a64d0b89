#pragma once
// What an account's inbox made of its hosts' answers, kept with those answers, so that an
// answer that came back unchanged is not read and sorted again on every refresh.
//
// An answer is held here as the entity-tag cache's kept value (the very object: the cache
// hands back the same one while the host answers not-modified, and a new one once anything
// changed) or as the text of an answer that carries no entity tag (equal text, equal
// result). What is kept is found again only for exactly the same answers and the same
// `extra` (whatever else the result depends on: the repository filter, the login). Kept
// values are only watched, not held, so an entry whose value the cache let go of (a changed
// answer, a removed account) is never found again and is dropped on the next keep.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::forge::inbox {

// One answer a result was made of.
using Source = std::variant<std::shared_ptr<const nlohmann::json>, std::string>;

// The words as one text no other list of words gives: each one's length, then the word.
inline std::string words_key(const std::vector<std::string_view>& words) {
  std::string out;
  for (auto w : words) out.append(std::to_string(w.size())).append(":").append(w);
  return out;
}
// A repository filter (none: every repository) as a part of `extra`.
inline std::string filter_key(const std::optional<std::vector<std::string>>& repos) {
  if (!repos) return "all";
  std::vector<std::string_view> words(repos->begin(), repos->end());
  return "only" + words_key(words);
}

template <typename Made>
class MadeFrom {
 public:
  // What was made of exactly `from` with `extra` for `account`, when it was kept.
  std::optional<Made> find(std::string_view account, const std::vector<Source>& from, std::string_view extra) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account);
    if (it == entries_.end() || !it->second.same(from, extra)) return std::nullopt;
    return it->second.made;
  }

  // Whether what is kept for `account` with `extra` was made of answers that begin with
  // exactly `from` (perhaps followed by more).
  bool begins(std::string_view account, const std::vector<Source>& from, std::string_view extra) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account);
    return it != entries_.end() && it->second.same(from, extra, true);
  }

  void keep(std::string_view account, const std::vector<Source>& from, std::string extra, Made made) {
    Entry e{{}, std::move(extra), std::move(made)};
    for (const auto& s : from) {
      if (const auto* v = std::get_if<0>(&s)) e.from.emplace_back(std::weak_ptr<const nlohmann::json>(*v));
      else e.from.emplace_back(std::get<1>(s));
    }
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const auto& x) { return x.second.gone(); });
    entries_.insert_or_assign(std::string(account), std::move(e));
  }

 private:
  using Held = std::variant<std::weak_ptr<const nlohmann::json>, std::string>;
  struct Entry {
    std::vector<Held> from;
    std::string extra;
    Made made;

    bool gone() const {
      for (const auto& h : from)
        if (const auto* w = std::get_if<0>(&h); w && w->expired()) return true;
      return false;
    }
    bool same(const std::vector<Source>& now, std::string_view with, bool prefix = false) const {
      if ((prefix ? now.size() > from.size() : now.size() != from.size()) || extra != with) return false;
      for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i].index() != from[i].index()) return false;
        if (const auto* v = std::get_if<0>(&now[i])) {
          // A live watched value is the same object only when it is this one; an expired
          // one can never be.
          auto held = std::get<0>(from[i]).lock();
          if (!held || held.get() != v->get()) return false;
        } else if (std::get<1>(now[i]) != std::get<1>(from[i])) {
          return false;
        }
      }
      return true;
    }
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace kivo::forge::inbox
