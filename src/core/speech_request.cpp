#include "core/speech_request.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "json/reader.h"
#include "json/utf8.h"
#include "records/api_key.h"
#include "records/http_status.h"
#include "records/unicode_space.h"

#ifndef TELLOWISP_SPEECH_BASE_URL
#define TELLOWISP_SPEECH_BASE_URL "https://api.groq.com/openai/v1"
#endif

namespace tellowisp {
namespace {

// A service that accepts the connection but never answers would otherwise hold the
// dictation in Busy for good.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTotalTimeoutSeconds = 120;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// UTF-8 with every invalid sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view in) {
  return utf8::lossy(in);
}

Result<std::string> read_text_member(const std::string& body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  const json::Value* text = doc->find("text");
  if (!text || !text->is_string()) return fail("Réponse Groq sans champ 'text'.");
  return std::string(trim_unicode_space(*text->if_string()));
}

Result<std::string> send(std::string_view key, std::span<const std::uint8_t> audio,
                         DictationMode mode, std::string_view language,
                         const std::optional<std::string>& prompt) {
  const bool translate = mode == DictationMode::translate;
  const std::string url =
      speech_base_url() + "/" + (translate ? "audio/translations" : "audio/transcriptions");

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("failed to initialise the HTTP client");
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

  // A key with a line break would smuggle a header of its own.
  if (key.find_first_of("\r\n") != std::string_view::npos)
    return fail("invalid HTTP header value for Authorization");
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  const std::string auth = "Authorization: Bearer " + std::string(key);
  curl_slist* list = curl_slist_append(nullptr, auth.c_str());
  // Large bodies would otherwise wait up to a second for a 100 Continue.
  list = curl_slist_append(list, "Expect:");
  headers.reset(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(h));
  const bool wav = looks_like_wav(audio);
  curl_mimepart* part = curl_mime_addpart(mime.get());
  curl_mime_name(part, "file");
  curl_mime_data(part, reinterpret_cast<const char*>(audio.data()), audio.size());
  curl_mime_filename(part, wav ? "audio.wav" : "audio.webm");
  curl_mime_type(part, wav ? "audio/wav" : "audio/webm");
  part = curl_mime_addpart(mime.get());
  curl_mime_name(part, "model");
  curl_mime_data(part, translate ? "whisper-large-v3" : "whisper-large-v3-turbo",
                 CURL_ZERO_TERMINATED);
  if (!translate) {
    part = curl_mime_addpart(mime.get());
    curl_mime_name(part, "language");
    curl_mime_data(part, language.data(), language.size());
  }
  if (prompt) {
    part = curl_mime_addpart(mime.get());
    curl_mime_name(part, "prompt");
    curl_mime_data(part, prompt->data(), prompt->size());
  }
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

  std::string body;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return fail(errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const std::string text = lossy_utf8(body);
  if (status < 200 || status > 299)
    return fail("Groq " + std::to_string(status) + " " + std::string(reason_phrase(status)) + ": " + text);
  return read_text_member(text);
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

Result<std::string> request_transcription(std::string_view key, std::span<const std::uint8_t> audio,
                                          DictationMode mode, std::string_view language,
                                          const std::optional<std::string>& prompt) {
  auto result = send(key, audio, mode, language, prompt);
  if (!result && result.error() != "Réponse Groq sans champ 'text'.")
    return fail(mask_secret(result.error(), key));
  return result;
}

}  // namespace tellowisp
