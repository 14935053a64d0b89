// Tool results and the next-step hints that turn a control-channel error into an
// instruction: what an agent reads after every tool call.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "control/mcp/mcp.hpp"

namespace kivo::control::mcp {
namespace {

// One result carries at most this many attachments...
constexpr std::size_t kMaxAttachments = 8;
// ...found at most this many levels below the top value.
constexpr int kMaxAttachmentDepth = 4;

// Folds case byte by byte so that `next_step` can match messages however they are capitalised; the
// phrases it looks for must therefore be written in lower case. The lambda takes `unsigned char`
// because `std::tolower` is undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

json text_result(std::string_view text, bool is_error) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", std::string(text)}}})}, {"isError", is_error}};
}

// Null becomes "OK" so that a call with nothing to return still reads as a success, and a string
// goes out bare, without JSON quotes. Other values are indented by two, with invalid UTF-8
// replaced instead of thrown on.
std::string render(const json& value) {
  if (value.is_null()) return "OK";
  if (value.is_string()) return value.get<std::string>();
  try {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

// Walks `value` depth first, moving base64 payloads into `attachments` and leaving a short note in
// their place. Arrays and objects each count as a level: in {"a": [{image}]} the image sits at
// depth 2. Whatever lies past either limit stays inline in the text.
void take_images(json& value, std::vector<json>& attachments, int depth) {
  if (depth > kMaxAttachmentDepth || attachments.size() >= kMaxAttachments) return;
  if (value.is_array()) {
    for (auto& element : value) take_images(element, attachments, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  auto mime = value.find("mimeType");
  auto data = value.find("data");
  const bool has_data = data != value.end() && data->is_string() && !data->get_ref<const std::string&>().empty();
  if (mime != value.end() && mime->is_string() && has_data) {
    const auto& type = mime->get_ref<const std::string&>();
    if (type.size() > 5 && type.starts_with("image/")) {
      // The move leaves `data` with unspecified contents, so the note below must overwrite it.
      std::string bytes = std::move(data->get_ref<std::string&>());
      attachments.push_back(json{{"type", "image"}, {"data", std::move(bytes)}, {"mimeType", type}});
      // Counted after the push, and PDFs count too: an image that follows one PDF is called image
      // 2.
      value["data"] = fmt::format("(image {} attached to this result)", attachments.size());
      return;
    }
    if (type == "application/pdf") {
      std::string bytes = std::move(data->get_ref<std::string&>());
      const auto n = attachments.size() + 1;
      attachments.push_back(json{{"type", "resource"},
                                 {"resource", {{"uri", fmt::format("kivo://pdf/{}", n)},
                                               {"mimeType", "application/pdf"},
                                               {"blob", std::move(bytes)}}}});
      value["data"] = fmt::format("(PDF attached to this result as resource {})", n);
      return;
    }
  }
  // Reached by objects that yielded no attachment, including those with another MIME type or empty
  // data; an attached object is not searched further.
  for (auto& [key, member] : value.items()) take_images(member, attachments, depth + 1);
}

json ok_result(json value) {
  std::vector<json> attachments;
  // Must come before `render`, or the payloads would be printed in the text block as well.
  take_images(value, attachments, 0);
  json content = json::array({json{{"type", "text"}, {"text", render(value)}}});
  for (auto& a : attachments) content.push_back(std::move(a));
  return json{{"content", std::move(content)}, {"isError", false}};
}

// A call its window's page left unanswered (a reload under it): whatever the code says of the
// window, the application is there and the call may have done its work.
namespace {
bool may_have_run(const RpcError& error) { return contains(error.message, protocol::kMayHaveRun); }
}  // namespace

std::string kind_of(const RpcError& error) {
  // Tested before the code, which could otherwise label the call unreachable or timed out and
  // invite a blind retry.
  if (may_have_run(error)) return "cut off \u2014 the call may have run";
  switch (error.code) {
    case -32001:
    case -32005: return "kivo not reachable";
    case -32002: return "unknown action";
    case -32003: return "refused \u2014 do not retry without asking the user";
    case -32004: return "timed out";
    case -32006: return "not available right now";
    case -32008: return "the user did not answer \u2014 tell them what you need, then retry once";
    case -32009:
      // Compares the raw message, case included, with an 18-character prefix; any other wording
      // counts as a pause by the user.
      if (error.message.size() >= 18 && std::string_view(error.message).substr(0, 18) == "paused by an agent")
        return "paused by an agent \u2014 nothing ran; activity.resume lifts it, do not retry in a loop";
      return "paused by the user \u2014 nothing ran; wait until they resume, do not retry in a loop";
    case -32602: return "invalid arguments";
    default: return "failed";
  }
}

// Matches from the most specific cause to the least: a call that may have run, an unreachable
// application, a project that is not open, then the code alone. `cli` selects shell commands over
// tool calls; nullopt means no hint.
std::optional<std::string> next_step(const RpcError& error, bool cli) {
  const std::string m = lower(error.message);
  const std::string_view status = cli ? "`kivo status`" : "`kivo_status`";
  if (may_have_run(error))
    return "Read back what the call changes (a file, a terminal's output) and retry only what did not happen.";
  if (error.code == -32005 || error.code == -32001) {
    // These messages already tell the reader what to do.
    if (contains(m, "open kivo") || contains(m, "allow agents outside kivo")) return std::nullopt;
    if (contains(m, "no kivo window is ready"))
      return fmt::format("Ask the user to open a kivo window, then retry ({} lists the windows).", status);
    if (contains(m, "token"))
      return "This terminal's access to kivo ended (its window closed, or access was reset): start the agent again "
             "in a kivo terminal.";
    return fmt::format("Ask the user to open kivo, then retry ({} shows when it is up).", status);
  }
  const bool skip_project = contains(m, "separate view window") || contains(m, "project.open {");
  // Runs ahead of the switch, so -32602 with "No project is open" gets this hint and not the one
  // about arguments.
  if (!skip_project && (m.starts_with("no project is open") || (m.starts_with("project ") && contains(m, " is not open")) ||
                        contains(m, " is not a project of workspace"))) {
    if (cli) return "Open the project: `kivo project.open path=/absolute/path/to/project`, then retry.";
    return "Open the project: `project_open {path: \"/absolute/path/to/project\"}`, then retry.";
  }
  switch (error.code) {
    case -32602:
      if (m.starts_with("no kivo window") || m.starts_with("no window")) {
        if (cli) return "`kivo app.windows` lists the windows; pass one label as --window.";
        return "`kivo_run {action: \"app.windows\"}` lists the windows; pass one label as `window`.";
      }
      if (cli) return "`kivo describe <action>` shows its arguments.";
      return "`kivo_actions {prefix: \"<action id>\"}` shows its argument schema.";
    case -32004: return fmt::format("kivo may be busy: check with {}, then retry once.", status);
    case -32002:
      if (cli) return "`kivo actions <words>` lists the actions.";
      return "`kivo_actions {query: \"words\"}` lists the actions.";
    // Refused, unanswered and paused calls end here; their text from `kind_of` already carries the
    // instruction.
    default: return std::nullopt;
  }
}

// Code -32004 with message "No answer." reads: Error (timed out): No answer. Next: kivo may be
// busy: check with `kivo_status`, then retry once.
json error_result(const RpcError& error) {
  const std::string kind = kind_of(error);
  const auto hint = next_step(error, false);
  json object = {{"code", error.code}, {"kind", kind}, {"message", error.message}};
  std::string text;
  if (hint) {
    object["next"] = *hint;
    text = fmt::format("Error ({}): {} Next: {}", kind, error.message, *hint);
  } else {
    text = fmt::format("Error ({}): {}", kind, error.message);
  }
  json result = text_result(text, true);
  // Repeats the same facts as fields; `next` is present only when there is a hint.
  result["structuredContent"] = json{{"error", std::move(object)}};
  return result;
}

}  // namespace kivo::control::mcp
