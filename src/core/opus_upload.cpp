// Upload on the PCM path. Where the web view cannot record WebM/Opus, the page sends 16 kHz
// WAV (32,000 bytes a second); encoding it here keeps the upload near what an Opus recorder
// would send. Can go with the page's PCM path.
#include "core/opus_upload.h"

#include <opusenc.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/speech_request.h"

namespace tellowisp {
namespace {

constexpr opus_int32 kBitrate = 24000;
// The encoding lies on the stop → text road: the default (10) takes about twice as long for no
// gain that recognition needs.
constexpr opus_int32 kComplexity = 3;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

struct Pcm {
  std::uint32_t rate = 0;
  std::vector<opus_int16> samples;
};

// The samples of a 16-bit PCM mono WAV. The data chunk is cut at the end of the bytes, so that
// a header written before the length was known still reads.
Result<Pcm> read_pcm_wav(std::span<const std::uint8_t> wav) {
  if (!looks_like_wav(wav)) return fail("not a WAV file");
  std::optional<std::uint32_t> rate;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint8_t* chunk = wav.data() + at;
    const std::size_t size = std::min<std::size_t>(le32(chunk + 4), wav.size() - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return fail("WAV format chunk too short");
      const std::uint16_t format = le16(chunk + 8), channels = le16(chunk + 10),
                          bits = le16(chunk + 22);
      if (format != 1 || channels != 1 || bits != 16) return fail("not 16-bit PCM mono");
      rate = le32(chunk + 12);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!rate) return fail("WAV data before its format");
      Pcm pcm{*rate, std::vector<opus_int16>(size / 2)};
      for (std::size_t i = 0; i < pcm.samples.size(); ++i)
        pcm.samples[i] = static_cast<opus_int16>(le16(chunk + 8 + 2 * i));
      return pcm;
    }
    at += 8 + size + (size & 1);
  }
  return fail("WAV without data");
}

struct Deleter {
  void operator()(OggOpusEnc* e) const { ope_encoder_destroy(e); }
  void operator()(OggOpusComments* c) const { ope_comments_destroy(c); }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_ogg_opus(std::span<const std::uint8_t> wav) {
  auto pcm = read_pcm_wav(wav);
  if (!pcm) return fail(pcm.error());

  std::vector<std::uint8_t> out;
  OpusEncCallbacks sink{[](void* data, const unsigned char* bytes, opus_int32 n) {
                          auto* v = static_cast<std::vector<std::uint8_t>*>(data);
                          v->insert(v->end(), bytes, bytes + n);
                          return 0;
                        },
                        [](void*) { return 0; }};
  std::unique_ptr<OggOpusComments, Deleter> comments(ope_comments_create());
  if (!comments) return fail("Opus comments: out of memory");
  int error = OPE_OK;
  std::unique_ptr<OggOpusEnc, Deleter> enc(ope_encoder_create_callbacks(
      &sink, &out, comments.get(), static_cast<opus_int32>(pcm->rate), 1, 0, &error));
  if (!enc) return fail(std::string("Opus encoder: ") + ope_strerror(error));
  std::string failure;
  auto ok = [&failure](int code, const char* step) {
    if (code != OPE_OK) failure = std::string(step) + ": " + ope_strerror(code);
    return code == OPE_OK;
  };
  const bool encoded =
      ok(ope_encoder_ctl(enc.get(), OPUS_SET_APPLICATION(OPUS_APPLICATION_VOIP)),
         "Opus application") &&
      ok(ope_encoder_ctl(enc.get(), OPUS_SET_BITRATE(kBitrate)), "Opus bitrate") &&
      // 16 kHz input has nothing above 8 kHz: wideband keeps the encoder in its speech mode.
      ok(ope_encoder_ctl(enc.get(), OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND)),
         "Opus bandwidth") &&
      ok(ope_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(kComplexity)), "Opus complexity") &&
      // Room for editing the tags later, which nobody does with an upload.
      ok(ope_encoder_ctl(enc.get(), OPE_SET_COMMENT_PADDING(0)), "Opus padding") &&
      ok(ope_encoder_write(enc.get(), pcm->samples.data(), static_cast<int>(pcm->samples.size())),
         "Opus encoding") &&
      ok(ope_encoder_drain(enc.get()), "Opus encoding");
  if (!encoded) return fail(failure);
  return out;
}

UploadFile upload_file(std::span<const std::uint8_t> audio) {
  if (looks_like_wav(audio)) return {"audio.wav", "audio/wav"};
  if (audio.size() >= 4 && std::memcmp(audio.data(), "OggS", 4) == 0)
    return {"audio.ogg", "audio/ogg"};
  return {"audio.webm", "audio/webm"};
}

}  // namespace tellowisp
