/*
 * Drives streamed dictation through a fake app and a loopback speech server. Raw 16-bit audio is
 * cut into 250 ms blocks, passed to `stream_audio_block`, and then submitted with the WAV tail and
 * a `StreamEnd` naming the recording and its block count. The fixture's helpers start and stop the
 * recording, stream, submit, and pull the uploaded file out of the server's single multipart
 * request. The tests check that the upload equals a one-piece Opus encoding of the whole WAV, that
 * every kind of bad block is refused with its own text, and that a cancelled or incomplete stream
 * yields nothing.
 */
#include "core/audio_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <numbers>

#include "core/base64.h"
#include "core/opus_upload.h"
#include "core/recording.h"
#include "core/recording_state.h"
#include "core/submit_audio.h"
#include "dictation_audio.h"
#include "fake_shell/fake_shell.h"
#include "loopback_http.h"
#include "records/history.h"

namespace tellowisp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_http::Server;

constexpr std::uint32_t kRate = 16000;
// A block of 4000 samples is 8000 bytes, which is why the helpers step by `2 * kBlock` bytes.
constexpr std::size_t kBlock = 4000;  // 250 ms, as the page sends them

// `samples` of a tone whose pitch tells recordings apart, from sample `from` on, 16-bit LE.
std::vector<std::uint8_t> tone(std::size_t samples, double hz, std::size_t from = 0) {
  std::vector<std::uint8_t> pcm;
  for (std::size_t i = from; i < from + samples; ++i) {
    // Each sample is 9000·sin(2π·hz·i/16000). Starting at `from` keeps the phase continuous when a
    // tone is cut into pieces.
    const auto v =
        static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * hz * i / kRate));
    // Little endian: low byte first, then the high byte.
    pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
    pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return pcm;
}

