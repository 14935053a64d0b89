#pragma once
// The window keys: the shortcuts a window's interface keeps while one of its tab pages has
// the keyboard, as the browser state stores them per window.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::browser::host {
struct Chord;
}

namespace kivo::browser::window_keys {

struct WinKey {
  std::string code;
  bool ctrl = false, alt = false, shift = false, meta = false;
  std::string k;
  bool soft = false;
  bool valid() const;
  bool operator==(const WinKey&) const = default;
};

// The window's key for a chord pressed before the page sees it (soft keys excluded).
std::optional<std::string> match(const std::vector<WinKey>& table, const host::Chord& chord);

// Per window label, the entries its interface stored last, in the order given. It lives in
// the browser state and is read and written only under its lock.
struct Book {
  std::map<std::string, std::vector<WinKey>> tables;
  // Stores the window's list; false when it equals the stored one (order matters).
  bool set(const std::string& window, std::vector<WinKey> keys);
  // The window's table as pages get it (an empty array for a window without one), each entry's
  // keys in the order code, ctrl, alt, shift, meta, k, soft.
  nlohmann::ordered_json table(const std::string& window) const;
  // Whether the window's table has an entry named `k`.
  bool knows(const std::string& window, const std::string& k) const;
  std::optional<std::string> hard_key(const std::string& window, const host::Chord& chord) const;
};

}  // namespace kivo::browser::window_keys
