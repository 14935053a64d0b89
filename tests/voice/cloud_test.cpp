// Cloud transcription against a local fake of the audio-transcriptions service.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/fake_host.hpp"
#include "platform/base64.hpp"
#include "voice/cloud.hpp"
#include "voice/dsp.hpp"

namespace kivo::voice::cloud {
namespace {

using kivo::testing::FakeHost;
using nlohmann::json;

// Sets just the provider and the base URL. The tests that need a model, language or prompt fill
// them in on the returned request.
Request custom(const std::string& base) {
  Request r;
  r.provider = "custom";
  r.base_url = base;
  return r;
}

// Each case holds either the expected URL or the expected error text. Both go through the same
// comparison, so an address that is wrongly accepted or refused shows up as a text mismatch.
TEST(VoiceCloud, Endpoints) {
  struct Case {
    Request r;
    std::string want;
  };
  Request groq;
  groq.provider = "groq";
  // A base URL on a named provider must have no effect: the expected address below is the
  // provider's own, without a trace of /v9.
  groq.base_url = "https://example.test/v9";
  std::vector<Case> cases = {
      {groq, "https://api.groq.com/openai/v1/audio/transcriptions"},
      {custom("  https://stt.example.test/v1///  "), "https://stt.example.test/v1/audio/transcriptions"},
      {custom("http://localhost:8080"), "http://localhost:8080/audio/transcriptions"},
      {custom("http://LOCALHOST:8080/x"), "http://LOCALHOST:8080/x/audio/transcriptions"},
      {custom("http://127.0.0.2:9"), "http://127.0.0.2:9/audio/transcriptions"},
      {custom("http://[::1]:9"), "http://[::1]:9/audio/transcriptions"},
      {custom("http://192.168.1.5:9"), "base URL must start with https:// (http:// only for localhost)"},
      {custom("http://localhost.example.test"), "base URL must start with https:// (http:// only for localhost)"},
      {custom("ftp://localhost/"), "base URL must start with https:// (http:// only for localhost)"},
      {custom("   "), "set the base URL of your transcription server in Settings › Dictation"},
      {custom("https://"), "invalid base URL: empty host"},
  };
  Request unknown;
  // Provider names are matched with their case: "OpenAI" is unknown, while "openai" is accepted
  // further down.
  unknown.provider = "OpenAI";
  cases.push_back({unknown, "unknown provider: OpenAI"});
  for (const auto& c : cases) {
    auto got = endpoint(c.r);
    std::string text = got ? *got : got.error();
    // Only as many characters as the expected text has are compared, so an error may carry further
    // detail after it.
    EXPECT_EQ(text.substr(0, c.want.size()), c.want) << c.r.base_url.value_or("");
  }
}

TEST(VoiceCloud, AnswersAndBodies) {
  // Surrounding blanks are trimmed, and an empty text is a valid result, not an error. A missing
  // text and one that is not a string share one message; a body that is not JSON gets another.
  EXPECT_EQ(*parse_response(R"({"text":"  hello  "})"), "hello");
  EXPECT_EQ(*parse_response(R"({"text":""})"), "");
  EXPECT_EQ(parse_response(R"({"words":1})").error(), "the server returned no text");
  EXPECT_EQ(parse_response(R"({"text":3})").error(), "the server returned no text");
  EXPECT_EQ(parse_response("<html>").error(), "unexpected response from the server");
  // Pins the exact bytes: the fields come first, the file part last, then the closing boundary
  // with its two extra dashes. The request test below relies on this when it builds its expected
  // body with the same function.
  EXPECT_EQ(multipart({{"model", "m"}}, "WAV", "B"),
            "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\nWAV\r\n--B--\r\n");
}

TEST(VoiceCloud, SendsTheFormAndReadsFailures) {
  FakeHost host("voice");
  std::vector<float> samples(1600, 0.25f);
  // The route stays in force after one answer: the second request further down is served by it as
  // well.
  host.script(json::array({{{"method", "POST"}, {"path", "/v1/audio/transcriptions"}, {"json", {{"text", " hi "}}}}}));
  // The trailing slash must not double up, since the scripted path has a single slash before
  // "audio".
  auto r = custom(host.base() + "/v1/");
  r.prompt = "Glossary: Kubernetes, gRPC.";
  r.language = "de";
  // A model of blanks counts as unset; the form below is expected to carry whisper-1.
  r.model = "   ";
  auto text = transcribe(r, std::string("sk-test-key"), samples);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hi");
  auto sent = host.journal().back();
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer sk-test-key");
  std::string type = sent["headers"]["content-type"];
  // rfind with position 0 is a starts-with test. It is an ASSERT because the boundary is cut out
  // of this string next.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=kivovoice", 0), 0u);
  std::string boundary = type.substr(type.find('=') + 1);
  // "kivovoice" has 9 characters, followed by 16 that differ between requests.
  EXPECT_EQ(boundary.size(), 9u + 16u);
  auto body = base64::decode(sent["bodyBase64"].get<std::string>());
  ASSERT_TRUE(body);
  std::string got(body->begin(), body->end());
  // The order matters, because multipart writes the fields in the order given and the bodies are
  // compared whole.
  Fields fields = {{"model", "whisper-1"}, {"response_format", "json"}, {"language", "de"},
                   {"prompt", "Glossary: Kubernetes, gRPC."}};
  // The expected body is built with the boundary taken from the header, so this also proves that
  // header and body use the same one.
  EXPECT_EQ(got, multipart(fields, dsp::wav_bytes(samples, 16000), boundary));

  // A second request draws a new boundary; without a key no Authorization goes out.
  ASSERT_TRUE(transcribe(r, std::nullopt, samples));
  auto second = host.journal().back();
  EXPECT_NE(second["headers"]["content-type"], type);
  EXPECT_FALSE(second["headers"].contains("authorization"));

  struct Case {
    json route;
    std::string want;
  };
  // 6 + 994 makes 1000 characters, well past the 200 that a failure message quotes from a body.
  std::string html = "<html>" + std::string(994, 'x');
  // 401 and 403 give the key message whatever the body says. For other statuses the error.message
  // of a JSON body is quoted, or else the start of the raw body.
  std::vector<Case> cases = {
      {{{"status", 401}, {"json", {{"error", {{"message", "bad key"}}}}}},
       "the API key was rejected — check it in Settings › Dictation"},
      {{{"status", 500}, {"json", {{"error", {{"message", "overloaded"}}}}}},
       "transcription failed (HTTP 500 Internal Server Error): overloaded"},
      {{{"status", 502}, {"body", html}}, "transcription failed (HTTP 502 Bad Gateway): " + html.substr(0, 200)},
      {{{"status", 403}, {"body", "not json"}}, "the API key was rejected — check it in Settings › Dictation"},
  };
  for (const auto& c : cases) {
    json route = c.route;
    route["method"] = "POST";
    host.script(json::array({route}));
    auto failed = transcribe(r, std::string("sk-test-key"), samples);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.want);
    // Failure texts must not contain the key.
    EXPECT_EQ(failed.error().find("sk-test-key"), std::string::npos);
  }

