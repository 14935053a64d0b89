/*
 * Exposes dictation, model management and microphone listing as named commands. handler passes a
 * call to the shared dispatcher together with the command table, which picks one of the functions
 * here; each reads its arguments, calls into the session, model or capture code and wraps the
 * outcome as a reply. The session commands share one VoiceState, taken from the app. Failures
 * leave early through TRY, so a step placed after such a line runs only when the earlier ones
 * succeeded.
 */
#include "voice/voice.hpp"

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "platform/diag.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "voice/capture.hpp"
#include "voice/models.hpp"

namespace kivo::voice {

namespace {

using shell::Invocation;
using shell::Json;
using shell::JsonText;
using shell::Reply;

VoiceState& state_of(const Invocation& call) { return call.app->state<VoiceState>(); }

// Reads "config" from the call. Arguments that are not an object, a missing key and a null value
// are treated alike, and a config that cannot be parsed is refused with the parser's own message.
// Callers pass `required` as true to get the error that names the missing argument.
Result<Config> config_arg(const Invocation& call, bool required) {
  const Json& a = call.args;
  auto it = a.is_object() ? a.find("config") : a.end();
  // Checked before the null test, so a repeated "config" is refused even when its value is null.
  if (a.is_object() && it != a.end()) TRY_VOID(args::unrepeated(call, "config"));
  if (!a.is_object() || it == a.end() || it->is_null()) {
    if (required) return fail(args::missing(call.name, "config"));
    return fail("");
  }
  auto c = config_from_json(*it);
  if (!c) return fail(args::invalid(call.name, "config", c.error()));
  return c;
}

// The JSON is serialised here and handed on as finished text.
Reply transcript(const Transcript& t) { return JsonText{t.to_json().dump(), nullptr}; }

Result<Reply> catalog(const Invocation& call) {
  auto data = TRY(data_dir(*call.app));
  return JsonText{models::catalog(data).dump(), nullptr};
}

Result<Reply> download(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "model"));
  TRY_VOID(download_model(*call.app, state_of(call), id));
  return Json(nullptr);
}

Result<Reply> download_cancel_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "model"));
  download_cancel(state_of(call), id);
  return Json(nullptr);
}

Result<Reply> remove_model(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "model"));
  auto data = TRY(data_dir(*call.app));
  // The model is unloaded from memory before its files are removed. An id without a spec has no
  // path to unload and goes straight to models::remove, whose error, if it gives one, is the
  // answer.
  if (auto s = models::spec(id)) local::unload(models::model_path(data, *s));
  TRY_VOID(models::remove(data, id));
  return Json(nullptr);
}

Result<Reply> list_devices(const Invocation&) {
  auto list = TRY(capture::devices());
  // An ordered array keeps the keys of the objects built for it in insertion order when dumped.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& d : list) out.push_back(d.to_json());
  return JsonText{out.dump(), nullptr};
}

Result<Reply> start_cmd(const Invocation& call) {
  auto config = TRY(config_arg(call, true));
  const Json& a = call.args;
  // Searching here relies on config_arg having already refused arguments that are not an object.
  auto it = a.find("onEvent");
  if (it == a.end() || it->is_null()) return fail(args::missing(call.name, "onEvent"));
  TRY_VOID(args::unrepeated(call, "onEvent"));
  auto channel = shell::Channel::from_arg(call, *it);
  if (!channel) return fail(args::invalid(call.name, "onEvent", "expected a channel"));
  // The sink captures its own copy of the channel, because events may be sent after this function
  // has returned and its locals are gone.
  auto sink = [ch = *channel](const VoiceEvent& e) { ch.send(e.to_json()); };
  auto reply = TRY(start(*call.app, state_of(call), call.window, config, sink));
  return Reply(shell::ordered_reply(reply));
}

Result<Reply> stop_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::uint64_t>(call, "id"));
  auto t = TRY(stop(*call.app, state_of(call), id));
  return transcript(t);
}

Result<Reply> cancel_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::uint64_t>(call, "id"));
  cancel(*call.app, state_of(call), id);
  return Json(nullptr);
}

Result<Reply> retry_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::uint64_t>(call, "id"));
  // Stays empty when "config" is missing or null, which leaves the choice of settings to retry. A
  // config that is present but invalid is an error, not a fallback.
  std::optional<Config> config;
  if (call.args.is_object() && call.args.contains("config")) TRY_VOID(args::unrepeated(call, "config"));
  if (call.args.is_object() && call.args.contains("config") && !call.args["config"].is_null())
    config = TRY(config_arg(call, true));
  auto t = TRY(retry(*call.app, state_of(call), id, std::move(config)));
  return transcript(t);
}

// No settings screen is opened from here: the answer is the cue for the interface to open its
// own dictation settings, where the microphone is chosen.
Result<Reply> open_mic_settings(const Invocation&) {
  // In headless mode the command logs a line and succeeds with null, so the interface does not get
  // the cue it would get from the error below.
  if (headless::on()) {
    diag::raw("kivo headless: not doing opening the sound settings\n");
    return Json(nullptr);
  }
  return fail("check the microphone in your desktop's sound settings");
}

}  // namespace

const shell::CommandTable& commands() {
  using shell::Place;
  // Built on the first call and shared from then on; C++ guarantees that concurrent first calls
  // initialise it once. A command can be reached through handler only if it has an entry here.
  static const shell::CommandTable t = {
      {"voice_catalog", {&catalog, Place::Blocking}},
      {"voice_download", {&download, Place::Blocking}},
      {"voice_download_cancel", {&download_cancel_cmd, Place::Inline}},
      {"voice_delete", {&remove_model, Place::Blocking}},
      {"voice_devices", {&list_devices, Place::Blocking}},
      {"voice_start", {&start_cmd, Place::Blocking}},
      {"voice_stop", {&stop_cmd, Place::Blocking}},
      {"voice_cancel", {&cancel_cmd, Place::Blocking}},
      {"voice_retry", {&retry_cmd, Place::Blocking}},
      {"voice_open_mic_settings", {&open_mic_settings, Place::Inline}},
  };
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::voice
