#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "json/result.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// The PCM recording streamed by the overlay page while it records: the page hands its 16-bit
// samples over in blocks of a few hundred milliseconds (the stream_audio command), each block is
// appended to the dictation's recording and encoded to Opus on a worker as it comes, and the
// stop (submit_audio) brings only the samples not yet streamed. One stream at a time: that of
// the current dictation, opened by its block 0 and identified by the page's recording id.

// One block, as the page sends it.
struct StreamBlock {
  std::string recording;       // the page's id of its recording
  std::uint64_t seq = 0;       // 0, 1, 2... in the order recorded
  std::uint64_t rate = 0;      // samples a second; the same for every block of a recording
  std::string samples_base64;  // 16-bit little-endian mono samples, standard padded base64
};

// What submit_audio says of a streamed recording: whose it is and how many blocks came.
struct StreamEnd {
  std::string recording;
  std::uint64_t blocks = 0;
};

// A stream holds at most this much of a recording: the page ends its capture at 120 s, and
// 125 s at 16 kHz is 4 MB of samples, far under the speech service's 25 MB file limit.
inline constexpr std::chrono::seconds stream_limit{125};
// One block holds at most a second of samples at the highest rate (the page sends a quarter).
inline constexpr std::size_t max_block_samples = 48000;

// The stream_audio command's body: appends `block` to the recording of the current dictation,
// or refuses it with a text that says why (a block out of order or twice, after the stop, for a
// dictation that has ended, past the limit, at another rate). A refusal of a block of the open
// stream breaks it: what it held is dropped, and the page falls back to sending the whole WAV.
Result<void> stream_audio_block(shell::App& app, StreamBlock block);

// Drops what was streamed (the cancel): nothing of it can reach a later dictation.
void drop_audio_stream(shell::App& app);

// The streamed recording of `dictation`, taken out of the stream so that no block can join it
// any more; fails when the stream is not whole (another recording, blocks missing, broken).
class StreamedRecording;
Result<std::shared_ptr<StreamedRecording>> take_audio_stream(shell::App& app,
                                                             std::uint64_t dictation,
                                                             const StreamEnd& end);

// The upload of a streamed recording once `tail` (a 16-bit mono WAV of the samples not
// streamed, at the stream's rate) has been added: Ogg/Opus, or the whole WAV when the encoder
// failed and the recording cannot be encoded at the stop either.
struct StreamedAudio {
  std::vector<std::uint8_t> upload;
  std::uint64_t duration_ms = 0;  // of all its samples
};
Result<StreamedAudio> finish_audio_stream(StreamedRecording& recording,
                                          std::span<const std::uint8_t> tail);

}  // namespace tellowisp