  // An answer whose body breaks off after its head is judged by its status, with an empty
  // body; standard codes the service may send are named with their reason phrases.
  std::vector<Case> broken = {
      {{{"fault", "cut-body"}, {"status", 200}}, "unexpected response from the server"},
      {{{"fault", "cut-body"}, {"status", 401}}, "the API key was rejected — check it in Settings › Dictation"},
      {{{"fault", "cut-body"}, {"status", 500}}, "transcription failed (HTTP 500 Internal Server Error): "},
      {{{"fault", "cut-body"}, {"status", 422}}, "transcription failed (HTTP 422 Unprocessable Entity): "},
      {{{"status", 415}, {"body", "wav?"}}, "transcription failed (HTTP 415 Unsupported Media Type): wav?"},
      {{{"status", 402}, {"body", "pay"}}, "transcription failed (HTTP 402 Payment Required): pay"},
      {{{"status", 409}, {"body", ""}}, "transcription failed (HTTP 409 Conflict): "},
      {{{"status", 451}, {"body", "no"}}, "transcription failed (HTTP 451 Unavailable For Legal Reasons): no"},
      {{{"status", 307}, {"headers", {{"location", "/elsewhere"}}}, {"body", "moved"}},
       "transcription failed (HTTP 307 Temporary Redirect): moved"},
      {{{"status", 599}, {"body", "odd"}}, "transcription failed (HTTP 599 <unknown status code>): odd"},
  };
  // The 307 case shows that a redirect is not followed: its own status and body become the
  // failure.
  for (const auto& c : broken) {
    json route = c.route;
    route["method"] = "POST";
    host.script(json::array({route}));
    auto failed = transcribe(r, std::string("sk-test-key"), samples);
    ASSERT_FALSE(failed) << c.route.dump();
    EXPECT_EQ(failed.error(), c.want) << c.route.dump();
  }

  // The connection drops before an answer: the client's own text follows.
  host.script(json::array({{{"method", "POST"}, {"fault", "drop"}}}));
  // Only the start of the message is fixed, as the rest is the client's wording.
  auto lost = transcribe(r, std::string("sk-test-key"), samples);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("transcription request failed: ")) << lost.error();
  EXPECT_EQ(lost.error().find("sk-test-key"), std::string::npos);

  // An answer past any dictation's length is refused at the cap, never read whole: the fake
  // makes 200 MB as it sends them, and this process stays far below holding them.
  host.script(json::array({{{"method", "POST"}, {"fault", "stream"},
                            {"stream", {{"head", "{\"text\":\""}, {"unit", "word "}, {"tail", "\"}"}, {"size", 200'000'000}}}}}));
  auto huge = transcribe(r, std::string("sk-test-key"), samples);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the transcription service's answer is larger than 2 MiB; it was not used");
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "peak resident size in KiB";

  // A named provider without a key is an error, whereas the custom one above was used without any.
  Request openai;
  openai.provider = "openai";
  EXPECT_EQ(transcribe(openai, std::nullopt, samples).error(), "add your OpenAI API key in Settings › Dictation");
}

TEST(VoiceCloud, CancelWhileTheServerWaits) {
  FakeHost host("voice");
  host.script(json::array({{{"method", "POST"}, {"fault", "hang"}}}));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Written by the canceller and read only after join, which orders the two accesses, so it needs
  // no lock.
  std::chrono::steady_clock::time_point set_at;
  // The flag is set once the server holds the request, which it never answers.
  std::thread canceller([&] {
    // The wait is bounded at 6000 × 10 ms, about a minute. If no request arrives, the flag is
    // still set and the thread can be joined.
    for (int i = 0; i < 6000 && host.journal().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before the flag is set, so the measured span covers the whole reaction to it.
    set_at = std::chrono::steady_clock::now();
    cancel->store(true);
  });
  auto out = transcribe(custom(host.base()), std::nullopt, std::vector<float>(16000, 0.1f), cancel);
  auto ended = std::chrono::steady_clock::now();
  // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
  // joinable would terminate the test process.
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "cancelled");
  // Ended by the flag, not by the client's own 90-second limit (after which the set flag would
  // name the failure "cancelled" too): far sooner than that, on however loaded a machine.
  EXPECT_LT(ended - set_at, std::chrono::seconds(45));
}

}  // namespace
}  // namespace kivo::voice::cloud
