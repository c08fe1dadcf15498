#include "core/audio_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/base64.h"
#include "core/opus_upload.h"
#include "core/recording.h"
#include "core/speech_request.h"
#include "shell/app.h"
#include "shell/guarded.h"

namespace tellowisp {

namespace {

constexpr const char* kIncomplete = "L'enregistrement n'est pas arrivé en entier.";

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put_le(std::vector<std::uint8_t>& v, std::uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// A 16-bit mono WAV of `pcm` at `rate`, the page's own layout.
std::vector<std::uint8_t> wav_of(std::span<const std::uint8_t> pcm, std::uint32_t rate) {
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + pcm.size());
  const auto text = [&wav](const char* t) { wav.insert(wav.end(), t, t + 4); };
  const auto size = static_cast<std::uint32_t>(pcm.size());
  text("RIFF");
  put_le(wav, 36 + size, 4);
  text("WAVE");
  text("fmt ");
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);
  put_le(wav, 1, 2);
  put_le(wav, rate, 4);
  put_le(wav, rate * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  text("data");
  put_le(wav, size, 4);
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  return wav;
}

std::string block_text(std::uint64_t seq) {
  return "stream_audio: block " + std::to_string(seq) + " refused: ";
}

// The samples' buffer, mapped apart from the heap so that it goes back to the system when the
// dictation ends: taken from the heap, its 4 MB would stay with the process after the first
// long dictation (the allocator keeps large blocks once one has been freed). Untouched pages
// cost nothing until written.
class SampleBuffer {
 public:
  explicit SampleBuffer(std::size_t bytes) : size_(std::max<std::size_t>(bytes, 1)) {
#ifdef _WIN32
    data_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!data_) throw std::bad_alloc();
#else
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
#endif
  }
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
  ~SampleBuffer() {
#ifdef _WIN32
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    munmap(data_, size_);
#endif
  }
  std::uint8_t* get() const { return data_; }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
};

}  // namespace

// One recording as it comes: its samples in one buffer made for the whole limit (untouched
// memory costs nothing until written, and the encoding worker reads what was written without
// the lock, since nothing moves), and the encoder that a worker feeds with whole frames.
class StreamedRecording {
 public:
  StreamedRecording(std::uint64_t dictation, std::string recording, std::uint32_t rate)
      : dictation_(dictation),
        recording_(std::move(recording)),
        rate_(rate),
        capacity_(static_cast<std::size_t>(stream_limit.count()) * rate * 2),
        pcm_(capacity_) {
    if (auto encoder = OggOpusStream::make(rate)) encoder_ = std::move(*encoder);
  }
  // The dictation's other blocks (the decoded texts, the pages, the upload) were freed on
  // several threads' heaps, which keep free pages: they go back to the system with it.
  ~StreamedRecording() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }

  std::uint64_t dictation() const { return dictation_; }
  const std::string& recording() const { return recording_; }
  std::uint64_t blocks() const {
    std::lock_guard l(m_);
    return next_;
  }

  // On the main thread: the block's checks, then its samples at the end and a worker woken.
  Result<void> append(shell::App& app, const std::shared_ptr<StreamedRecording>& self,
                      const StreamBlock& block, std::span<const std::uint8_t> samples) {
    {
      std::lock_guard l(m_);
      const std::string refused = block_text(block.seq);
      if (block.seq < next_) return fail(refused + "it came twice");
      if (block.seq > next_)
        return fail(refused + "out of order, block " + std::to_string(next_) + " expected");
      if (block.rate != rate_)
        return fail(refused + "at " + std::to_string(block.rate) + " Hz, the recording's is " +
                    std::to_string(rate_) + " Hz");
      if (size_ + samples.size() > capacity_)
        return fail(refused + "the recording is over its limit of " +
                    std::to_string(stream_limit.count()) + " s");
      std::memcpy(pcm_.get() + size_, samples.data(), samples.size());
      size_ += samples.size();
      ++next_;
      if (!encoder_ || scheduled_) return {};
      scheduled_ = true;
    }
    app.spawn([self] { self->encode(); });
    return {};
  }

  // No more encoding: the worker ends at its next frame group.
  void drop() {
    std::lock_guard l(m_);
    dropped_ = true;
  }

  // On the submission's worker, once taken: the tail added, the last frames encoded here.
  // Only a worker encoding at this moment is waited for: one not started yet may wait behind
  // this very submission, and finds nothing left to do when it starts.
  Result<StreamedAudio> finish(std::span<const std::uint8_t> tail) {
    std::unique_lock l(m_);
    finishing_ = true;
    idle_.wait(l, [this] { return !active_; });
    if (tail.size() < 44 || !looks_like_wav(tail) || le16(tail.data() + 20) != 1 ||
        le16(tail.data() + 22) != 1 || le16(tail.data() + 34) != 16 ||
        le32(tail.data() + 24) != rate_)
      return fail(kIncomplete);
    const std::span<const std::uint8_t> last = tail.subspan(44, (tail.size() - 44) / 2 * 2);
    if (size_ + last.size() > capacity_) return fail(kIncomplete);
    std::memcpy(pcm_.get() + size_, last.data(), last.size());
    size_ += last.size();
    const std::span<const std::uint8_t> all(pcm_.get(), size_);
    StreamedAudio out;
    out.duration_ms = std::uint64_t{size_ / 2} * 1000 / rate_;
    if (encoder_) {
      if (auto ogg = encoder_->finish(all.subspan(encoded_))) {
        out.upload = std::move(*ogg);
        return out;
      }
    }
    // The encoder failed on the way: the recording is encoded now, as a whole WAV would be,
    // or goes as that WAV.
    std::vector<std::uint8_t> wav = wav_of(all, rate_);
    auto ogg = encode_ogg_opus(wav);
    out.upload = ogg ? std::move(*ogg) : std::move(wav);
    return out;
  }

 private:
  // On a worker: whole frames as long as there are some; one worker at a time.
  void encode() {
    for (;;) {
      std::size_t from = 0, to = 0;
      {
        std::lock_guard l(m_);
        const std::size_t frame_bytes = encoder_ ? encoder_->frame_samples() * 2 : 0;
        if (!dropped_ && !finishing_ && frame_bytes > 0) {
          from = encoded_;
          to = from + (size_ - from) / frame_bytes * frame_bytes;
        }
        if (to == from) {
          scheduled_ = false;
          return;
        }
        active_ = true;
      }
      Result<void> added = encoder_->add_frames(std::span(pcm_.get() + from, to - from));
      std::lock_guard l(m_);
      active_ = false;
      if (added) {
        encoded_ = to;
      } else {
        std::fprintf(stderr, "[stream] Opus encoding failed: %s\n", added.error().c_str());
        encoder_.reset();
      }
      idle_.notify_all();
    }
  }

  const std::uint64_t dictation_;
  const std::string recording_;
  const std::uint32_t rate_;
  const std::size_t capacity_;  // bytes: the stream's limit at its rate
  const SampleBuffer pcm_;

  mutable std::mutex m_;
  std::condition_variable idle_;
  std::size_t size_ = 0;     // bytes of samples held
  std::size_t encoded_ = 0;  // of which encoded
  std::uint64_t next_ = 0;   // the block expected next
  bool scheduled_ = false;   // a worker task is on its way or running
  bool active_ = false;      // a worker is encoding, outside the lock
  bool finishing_ = false;   // the submission has it: no worker starts encoding any more
  bool dropped_ = false;
  std::unique_ptr<OggOpusStream> encoder_;  // none once it failed
};

