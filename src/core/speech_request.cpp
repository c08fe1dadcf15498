#include "core/speech_request.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/opus_upload.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "records/api_key.h"
#include "records/http_status.h"
#include "records/unicode_space.h"
#include "shell/address_policy.h"
#include "shell/http_client.h"

#ifndef TELLOWISP_SPEECH_BASE_URL
#define TELLOWISP_SPEECH_BASE_URL "https://api.groq.com/openai/v1"
#endif

namespace tellowisp {
namespace {

// A service that accepts the connection but never answers would otherwise hold the
// dictation in Busy for good; the upload itself is not counted in the answer's wait, so a slow
// link still sends a long recording.
constexpr auto kConnectLimit = std::chrono::seconds(15);
constexpr auto kAnswerLimit = std::chrono::seconds(120);
// A link that moves less than this over the window is taken for dead.
constexpr std::uint64_t kUploadMinBytes = 8 * 1024;
constexpr auto kUploadWindow = std::chrono::seconds(15);
// A transcription of two minutes of speech is a few kilobytes of JSON.
constexpr std::size_t kMaxAnswer = 1 << 20;
constexpr const char* kNoText = "Réponse Groq sans champ 'text'.";

Result<std::string> read_text_member(const std::string& body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  const json::Value* text = doc->find("text");
  if (!text || !text->is_string()) return fail(kNoText);
  return std::string(trim_unicode_space(*text->if_string()));
}

// A refusal's text carries the body's raw bytes: the key is masked in them before they are made
// valid UTF-8, since a lossy conversion could cut it.
Result<std::string> read_reply(Result<shell::HttpResponse> reply) {
  if (!reply) return fail(reply.error());
  const long status = reply->status;
  if (status < 200 || status > 299)
    return fail("Groq " + std::to_string(status) + " " + std::string(reason_phrase(status)) + ": " +
                reply->body);
  // Invalid sequences become U+FFFD, one per maximal invalid subpart.
  return read_text_member(utf8::lossy(reply->body));
}

shell::HttpRequest build_request(TranscriptionRequest& r) {
  const bool translate = r.mode == DictationMode::translate;
  shell::HttpRequest http;
  http.method = shell::HttpRequest::Method::post;
  http.url = speech_base_url() + "/" + (translate ? "audio/translations" : "audio/transcriptions");
  // The client refuses a key with a line break, which would smuggle a header of its own.
  // Large bodies would otherwise wait up to a second for a 100 Continue.
  http.headers = {"Authorization: Bearer " + r.key, "Expect:"};
  // The file goes from where it lies: the request owns it until the transfer ends.
  http.form.push_back(
      {"file", {}, std::move(r.audio.filename), std::move(r.audio.type), std::move(r.audio.bytes)});
  http.form.push_back({"model", translate ? "whisper-large-v3" : "whisper-large-v3-turbo", {}, {}});
  if (!translate) http.form.push_back({"language", std::move(r.language), {}, {}});
  if (r.prompt) http.form.push_back({"prompt", std::move(*r.prompt), {}, {}});
  http.limits.connect = kConnectLimit;
  http.limits.upload_min_bytes = kUploadMinBytes;
  http.limits.upload_window = kUploadWindow;
  http.limits.answer = kAnswerLimit;
  http.limits.max_body = kMaxAnswer;
  return http;
}

}  // namespace

std::string speech_base_url() {
  if (const char* env = std::getenv("TELLOWISP_SPEECH_URL"); env && *env) return env;
  return TELLOWISP_SPEECH_BASE_URL;
}

bool looks_like_wav(std::span<const std::uint8_t> audio) {
  return audio.size() >= 12 && std::memcmp(audio.data(), "RIFF", 4) == 0 &&
         std::memcmp(audio.data() + 8, "WAVE", 4) == 0;
}

AudioUpload audio_upload(std::vector<std::uint8_t> bytes) {
  const UploadFile file = upload_file(bytes);
  return AudioUpload{std::move(bytes), file.name, file.type};
}

void request_transcription(shell::HttpClient& client, TranscriptionRequest request,
                           TranscriptionDone done) {
  std::string key = request.key;
  auto finish = [key = std::move(key), done = std::move(done)](Result<std::string> result) {
    if (!result && result.error() != kNoText)
      result = fail(shell::readable_text(utf8::lossy(mask_secret(result.error(), key))));
    done(std::move(result));
  };
  shell::HttpRequest http = build_request(request);
  if (auto allowed = shell::check_address(http.url); !allowed) return finish(fail(allowed.error()));
  client.send(std::move(http), [finish = std::move(finish)](Result<shell::HttpResponse> reply) {
    finish(read_reply(std::move(reply)));
  });
}

void warm_speech_connection(shell::App& app) {
  shell::http_client(app).warm(speech_base_url() + "/", kConnectLimit, kConnectLimit);
}

}  // namespace tellowisp