// A 16-bit mono WAV of `pcm`, as the page writes it.
std::vector<std::uint8_t> wav(const std::vector<std::uint8_t>& pcm, std::uint32_t rate = kRate) {
  // The decoded base is used as the header; its fields at the canonical WAV offsets are rewritten
  // below.
  const auto base = decode_base64(wav_base64(44));
  std::vector<std::uint8_t> out = *base;
  const auto put32 = [&out](std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
  };
  // RIFF size is 36 plus the data, so 8000 bytes of audio give 8036. Byte rate is `rate * 2` for
  // 16-bit mono: 32000 at 16 kHz.
  put32(4, static_cast<std::uint32_t>(36 + pcm.size()));
  put32(24, rate);
  put32(28, rate * 2);
  put32(40, static_cast<std::uint32_t>(pcm.size()));
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

class AudioStreamTest : public ::testing::Test {
 public:  // the refusal table's steps drive the fixture from lambdas
  void SetUp() override {
    // The speech service's base URL points at this test's loopback server.
    home = dictation_test_home("tellowisp-stream-", server.url() + "/openai/v1");
    OVERLAY_READY = true;
    app.manage<RecordingState>();
    overlay = app.add_overlay();
    overlay->set_monitor(shell::Monitor{{0, 0}, {1920, 1080}, 1.0});
  }
  void TearDown() override {
    ::setenv("TELLOWISP_SPEECH_URL", "http://127.0.0.1:9/openai/v1", 1);
    ::unsetenv("GROQ_API_KEY");
    fs::remove_all(home);
  }

  void start() {
    toggle_recording(app);
    // An ASSERT inside a void helper ends only this helper, not the test that called it.
    ASSERT_EQ(recording_state(app).phase(), RecordingPhase::Recording);
  }
  void stop() {
    toggle_recording(app);
    ASSERT_EQ(recording_state(app).phase(), RecordingPhase::Busy);
  }
  Result<void> block(const std::string& recording, std::uint64_t seq,
                     const std::vector<std::uint8_t>& pcm, std::uint64_t rate = kRate) {
    // `tag` is prepended so each refusal case streams under a recording id of its own.
    return stream_audio_block(app, StreamBlock{tag + recording, seq, rate, base64_text(pcm)});
  }
  // Streams `pcm` in page-sized blocks; gives the number of blocks.
  std::uint64_t stream_all(const std::string& recording, const std::vector<std::uint8_t>& pcm) {
    std::uint64_t seq = 0;
    // Short input still yields a final partial block. For example, 32000 bytes give 4 blocks and a
    // return of 4.
    for (std::size_t at = 0; at < pcm.size(); at += 2 * kBlock, ++seq) {
      const std::size_t end = std::min(pcm.size(), at + 2 * kBlock);
      EXPECT_TRUE(block(recording, seq, {pcm.begin() + at, pcm.begin() + end}));
    }
    return seq;
  }
  Result<void> submit(SubmitAudio request) {
    auto done = std::make_shared<std::promise<Result<void>>>();
    // Only the first answer fulfils the promise; setting a `std::promise` twice would throw.
    auto once = std::make_shared<std::atomic<int>>(0);
    submit_audio_body(app, std::move(request), recording_keyboard(keys),
                      [done, once](Result<void> r) {
                        if (++*once == 1) done->set_value(std::move(r));
                      });
    auto answer = done->get_future();
    // A body that never answers fails the test after 30 s instead of hanging it.
    if (answer.wait_for(30s) != std::future_status::ready) return fail("no answer");
    return answer.get();
  }
  SubmitAudio streamed(const std::vector<std::uint8_t>& tail, const std::string& recording,
                       std::uint64_t blocks) {
    // The WAV carries only the samples not streamed, and no duration is given. The stopped
    // dictation's id ties the submission to the recording just stopped.
    return SubmitAudio{base64_text(wav(tail)), std::nullopt,
                       recording_state(app).stopped_dictation(), StreamEnd{recording, blocks}};
  }
  // The audio of the one request the stand-in got.
  std::string uploaded() {
    auto req = server.requests();
    // Anything other than exactly one request gives an empty string, which no expected upload
    // matches.
    if (req.size() != 1) return {};
    const std::string& body = req[0].body;
    // Skips the headers of the part named `file`; its content ends at the next boundary line.
    const std::size_t at = body.find("\r\n\r\n", body.find("name=\"file\""));
    const std::size_t end = body.find("\r\n--", at + 4);
    return body.substr(at + 4, end - at - 4);
  }

  std::string tag;  // before every recording id: the refusal table's cases each have their own
  fs::path home;
  Server server;
  fake::FakeApp app;
  std::shared_ptr<fake::FakeWindow> overlay;
  std::shared_ptr<clavonel::testing::Journal> keys = std::make_shared<clavonel::testing::Journal>();
};

// The file that reaches the speech service is the one the whole WAV gives when it is encoded in
// one piece at the stop: the stream changes when the work is done, not what is sent.
TEST_F(AudioStreamTest, AStreamedDictationUploadsTheWholeRecordingEncodedAsItCame) {
  // That is 49234 samples, or 98468 bytes.
  const std::vector<std::uint8_t> pcm = tone(3 * kRate + 1234, 440);  // 3 s and a bit
  // Rounds down to whole blocks: 98468 / 8000 is 12, so 96000 bytes are streamed in 12 blocks and
  // the last 2468 bytes (1234 samples) travel as the WAV tail.
  const std::size_t streamed_bytes = pcm.size() / (2 * kBlock) * (2 * kBlock);
  const std::vector<std::uint8_t> head(pcm.begin(), pcm.begin() + streamed_bytes),
      tail(pcm.begin() + streamed_bytes, pcm.end());
  server.push({.body = R"({"text":"un deux trois"})"});

  start();
  const std::uint64_t blocks = stream_all("page:1", head);
  stop();
  ASSERT_TRUE(submit(streamed(tail, "page:1", blocks)));

  // The expected upload is the whole recording encoded in one piece, so streaming must not change
  // a byte of it.
  const auto whole = encode_ogg_opus(wav(pcm), 1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(uploaded(), std::string(whole->begin(), whole->end()));
  EXPECT_NE(server.requests()[0].body.find("filename=\"audio.ogg\""), std::string::npos);
  EXPECT_EQ(app.fake_clipboard().text(), "un deux trois");
  const auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  // Counted from every sample, streamed and tail alike: 49234 · 1000 / 16000 gives 3077 ms with
  // integer division.
  EXPECT_EQ(history[0].duration_ms, pcm.size() / 2 * 1000 / kRate);  // of every sample
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
}

struct RefusalCase {
  const char* what;
  // Runs the steps before the refused block, then gives that block's answer.
  std::function<Result<void>(AudioStreamTest&)> steps;
  std::string refusal;
};

TEST_F(AudioStreamTest, BlocksOutOfOrderTwiceLateOrOfAnEndedDictationAreRefused) {
  const auto b = tone(kBlock, 440);
  const std::vector<RefusalCase> cases = {
      {"twice",
       [&](AudioStreamTest& t) {
         (void)t.block("r", 0, b);
         (void)t.block("r", 1, b);
         return t.block("r", 1, b);
       },
       "stream_audio: block 1 refused: it came twice"},
      {"out of order",
       [&](AudioStreamTest& t) {
         (void)t.block("r", 0, b);
         return t.block("r", 2, b);
       },
       "stream_audio: block 2 refused: out of order, block 1 expected"},
      {"a first block missing", [&](AudioStreamTest& t) { return t.block("r", 3, b); },
       "stream_audio: block 3 refused: out of order, block 0 expected"},
      {"after the stop",
       [&](AudioStreamTest& t) {
         (void)t.block("r", 0, b);
         // The stop alone does not close the stream. `take_audio_stream` claims it, and then block
         // 1 comes after the stop.
         t.stop();
         EXPECT_TRUE(take_audio_stream(t.app, recording_state(t.app).stopped_dictation(),
                                       StreamEnd{t.tag + "r", 1}));
         return t.block("r", 1, b);
       },
       "stream_audio: block 1 refused: the recording has stopped"},
      {"of a cancelled dictation",
       [&](AudioStreamTest& t) {
         (void)t.block("r", 0, b);
         abort_dictation(t.app);
         return t.block("r", 1, b);
       },
       "stream_audio: block 1 refused: its dictation has ended"},
      {"of a dictation a newer one followed",
       [&](AudioStreamTest& t) {
         (void)t.block("r", 0, b);
         abort_dictation(t.app);
         t.start();
         return t.block("r", 1, b);
       },
       "stream_audio: block 1 refused: its dictation has ended"},
      {"with no dictation",
       [&](AudioStreamTest& t) {
         abort_dictation(t.app);
         return t.block("r", 0, b);
       },
       "stream_audio: block 0 refused: no dictation is recording"},
      {"at another rate",
       [&](AudioStreamTest& t) {
         (void)t.block("r", 0, b);
         return t.block("r", 1, b, 8000);
       },
       "stream_audio: block 1 refused: at 8000 Hz, the recording's is 16000 Hz"},
      {"at a rate Opus does not take",
       [&](AudioStreamTest& t) { return t.block("r", 0, b, 11025); },
       "stream_audio: block 0 refused: 11025 Hz cannot be streamed"},
      {"half a sample",
       [&](AudioStreamTest& t) {
         return t.block("r", 0, {1, 2, 3});
       },
       "stream_audio: block 0 refused: it ends in half a sample"},
      {"too long",
       [&](AudioStreamTest& t) { return t.block("r", 0, tone(max_block_samples + 1, 440)); },
       "stream_audio: block 0 refused: it holds 48001 samples, at most 48000"},
      {"past the limit",
       [&](AudioStreamTest& t) {
         const auto second = tone(kRate, 440);
         // 125 one-second blocks fill the 125 s limit exactly, so block 125 is the first one past
         // it.
         for (std::uint64_t s = 0; s < 125; ++s) EXPECT_TRUE(t.block("r", s, second));
         return t.block("r", 125, b);
       },
       "stream_audio: block 125 refused: the recording is over its limit of 125 s"},
      {"after a refusal",
       [&](AudioStreamTest& t) {
         (void)t.block("r", 0, b);
         (void)t.block("r", 2, b);
         // Block 1 would be next in order, but the stream stays broken after refusing block 2.
         return t.block("r", 1, b);
       },
       "stream_audio: block 1 refused: the stream broke at block 2"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a distinct recording id, so no stream left over from an earlier case can
    // match.
    tag = std::string(c.what) + ":";
    // Clears whatever the previous case left, so every case starts with a fresh recording.
    abort_dictation(app);
    start();
    const Result<void> answer = c.steps(*this);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.refusal);
  }
}

// The page's old recorder may still send a block after the cancel; the next dictation gets
// only its own samples, and a submission that names the cancelled stream gets nothing of it.
TEST_F(AudioStreamTest, ACancelMidStreamLeavesNothingForTheNextDictation) {
  server.push({.body = R"({"text":"deux"})"});
  start();
  // 2 s is 64000 bytes, sent as 8 blocks with seq 0 to 7.
  const std::uint64_t first = stream_all("page:1", tone(2 * kRate, 440));
  abort_dictation(app);

  start();
  // Seq 8 would continue `page:1` in order, but that stream belongs to the cancelled dictation.
  EXPECT_FALSE(block("page:1", first, tone(kBlock, 440)));
  const auto second = tone(kRate, 660);
  const std::uint64_t blocks = stream_all("page:2", second);
  stop();
  EXPECT_FALSE(
      take_audio_stream(app, recording_state(app).stopped_dictation(), StreamEnd{"page:1", first}));
  // The 1 s at 660 Hz went out in 4 streamed blocks, so the WAV tail is empty.
  ASSERT_TRUE(submit(streamed({}, "page:2", blocks)));

  const auto alone = encode_ogg_opus(wav(second), 1);
  ASSERT_TRUE(alone);
  EXPECT_EQ(uploaded(), std::string(alone->begin(), alone->end()));
  // 32000 bytes are 16000 samples, which at 16 kHz is 1000 ms.
  EXPECT_EQ(load_history().at(0).duration_ms, 1000u);
}

// A submission whose stream is not the one held (blocks missing, a cancel between) sends
// nothing of it, and only the page's call hears why: the dictation waits for the whole WAV,
// which the page sends next, and that is transcribed.
TEST_F(AudioStreamTest, AStreamThatIsNotWholeIsAnsweredAndTheWholeWavTranscribed) {
  server.push({.body = R"({"text":"entier"})"});
  start();
  const auto pcm = tone(kRate, 440);
  const std::uint64_t blocks = stream_all("page:1", pcm);
  stop();
  // The submission claims one block more than was streamed, so the stream held is not whole.
  const Result<void> answer = submit(streamed({}, "page:1", blocks + 1));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "L'enregistrement n'est pas arrivé en entier.");
  EXPECT_TRUE(server.requests().empty());
  // The dictation stays Busy, waiting for the whole WAV, and the overlay is not told of an error.
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Busy);
  const auto to_overlay = app.events_to("overlay");
  EXPECT_EQ(std::count(to_overlay.begin(), to_overlay.end(), "transcription-error"), 0);

  // No stream is named this time, so the whole WAV is encoded and uploaded as it is.
  ASSERT_TRUE(submit(SubmitAudio{base64_text(wav(pcm)), std::nullopt,
                                 recording_state(app).stopped_dictation(), std::nullopt}));
  const auto whole = encode_ogg_opus(wav(pcm), 1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(uploaded(), std::string(whole->begin(), whole->end()));
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
}

}  // namespace
}  // namespace tellowisp
