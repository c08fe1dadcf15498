/*
 * Tests the speech request against a loopback HTTP server that stands in for the transcription
 * service; each case queues a reply, runs one request through `transcribe`, then checks both the
 * returned text or error and the recorded request. `SetUp` points `TELLOWISP_SPEECH_URL` at that
 * server, so every request and every address check goes through the environment. `parts_of` splits
 * the multipart body so that the order and content of its fields can be checked. The cases cover
 * the choice of endpoint and model by mode, audio naming from the leading bytes, key masking with
 * invalid UTF-8, cutting of long errors, the size cap and refused addresses.
 */
#include "core/speech_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "loopback_http.h"
#include "shell/http_client.h"

namespace tellowisp {
namespace {

using testing_http::Reply;
using testing_http::Server;

// Copies the characters byte for byte, so embedded NULs and high bytes survive into the vector.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// One request on a client of its own, waited for.
Result<std::string> transcribe(std::string key, std::vector<std::uint8_t> audio, DictationMode mode,
                               std::string language, std::optional<std::string> prompt) {
  // The executor runs each task inline, so the completion can fire on whichever thread finishes
  // the exchange; the promise below makes the call wait for it either way.
  shell::HttpClient client([](std::function<void()> task) { task(); });
  std::promise<Result<std::string>> text;
  request_transcription(client,
                        {std::move(key), audio_upload(std::move(audio)), mode, std::move(language),
                         std::move(prompt)},
                        [&](Result<std::string> r) { text.set_value(std::move(r)); });
  // Blocks until the completion has set the promise; a request that never completes would hang the
  // test here.
  return text.get_future().get();
}

std::vector<std::uint8_t> wav_bytes() {
  // The explicit length of 16 keeps the embedded NULs, which a plain C-string constructor would
  // stop at.
  std::string s("RIFF\x24\0\0\0WAVEfmt ", 16);
  // Pads to the 44-byte header size, then 64 bytes of 0x01 follow as sample data.
  s.resize(44, '\0');
  s += std::string(64, '\x01');
  return bytes(s);
}

// The parts of a multipart body, in order: name, file name, type, content.
struct Part {
  // The fields are empty strings when the part header has no such attribute or no Content-Type
  // line.
  std::string name, filename, type, content;
};

// Takes the boundary from the request's Content-Type and walks each "--boundary" delimiter until
// the closing "--boundary--", splitting each part into its header block and its content.
std::vector<Part> parts_of(const testing_http::Request& req) {
  const std::string ct = req.header("content-type");
  const std::string marker = "boundary=";
  // Body delimiters are the boundary value with "--" in front, as multipart framing requires.
  const std::string boundary = "--" + ct.substr(ct.find(marker) + marker.size());
  std::vector<Part> parts;
  std::size_t at = req.body.find(boundary);
  while (at != std::string::npos) {
    std::size_t start = at + boundary.size();
    // A delimiter followed by "--" is the closing one, so no part follows it.
    if (req.body.compare(start, 2, "--") == 0) break;
    start += 2;  // CRLF
    // The part header ends at the first blank line; the content runs from there to the CRLF before
    // the next delimiter.
    std::size_t head_end = req.body.find("\r\n\r\n", start);
    std::string head = req.body.substr(start, head_end - start);
    std::size_t next = req.body.find("\r\n" + boundary, head_end);
    Part p;
    // The 4 skips the "\r\n\r\n"; if no delimiter follows, the content runs to the end of the
    // body.
    p.content = req.body.substr(head_end + 4, next - head_end - 4);
    // Returns the quoted value of key="..." in the part header, or an empty string when it is
    // absent.
    auto field = [&](const std::string& key) -> std::string {
      auto k = head.find(key + "=\"");
      if (k == std::string::npos) return {};
      k += key.size() + 2;
      return head.substr(k, head.find('"', k) - k);
    };
    p.name = field("name");
    p.filename = field("filename");
    // 14 is the length of "Content-Type: "; the type runs to the end of its line, or to the end of
    // the header if that is its last line.
    if (auto t = head.find("Content-Type: "); t != std::string::npos)
      p.type = head.substr(t + 14, head.find("\r\n", t) == std::string::npos
                                       ? std::string::npos
                                       : head.find("\r\n", t) - t - 14);
    parts.push_back(p);
    // Skips the CRLF so that `at` lands on the next "--boundary"; with no delimiter left, the loop
    // ends.
    at = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

class SpeechRequest : public ::testing::Test {
 protected:
  // Each test's requests go to this fixture's server under the same path prefix the service uses.
  void SetUp() override {
    ::setenv("TELLOWISP_SPEECH_URL", (server.url() + "/openai/v1").c_str(), 1);
  }
  // Back to what the suite sets.
  void TearDown() override { ::setenv("TELLOWISP_SPEECH_URL", "http://127.0.0.1:9/openai/v1", 1); }
  Server server;
};

// Checks the full transcribe request: endpoint, bearer key, no Expect header, and the four
// multipart fields in their fixed order.
TEST_F(SpeechRequest, TranscribeSendsFileModelLanguageAndPromptInOrder) {
  // The surrounding spaces in the reply are expected to be trimmed from the result.
  server.push({.body = R"({"text":"  bonjour  "})"});
  auto r = transcribe("gsk_key", wav_bytes(), DictationMode::transcribe, "fr",
                      std::string("Tellowisp, Brim"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "bonjour");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/openai/v1/audio/transcriptions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer gsk_key");
  // An empty value means the request sent no Expect header at all.
  EXPECT_EQ(reqs[0].header("expect"), "");
  auto parts = parts_of(reqs[0]);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "audio.wav");
  EXPECT_EQ(parts[0].type, "audio/wav");
  EXPECT_EQ(bytes(parts[0].content), wav_bytes());
  EXPECT_EQ(parts[1].name, "model");
  EXPECT_EQ(parts[1].content, "whisper-large-v3-turbo");
  EXPECT_EQ(parts[2].name, "language");
  EXPECT_EQ(parts[2].content, "fr");
  EXPECT_EQ(parts[3].name, "prompt");
  EXPECT_EQ(parts[3].content, "Tellowisp, Brim");
}

TEST_F(SpeechRequest, TranslateSendsNoLanguageAndWebmOtherwise) {
  server.push({.body = R"({"text":"hello"})"});
  // Queued replies are served in order, one per request: the first goes to the translate call and
  // the second to the transcribe call.
  server.push({.body = R"({"text":""})"});
  // Eleven bytes starting with RIFF are not a WAV.
  ASSERT_TRUE(transcribe("k", bytes("RIFF\x01\x02WAVE\x03"), DictationMode::translate, "fr", {}));
  // An empty language is still sent in transcribe mode.
  auto empty = transcribe("k", bytes("\x1a\x45\xdf\xa3webm"), DictationMode::transcribe, "", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Translate mode uses the translations endpoint, sends no language field, and uses a different
  // model.
  EXPECT_EQ(reqs[0].target, "/openai/v1/audio/translations");
  auto a = parts_of(reqs[0]);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].filename, "audio.webm");
  EXPECT_EQ(a[0].type, "audio/webm");
  EXPECT_EQ(a[1].content, "whisper-large-v3");
  auto b = parts_of(reqs[1]);
  // With no prompt given, no prompt part is sent, leaving file, model and language.
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2].name, "language");
  EXPECT_EQ(b[2].content, "");
}

// Each case gives a reply and the exact error text expected. Non-2xx statuses become "Groq
// <status> <reason>: <body>" with the key masked. Invalid bytes become U+FFFD only after masking,
// so an invalid byte inside the key still leaves it masked. An unknown status gets a placeholder
// reason. A 200 reply without a string "text" field gets the French message.
TEST_F(SpeechRequest, FailuresCarryTheirTextWithTheKeyMasked) {
  const struct {
    Reply reply;
    std::string text;
  } cases[] = {
      {{.status = 401, .reason = "Unauthorized", .body = R"({"error":"bad key sk_live_9"})"},
       R"(Groq 401 Unauthorized: {"error":"bad key ***"})"},
      // The key beside bytes that are not UTF-8, or cut by one: masked before they become U+FFFD.
      {{.status = 401, .reason = "Unauthorized", .body = "key \xFFsk_live_9\xC3"},
       "Groq 401 Unauthorized: key \uFFFD***\uFFFD"},
      {{.status = 401, .reason = "Unauthorized", .body = "key sk_li\xFFve_9 \xE2\x82"},
       "Groq 401 Unauthorized: key *** \uFFFD"},
      {{.status = 599, .reason = "Whatever", .body = "x"}, "Groq 599 <unknown status code>: x"},
      {{.body = R"({"text":42})"}, "Réponse Groq sans champ 'text'."},
      {{.body = "{}"}, "Réponse Groq sans champ 'text'."},
      {{.body = R"(["text"])"}, "Réponse Groq sans champ 'text'."},
  };
  for (const auto& c : cases) {
    server.push(c.reply);
    auto r = transcribe("sk_live_9", wav_bytes(), DictationMode::transcribe, "fr", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // An HTML body fails JSON parsing, and the parser's position text makes it into the error; the
  // key in that body is not checked here.
  server.push({.body = "<html>sk_live_9</html>", .content_type = "text/html"});
  auto html = transcribe("sk_live_9", wav_bytes(), DictationMode::transcribe, "fr", {});
  ASSERT_FALSE(html);
  EXPECT_NE(html.error().find(" at line 1 column 1"), std::string::npos) << html.error();
}

TEST_F(SpeechRequest, AHugeErrorBodyBecomesAShortFailureWithTheKeyMasked) {
  // Cut by the client: the text says so, and never holds the twenty megabytes.
  server.push(
      {.status = 500, .reason = "Internal Server Error", .body = std::string(20 << 20, 'x')});
  // 20 << 20 is 20 MiB, well past the 1048576-byte cap, so the client's own text replaces the
  // body.
  auto huge = transcribe("sk_live_9", wav_bytes(), DictationMode::transcribe, "fr", {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the answer is larger than 1048576 bytes");
  // Under the cap, the service's text is cut to a readable length after masking.
  server.push(
      {.status = 401, .reason = "Unauthorized", .body = "sk_live_9 " + std::string(5000, 'y')});
  // 5000 bytes is under the cap, so the body is kept: the key becomes "***", and the text is then
  // cut to at most 1000 bytes plus the ellipsis.
  auto long_text = transcribe("sk_live_9", wav_bytes(), DictationMode::transcribe, "fr", {});
  ASSERT_FALSE(long_text);
  EXPECT_TRUE(long_text.error().starts_with("Groq 401 Unauthorized: *** yyy"))
      << long_text.error().substr(0, 40);
  EXPECT_LE(long_text.error().size(), 1000u + std::string("…").size());
  EXPECT_TRUE(long_text.error().ends_with("…"));
}

// Only the bytes choose the name and type: the 16-byte RIFF…WAVEfmt header gives WAV, and
// everything else falls back to WebM; the bytes pass through unchanged.
TEST(AudioUpload, NameAndTypeFromTheBytes) {
  const struct {
    std::string bytes, filename, type;
  } cases[] = {
      {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio.wav", "audio/wav"},
      {"RIFF\x01\x02WAVE\x03", "audio.webm", "audio/webm"},  // 11 bytes: no WAV
      {"\x1a\x45\xdf\xa3webm", "audio.webm", "audio/webm"},
  };
  for (const auto& c : cases) {
    const AudioUpload upload = audio_upload(bytes(c.bytes));
    EXPECT_EQ(upload.filename, c.filename);
    EXPECT_EQ(upload.type, c.type);
    EXPECT_EQ(upload.bytes, bytes(c.bytes));
  }
}

// A long answer under the cap gives a short text, cut after the masking.
TEST_F(SpeechRequest, AHugeAnswerGivesAShortMaskedText) {
  // The prefix "Groq 502 Bad Gateway: " is 22 bytes and the body starts with 976 'x'. That makes
  // 998 bytes before the key, whose "***" pushes the text to 1001. A cut at 1000 therefore leaves
  // "**…", which shows that the key was masked before the cut. The second key lies 300000 bytes
  // later and is cut away.
  const std::string key = "sk_live_9";
  server.push({.status = 502,
               .reason = "Bad Gateway",
               .body = std::string(1000 - 2 - 22, 'x') + key + std::string(300'000, 'y') + key});
  auto r = transcribe(key, wav_bytes(), DictationMode::transcribe, "fr", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find(key.substr(0, 4)), std::string::npos);
  EXPECT_EQ(r.error().substr(0, 23), "Groq 502 Bad Gateway: x");
  EXPECT_LE(r.error().size(), 1000u + 3);
  EXPECT_TRUE(r.error().ends_with("**…")) << r.error().substr(r.error().size() - 20);
}

// Another host, a host hidden behind userinfo, and a file URL must each fail, naming the address,
// before any request reaches the server.
TEST_F(SpeechRequest, AnAddressOutsideTheRuleSendsNothing) {
  for (const char* url :
       {"http://example.org/openai/v1", "http://127.0.0.1@example.org/v1", "file:///tmp/v1"}) {
    ::setenv("TELLOWISP_SPEECH_URL", url, 1);
    auto r = transcribe("k", wav_bytes(), DictationMode::transcribe, "fr", {});
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().find(std::string("the address ") + url), std::string::npos) << r.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

// Nothing listens on port 1, so the connection fails and the error is the client's non-empty text.
TEST_F(SpeechRequest, UnreachableServiceGivesTheClientText) {
  ::setenv("TELLOWISP_SPEECH_URL", "http://127.0.0.1:1/openai/v1", 1);
  auto r = transcribe("k", wav_bytes(), DictationMode::transcribe, "fr", {});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace tellowisp
