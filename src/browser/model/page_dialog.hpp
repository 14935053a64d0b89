#pragma once
// The dialog a page holds open in its tab (an alert, a confirmation, a text prompt, a
// sign-in or a file chooser), as the tab's record carries it, and the answer given to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::browser::page_dialog {

// Written and read as its name.
enum class DialogKind : std::uint8_t { Alert = 0, Confirm = 1, Prompt = 2, Auth = 3, File = 4 };

// "alert", "confirm", "prompt", "auth" or "file".
std::string_view kind_name(DialogKind kind);
// A kind from its name; any other value fails in the JSON reader's words.
Result<DialogKind> read_kind(const nlohmann::json& v);

struct PageDialog {
  std::uint64_t id = 0;  // an answer may name it
  DialogKind kind = DialogKind::Alert;
  std::string message;
  std::string origin;  // of the page that opened it
  std::optional<std::string> default_text;  // a prompt's preset text
  bool retry = false;  // a sign-in asked again after a failed attempt
  std::vector<std::string> accept;  // the file types a chooser takes
  bool multiple = false;
  bool directories = false;
  bool panel = false;
  bool popup = false;  // it belongs to the tab's sign-in pop-up
  std::uint32_t count = 0;

  // Compact text, keys in declaration order: the optional text only when set, the list only
  // when not empty, the flags only when true.
  void write(std::string& out) const;
  std::string text() const;
  static Result<PageDialog> read(const nlohmann::json& v);
  bool operator==(const PageDialog&) const = default;
};

// The record as a JSON value (the same members as `write`).
void to_json(nlohmann::json& out, const PageDialog& d);

// What the interface's bar or an agent answers.
struct Answer {
  bool accept = false;  // OK, sign in, choose; false cancels
  std::optional<std::string> text;  // a prompt's text
  std::optional<std::string> username, password;  // a sign-in's
  std::optional<std::vector<std::string>> files;  // absolute paths for a chooser
  bool mute = false;  // also stop the page's further alerts, confirmations and prompts

  // From {accept, text, username, password, files, mute} or the same six in an array.
  static Result<Answer> read(const nlohmann::json& v);
};

// The dialog as agents and tab descriptions show it: kind, message, origin and how to answer
// it, with what belongs to its kind.
nlohmann::json summary(const PageDialog& d);
// The refusal of page work that the dialog holds up.
std::string blocked(const PageDialog& d);

}  // namespace kivo::browser::page_dialog