namespace {

// The open stream and the recordings closed lately, so that their late blocks get their
// reason. Its lock is taken after none and held over no other but a recording's.
class Streams {
 public:
  std::mutex m;
  std::shared_ptr<StreamedRecording> open;

  // `drop`: what it holds is of no more use (a taken recording is encoded on).
  void close(const std::string& reason, bool drop = true) {
    if (!open) return;
    if (drop) open->drop();
    closed_.emplace_back(open->recording(), reason);
    if (closed_.size() > 16) closed_.pop_front();
    open.reset();
  }
  std::optional<std::string> closed_reason(const std::string& recording) const {
    for (auto it = closed_.rbegin(); it != closed_.rend(); ++it)
      if (it->first == recording) return it->second;
    return std::nullopt;
  }

 private:
  std::deque<std::pair<std::string, std::string>> closed_;
};

constexpr const char* kEnded = "its dictation has ended";

Streams& streams_of(shell::App& app) {
  app.manage<Streams>();  // placed at first use; kept from then on
  return app.state<Streams>();
}

}  // namespace

Result<void> stream_audio_block(shell::App& app, StreamBlock block) {
  const std::string refused = block_text(block.seq);
  auto samples = decode_base64(block.samples_base64);
  block.samples_base64 = {};
  if (!samples) return fail(refused + samples.error());
  if (samples->size() % 2 != 0) return fail(refused + "it ends in half a sample");
  if (samples->size() / 2 > max_block_samples)
    return fail(refused + "it holds " + std::to_string(samples->size() / 2) + " samples, at most " +
                std::to_string(max_block_samples));

  RecordingState& state = recording_state(app);
  const std::uint64_t current = state.dictation();
  const bool recording = state.phase() != RecordingPhase::Idle;
  Streams& streams = streams_of(app);
  std::shared_ptr<StreamedRecording> stream;
  {
    std::lock_guard l(streams.m);
    if (streams.open && (!recording || streams.open->dictation() != current)) streams.close(kEnded);
    if (auto reason = streams.closed_reason(block.recording)) return fail(refused + *reason);
    if (!recording) return fail(refused + "no dictation is recording");
    if (streams.open && streams.open->recording() == block.recording) {
      stream = streams.open;
    } else if (block.seq != 0) {
      return fail(refused + "out of order, block 0 expected");
    } else {
      if (block.rate > 48000 || !is_opus_rate(static_cast<std::uint32_t>(block.rate)))
        return fail(refused + std::to_string(block.rate) + " Hz cannot be streamed");
      // A start sent again replaces the page's recorder: its recording takes the place of the
      // first one's.
      streams.close("a newer recording took its place");
      streams.open = std::make_shared<StreamedRecording>(current, block.recording,
                                                         static_cast<std::uint32_t>(block.rate));
      stream = streams.open;
    }
  }
  Result<void> added = stream->append(app, stream, block, *samples);
  if (!added) {
    std::lock_guard l(streams.m);
    if (streams.open == stream)
      streams.close("the stream broke at block " + std::to_string(block.seq));
  }
  return added;
}

void drop_audio_stream(shell::App& app) {
  Streams& streams = streams_of(app);
  std::lock_guard l(streams.m);
  streams.close(kEnded);
}

Result<std::shared_ptr<StreamedRecording>> take_audio_stream(shell::App& app,
                                                             std::uint64_t dictation,
                                                             const StreamEnd& end) {
  Streams& streams = streams_of(app);
  std::lock_guard l(streams.m);
  std::shared_ptr<StreamedRecording> stream = streams.open;
  if (!stream || stream->dictation() != dictation || stream->recording() != end.recording ||
      stream->blocks() != end.blocks)
    return fail(kIncomplete);
  streams.close("the recording has stopped", false);
  return stream;
}

Result<StreamedAudio> finish_audio_stream(StreamedRecording& recording,
                                          std::span<const std::uint8_t> tail) {
  return recording.finish(tail);
}

}  // namespace tellowisp
