/*
 * Sends a finished dictation to an OpenAI-style transcription service over HTTP and returns the
 * text. A request is first resolved to a checked endpoint, then the samples are packed as a WAV
 * file into a multipart form and posted, with cancellation polled during the transfer. The status
 * of the answer decides whether the body is read as a transcript or as an error message. Failures
 * come back as sentences meant for the user.
 */
#include "platform/json/json.hpp"
#include "voice/cloud.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/headless.hpp"
#include "platform/crypto/random.hpp"
#include "platform/http/http.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"
#include "voice/dsp.hpp"
#include "voice/models.hpp"

namespace kivo::voice::cloud {

namespace {

struct Provider {
  const char* name;
  const char* base;
  const char* model;
  const char* shown;  // in the missing-key message; null: no key needed
};

// An empty base means that the user has to supply the address. The model here is used when the
// request names none.
constexpr Provider kProviders[] = {
    {"openai", "https://api.openai.com/v1", "gpt-4o-transcribe", "OpenAI"},
    {"groq", "https://api.groq.com/openai/v1", "whisper-large-v3-turbo", "Groq"},
    {"custom", "", "whisper-1", nullptr},
};

const Provider* provider(std::string_view name) {
  for (const auto& p : kProviders)
    if (name == p.name) return &p;
  return nullptr;
}

// The default address of the hosted providers, replaced by KIVO_VOICE_CLOUD_URL in a headless
// run (a local fake of the service).
std::string default_base(const Provider& p) {
  // The custom entry has an empty base and is left alone, so the override cannot stand in for an
  // address the user has not set.
  if (*p.base && headless::on())
    if (const char* v = std::getenv("KIVO_VOICE_CLOUD_URL"); v && *v) return v;
  return p.base;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

bool loopback(const url::Url& u) {
  std::string h = u.hostname();
  if (h == "localhost" || h == "[::1]") return true;
  return h.rfind("127.", 0) == 0 && h.find_first_not_of("0123456789.") == std::string::npos;
}

// Counts characters, not bytes, so that the cut never splits one. The lead byte gives the length
// of each step, which is why the text goes through utf8::lossy first.
std::string first_chars(const std::string& s, std::size_t n) {
  std::string text = utf8::lossy(s);
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace

Result<std::string> endpoint(const Request& r) {
  const Provider* p = provider(r.provider);
  if (!p) return fail(fmt::format("unknown provider: {}", r.provider));
  std::string base;
  if (r.provider == "custom" && r.base_url && !trim(*r.base_url).empty()) base = trim(*r.base_url);
  else base = default_base(*p);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return fail("set the base URL of your transcription server in Settings › Dictation");
  auto parsed = url::parse(base);
  if (!parsed) return fail(fmt::format("invalid base URL: {}", parsed.error()));
  // The recording and the key travel in this request, and plain http would carry them unencrypted,
  // so it is limited to the local machine.
  if (!(parsed->scheme == "https" || (parsed->scheme == "http" && loopback(*parsed))))
    return fail("base URL must start with https:// (http:// only for localhost)");
  return fmt::format("{}/audio/transcriptions", base);
}

// Writes the fields in their given order and the audio last. The boundary must be the one named in
// the Content-Type header and must not occur in the content.
std::string multipart(const Fields& fields, const std::string& wav, const std::string& b) {
  std::string body;
  body.reserve(wav.size() + 1024);
  for (const auto& [name, value] : fields) {
    body += "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body += wav;
  // The two dashes after the boundary mark the end of the form.
  body += "\r\n--" + b + "--\r\n";
  return body;
}

Result<std::string> parse_response(const std::string& body) {
  auto j = kivo::json::parse_or_discarded(body);
  if (j.is_discarded()) return fail("unexpected response from the server");
  if (j.is_object()) {
    auto it = j.find("text");
    // An empty or blank text is a success with an empty result; only a missing or non-string one
    // is a failure.
    if (it != j.end() && it->is_string()) return trim(it->get<std::string>());
  }
  return fail("the server returned no text");
}

Result<std::string> transcribe(const Request& r, const std::optional<std::string>& key, std::span<const float> samples,
                               const std::shared_ptr<std::atomic<bool>>& cancel) {
  // This comes first because it rejects unknown providers, so the pointer looked up next is not
  // null.
  auto url = TRY(endpoint(r));
  const Provider* p = provider(r.provider);
  if (!key && p->shown) return fail(fmt::format("add your {} API key in Settings › Dictation", p->shown));
  std::string model = r.model ? trim(*r.model) : std::string();
  // A model made only of blanks counts as not set.
  if (model.empty()) model = p->model;
  std::string wav = dsp::wav_bytes(samples, 16000);
  Fields fields = {{"model", model}, {"response_format", "json"}};
  if (r.language) fields.emplace_back("language", *r.language);
  if (!r.prompt.empty()) fields.emplace_back("prompt", r.prompt);
  // Drawn anew for each request, which makes a match inside the audio bytes very unlikely.
  std::string boundary = "kivovoice" + crypto::random_hex(8);

  http::Exchange ex;
  ex.method = "POST";
  ex.url = url;
  ex.timeout = std::chrono::seconds(90);
  ex.connect_timeout = std::chrono::seconds(90);
  ex.body = multipart(fields, wav, boundary);
  ex.headers.push_back({"Content-Type", fmt::format("multipart/form-data; boundary={}", boundary)});
  if (key) ex.headers.push_back({"Authorization", fmt::format("Bearer {}", *key), true});
  if (cancel) ex.abort = [cancel] { return cancel->load(); };
  // A dictation's text is a few KiB: reading more only fills memory (a JSON parse holds it
  // several times over), so the answer is read up to the cap and refused past it.
  ex.byte_cap = kMaxAnswerBytes;
  http::Client client;
  auto out = client.send(ex);
  // Checked before the outcome, so that an aborted transfer is reported as cancelled and not as a
  // failed request.
  if (cancel && cancel->load()) return fail("cancelled");
  // An answer whose body breaks off after its head still has its status, which decides; its
  // body is then taken as empty.
  http::Answer answer;
  if (out) {
    answer = std::move(*out);
  } else if (out.error().kind == http::FailureKind::Body && out.error().status != 0) {
    answer.status = out.error().status;
  } else {
    return fail(fmt::format("transcription request failed: {}", out.error().text));
  }
  long status = answer.status;
  if (status == 401 || status == 403) return fail("the API key was rejected — check it in Settings › Dictation");
  if (status >= 200 && status <= 299) {
    // A capped body is cut short and would fail as JSON, so it gets its own message before any
    // parsing.
    if (answer.capped)
      return fail(fmt::format("the transcription service's answer is larger than {} MiB; it was not used",
                              kMaxAnswerBytes / (1024 * 1024)));
    return parse_response(answer.body);
  }
  // The service's own message when it sent one, else the start of whatever it sent.
  std::optional<std::string> message;
  auto j = kivo::json::parse_or_discarded(answer.body);
  if (j.is_object() && j.contains("error") && j["error"].is_object()) {
    const auto& e = j["error"];
    if (auto it = e.find("message"); it != e.end() && it->is_string()) message = it->get<std::string>();
  }
  // A body such as {"error":{"message":"bad model"}} yields "bad model", while an HTML error page
  // yields its first 200 characters.
  std::string detail = message ? *message : first_chars(answer.body, 200);
  return fail(fmt::format("transcription failed (HTTP {}): {}", models::status_text(status), detail));
}

}  // namespace kivo::voice::cloud
