#pragma once
// Answers to a page's dialog (alert, confirm, prompt, sign-in, file chooser), from the
// interface's bar and from agents: checked against the dialog open in the tab.
#include <cstdint>
#include <optional>
#include <string>

#include "browser/browser.hpp"
#include "browser/model/page_dialog.hpp"

namespace kivo::browser {

using DialogAnswer = page_dialog::Answer;

// A copy of the dialog open in the tab; none when the tab is not open or shows none.
std::optional<page_dialog::PageDialog> dialog_of(shell::App& app, const std::string& tab);

// Checks the answer against the dialog open in `tab` (of number `id` when given) and answers
// the first mismatch; an answer that passes is refused, since the engine's own dialog takes
// the page's answer on this platform.
Status answer_dialog(shell::App& app, const std::string& tab, std::optional<std::uint64_t> id, const DialogAnswer& a);

}  // namespace kivo::browser
