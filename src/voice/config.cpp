/*
 * Converts dictation settings from JSON into a Config, and events and transcripts from records
 * into JSON. Small readers handle one key at a time: each looks its key up, checks the type and
 * writes through a reference, so a default in Config survives when the key is absent.
 * config_from_json chains them and hands out the Config once they have all succeeded. The writers
 * use ordered JSON, where the order of the assignments is the order of the keys.
 */
#include "voice/config.hpp"

#include <fmt/format.h>

namespace kivo::voice {

using nlohmann::json;

std::string Config::engine_label() const { return cloud() ? "cloud:" + cloud_provider : "local:" + model; }

namespace {

// Supplies the type name for the refusals below; "map" is what remains after the other checks,
// objects included.
std::string kind(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

// A null counts as a wrong type here: {"model": null} is refused, while leaving "model" out keeps
// the current value.
Status text(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string for `{}`", kind(*it), key));
  out = it->get<std::string>();
  return {};
}

// Unlike text(), takes null as if the key were absent, so the optional stays empty.
Status maybe_text(const json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string or null for `{}`", kind(*it), key));
  out = it->get<std::string>();
  return {};
}

Status flag(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (!it->is_boolean()) return fail(fmt::format("invalid type: {}, expected a boolean for `{}`", kind(*it), key));
  out = it->get<bool>();
  return {};
}

Status list(const json& o, const char* key, std::vector<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (!it->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence for `{}`", kind(*it), key));
  // Elements are appended one by one, so a bad one can leave earlier ones in `out`;
  // config_from_json then returns the failure instead of the partly filled Config.
  for (const auto& e : *it) {
    if (!e.is_string()) return fail(fmt::format("invalid type: {}, expected a string in `{}`", kind(e), key));
    out.push_back(e.get<std::string>());
  }
  return {};
}

}  // namespace

Result<Config> config_from_json(const json& v) {
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct Config", kind(v)));
  Config c;
  // The order decides which complaint comes back when several keys are wrong: with both "engine"
  // and "partials" mistyped, the message names `engine`.
  TRY_VOID(text(v, "engine", c.engine));
  TRY_VOID(text(v, "model", c.model));
  TRY_VOID(text(v, "language", c.language));
  TRY_VOID(list(v, "languages", c.languages));
  TRY_VOID(list(v, "vocabulary", c.vocabulary));
  TRY_VOID(flag(v, "dropFillers", c.drop_fillers));
  TRY_VOID(flag(v, "partials", c.partials));
  TRY_VOID(maybe_text(v, "device", c.device));
  TRY_VOID(text(v, "cloudProvider", c.cloud_provider));
  TRY_VOID(maybe_text(v, "cloudModel", c.cloud_model));
  TRY_VOID(maybe_text(v, "cloudBaseUrl", c.cloud_base_url));
  return c;
}

// "type" first, then the variant's keys in their table order.
nlohmann::ordered_json VoiceEvent::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  switch (kind) {
    case Kind::Level:
      j["type"] = "level";
      j["level"] = level;
      j["seconds"] = seconds;
      break;
    case Kind::Partial:
      j["type"] = "partial";
      j["text"] = text;
      break;
    case Kind::Warning:
      j["type"] = "warning";
      j["code"] = code;
      j["message"] = message;
      break;
    case Kind::Clear:
      j["type"] = "clear";
      j["code"] = code;
      break;
  }
  return j;
}

nlohmann::ordered_json Transcript::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["text"] = text;
  // An unknown language is written as null, whereas an absent reason leaves its key out
  // altogether.
  if (language) j["language"] = *language;
  else j["language"] = nullptr;
  j["audioMs"] = audio_ms;
  j["latencyMs"] = latency_ms;
  j["engine"] = engine;
  if (reason) j["reason"] = *reason;
  return j;
}

}  // namespace kivo::voice
