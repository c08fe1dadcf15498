#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "json/result.h"

namespace tellowisp {

// The page's PCM recording (16-bit WAV, mono) as Ogg/Opus for the upload: about 24 kbit/s,
// tuned for speech, a tenth of the WAV's size, encoded at the WAV's own rate. Fails for anything
// else (WebM, another sample format, several channels, a rate Opus does not take: 8, 12, 16, 24 and
// 48 kHz are) and when the encoder does; the caller then sends the bytes as they are.
// A long recording is encoded in up to `max_pieces` pieces side by side (by default, as many as
// the processor runs at once, at most 8).
Result<std::vector<std::uint8_t>> encode_ogg_opus(std::span<const std::uint8_t> wav);
Result<std::vector<std::uint8_t>> encode_ogg_opus(std::span<const std::uint8_t> wav,
                                                  std::size_t max_pieces);

// encode_ogg_opus started at construction, on the encoding threads, so that the caller can do
// other work meanwhile; take() gives its result, once. `wav` must outlive the object, which
// waits for the pieces still reading it.
class OggOpusEncoding {
 public:
  explicit OggOpusEncoding(std::span<const std::uint8_t> wav);
  OggOpusEncoding(std::span<const std::uint8_t> wav, std::size_t max_pieces);
  OggOpusEncoding(const OggOpusEncoding&) = delete;
  OggOpusEncoding& operator=(const OggOpusEncoding&) = delete;
  ~OggOpusEncoding();
  Result<std::vector<std::uint8_t>> take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The rates Opus encodes at: 8, 12, 16, 24 and 48 kHz.
bool is_opus_rate(std::uint32_t rate);

// The recording encoded as it comes, for a page that streams its samples: each add encodes the
// whole 20 ms frames it is given and writes the Ogg pages they fill, so that the stop has only
// the last block and the last page left. The file is the one encode_ogg_opus gives in one piece
// for the same samples. Not thread-safe: one caller at a time.
class OggOpusStream {
 public:
  // Fails for a rate Opus does not take (see encode_ogg_opus) or when the encoder does.
  static Result<std::unique_ptr<OggOpusStream>> make(std::uint32_t rate);
  OggOpusStream(const OggOpusStream&) = delete;
  OggOpusStream& operator=(const OggOpusStream&) = delete;
  ~OggOpusStream();
  // Samples in one frame: add_frames encodes frame_samples() × 2 bytes at a time.
  std::size_t frame_samples() const;
  // Encodes `pcm` (16-bit little-endian mono samples), a whole number of frames.
  Result<void> add_frames(std::span<const std::uint8_t> pcm);
  // Encodes the samples after those added (any number) and gives the whole Ogg/Opus file; once.
  Result<std::vector<std::uint8_t>> finish(std::span<const std::uint8_t> pcm);

 private:
  OggOpusStream();
  struct State;
  std::unique_ptr<State> state_;
};

// The speech request's file part for these bytes: "audio.wav" / "audio/wav" for a WAV,
// "audio.ogg" / "audio/ogg" for an Ogg stream, else "audio.webm" / "audio/webm".
struct UploadFile {
  const char* name;  // constant texts
  const char* type;
};
UploadFile upload_file(std::span<const std::uint8_t> audio);

}  // namespace tellowisp
