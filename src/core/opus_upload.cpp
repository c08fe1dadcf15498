// Upload on the PCM path. Where the web view cannot record WebM/Opus, the page sends 16 kHz
// WAV (32,000 bytes a second); encoding it here keeps the upload near what an Opus recorder
// would send. Can go with the page's PCM path.
#include "core/opus_upload.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/speech_request.h"

namespace tellowisp {
namespace {

constexpr opus_int32 kBitrate = 24000;
// The encoding lies on the stop → text road: the default (10) takes several times as long.
// On speech at this rate, 1 gives the signal-to-noise ratio of 3 within 0.2 dB, clean or with
// noise, in 60% of the time (about 2.6 ms per second of speech).
constexpr opus_int32 kComplexity = 1;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The recording's samples, read where they lie in the WAV: 16-bit little-endian.
struct Pcm {
  std::uint32_t rate = 0;
  std::span<const std::uint8_t> data;  // whole samples only
  std::size_t samples() const { return data.size() / 2; }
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
      return Pcm{*rate, std::span(chunk + 8, size / 2 * 2)};
    }
    at += 8 + size + (size & 1);
  }
  return fail("WAV without data");
}

void append_le(std::vector<std::uint8_t>& v, std::uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// Ogg pages (the framing Ogg/Opus needs, no more): a page of packets, each packet's lacing values
// in the segment table, the CRC over the whole page with its CRC field zero.
class OggWriter {
 public:
  explicit OggWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // Adds a packet to the open page; a page holds at most 255 segments.
  void add(std::span<const std::uint8_t> packet) {
    if (lacing_.size() + packet.size() / 255 + 1 > 255) flush(0);
    for (std::size_t left = packet.size();; left -= 255) {
      lacing_.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(left, 255)));
      if (left < 255) break;
    }
    body_.insert(body_.end(), packet.begin(), packet.end());
  }
  // Where the packets added so far end, in 48 kHz samples.
  void set_granule(std::uint64_t granule) { granule_ = granule; }
  std::size_t segments_waiting() const { return lacing_.size(); }

  // Writes the open page; `flags`: 0x02 first page, 0x04 last page.
  void flush(std::uint8_t flags) {
    const std::size_t at = out_.size();
    const std::uint8_t fixed[] = {'O', 'g', 'g', 'S', 0, static_cast<std::uint8_t>(flags)};
    out_.insert(out_.end(), std::begin(fixed), std::end(fixed));
    append_le(out_, static_cast<std::uint32_t>(granule_), 4);
    append_le(out_, static_cast<std::uint32_t>(granule_ >> 32), 4);
    append_le(out_, kSerial, 4);
    append_le(out_, sequence_++, 4);
    append_le(out_, 0, 4);  // CRC, below
    out_.push_back(static_cast<std::uint8_t>(lacing_.size()));
    out_.insert(out_.end(), lacing_.begin(), lacing_.end());
    out_.insert(out_.end(), body_.begin(), body_.end());
    const std::uint32_t crc = ogg_crc(std::span(out_).subspan(at));
    for (int i = 0; i < 4; ++i) out_[at + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    lacing_.clear();
    body_.clear();
  }

 private:
  // One logical stream per file, so any serial number will do.
  static constexpr std::uint32_t kSerial = 0x7e11a0a5;

  // CRC-32 with polynomial 0x04C11DB7, not reflected, starting at 0.
  static std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
      std::array<std::uint32_t, 256> t{};
      for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
        t[i] = r;
      }
      return t;
    }();
    std::uint32_t crc = 0;
    for (std::uint8_t b : bytes) crc = crc << 8 ^ table[(crc >> 24 ^ b) & 0xFF];
    return crc;
  }

  std::vector<std::uint8_t>& out_;
  std::vector<std::uint8_t> lacing_, body_;
  std::uint64_t granule_ = 0;
  std::uint32_t sequence_ = 0;
};

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using Encoder = std::unique_ptr<OpusEncoder, EncoderDeleter>;

// 20 ms frames, as the usual Opus recorders send.
constexpr int kFrameMs = 20;
constexpr std::size_t kMaxFrame = 48000 * kFrameMs / 1000;
// Packets (of one segment each at this bitrate) per audio page: about a second of speech.
constexpr std::size_t kSegmentsPerPage = 50;
// A long recording is encoded in pieces side by side, each by an encoder of its own: the
// encoding lies on the stop → text road. Every packet stands alone (each codes its gains
// afresh), so the pieces join into one stream; an encoder first runs over the audio just
// before its piece, so that its prediction state matches the stream's there, and those
// packets are dropped.
constexpr std::size_t kMinPieceFrames = 50;  // a second: shorter pieces are not worth a thread
constexpr std::size_t kWarmUpFrames = 10;
constexpr std::size_t kMaxPieces = 8;

Result<Encoder> make_encoder(std::uint32_t rate) {
  int error = OPUS_OK;
  Encoder enc(opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_VOIP, &error));
  if (!enc) return fail(std::string("Opus encoder: ") + opus_strerror(error));
  for (const auto& [code, step] :
       {std::pair{opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(kBitrate)), "Opus bitrate"},
        // 16 kHz input has nothing above 8 kHz: wideband keeps the encoder in its speech mode.
        std::pair{opus_encoder_ctl(enc.get(), OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND)),
                  "Opus bandwidth"},
        std::pair{opus_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(kComplexity)),
                  "Opus complexity"}})
    if (code != OPUS_OK) return fail(std::string(step) + ": " + opus_strerror(code));
  return enc;
}

// The packets of frames [first, end) of `pcm`, one after the other, with their sizes. Samples
// past the recording's end are silence.
struct Packets {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> sizes;
};

// An encoder for `rate` in its first state. Each encoding thread keeps its own and resets it
// (the settings stay): a new one is fresh memory, whose first touch costs more here than the
// encoding of a short piece.
Result<OpusEncoder*> fresh_encoder(std::uint32_t rate) {
  thread_local std::uint32_t kept_rate = 0;
  thread_local Encoder kept;
  if (kept && kept_rate == rate) {
    if (const int code = opus_encoder_ctl(kept.get(), OPUS_RESET_STATE); code == OPUS_OK)
      return kept.get();
  }
  kept.reset();
  auto made = make_encoder(rate);
  if (!made) return fail(made.error());
  kept = std::move(*made);
  kept_rate = rate;
  return kept.get();
}

// Encodes frames [from, end) of `pcm`, handing the packets of frames from `keep` on to `take`;
// samples past the recording's end are silence.
template <typename Take>
Result<void> encode_frames(OpusEncoder* enc, const Pcm& pcm, std::size_t frame, std::size_t from,
                           std::size_t keep, std::size_t end, Take&& take) {
  std::uint8_t packet[1500];
  std::array<opus_int16, kMaxFrame> samples{};
  for (std::size_t f = from; f < end; ++f) {
    for (std::size_t i = 0, at = f * frame; i < frame; ++i, ++at)
      samples[i] = at < pcm.samples() ? static_cast<opus_int16>(le16(&pcm.data[2 * at])) : 0;
    const opus_int32 n =
        opus_encode(enc, samples.data(), static_cast<int>(frame), packet, sizeof packet);
    if (n < 0) return fail(std::string("Opus encoding: ") + opus_strerror(n));
    if (f >= keep) take(std::span<const std::uint8_t>(packet, static_cast<std::size_t>(n)));
  }
  return {};
}

Result<Packets> encode_piece(const Pcm& pcm, std::size_t frame, std::size_t first,
                             std::size_t end) {
  auto enc = fresh_encoder(pcm.rate);
  if (!enc) return fail(enc.error());
  Packets out;
  out.bytes.reserve((end - first) * kBitrate / 8 * kFrameMs / 1000 + 1024);
  auto encoded = encode_frames(*enc, pcm, frame, first >= kWarmUpFrames ? first - kWarmUpFrames : 0,
                               first, end, [&out](std::span<const std::uint8_t> packet) {
                                 out.bytes.insert(out.bytes.end(), packet.begin(), packet.end());
                                 out.sizes.push_back(static_cast<std::uint16_t>(packet.size()));
                               });
  if (!encoded) return fail(encoded.error());
  return out;
}

// What the stream's pages need to know of its packets.
struct StreamShape {
  std::uint32_t rate = 0, pre_skip = 0;
  std::uint64_t end_granule = 0;
  std::size_t frame = 0, frames = 0;
};

// The Ogg/Opus file written as its packets come: the two header pages at once, then about a
// second of packets a page, the last page's granule position trimming the padding of the last
// frame. A full page is written when the next packet comes, so that the page holding the last
// packet stays open until finish() names it the last.
class OggOpusPages {
 public:
  OggOpusPages(std::uint32_t rate, std::uint32_t pre_skip, std::size_t frames_expected)
      : to_48k_(48000 / rate), ogg_(out_) {
    out_.reserve(frames_expected * kBitrate / 8 * kFrameMs / 1000 + 1024);
    std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    append_le(head, pre_skip, 2);
    append_le(head, rate, 4);
    append_le(head, 0, 2);  // output gain
    head.push_back(0);      // mapping family: mono
    ogg_.add(head);
    ogg_.flush(0x02);

    const char* vendor = opus_get_version_string();
    std::vector<std::uint8_t> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    append_le(tags, static_cast<std::uint32_t>(std::strlen(vendor)), 4);
    tags.insert(tags.end(), vendor, vendor + std::strlen(vendor));
    append_le(tags, 0, 4);  // no comments
    ogg_.add(tags);
    ogg_.flush(0);
  }

  // A packet of `frame_samples` samples at the stream's rate.
  void add(std::span<const std::uint8_t> packet, std::size_t frame_samples) {
    if (full_) ogg_.flush(0);
    ogg_.add(packet);
    granule_ += frame_samples * to_48k_;
    ogg_.set_granule(granule_);
    full_ = ogg_.segments_waiting() >= kSegmentsPerPage;
    any_ = true;
  }

  // The open page as the last, its granule position `end_granule`, and the whole file.
  std::vector<std::uint8_t> finish(std::uint64_t end_granule) {
    if (any_) {
      ogg_.set_granule(end_granule);
      ogg_.flush(0x04);
    }
    return std::move(out_);
  }

 private:
  const std::uint32_t to_48k_;
  std::vector<std::uint8_t> out_;
  OggWriter ogg_;
  std::uint64_t granule_ = 0;
  bool full_ = false;  // the open page is full: written before the next packet joins it
  bool any_ = false;   // a packet has been added
};

// The Ogg/Opus file of the packets, in order.
std::vector<std::uint8_t> ogg_opus_stream(const StreamShape& s, std::span<const Packets> pieces) {
  OggOpusPages pages(s.rate, s.pre_skip, s.frames);
  for (const Packets& piece : pieces) {
    std::size_t at = 0;
    for (const std::uint16_t size : piece.sizes) {
      pages.add(std::span(piece.bytes).subspan(at, size), s.frame);
      at += size;
    }
  }
  return pages.finish(s.end_granule);
}

// The threads that encode the pieces. They stay once started, with their stacks and encoders
// warm, and are never stopped: the object is never destroyed.
class PieceWorkers {
 public:
  static PieceWorkers& get() {
    static PieceWorkers* workers = new PieceWorkers;
    return *workers;
  }

  // Runs `job` on a worker; on the caller's thread when no worker is free and none can start.
  void run(std::function<void()> job) {
    {
      std::unique_lock l(m_);
      // A thread more while the waiting jobs outnumber the idle workers.
      if (jobs_.size() >= idle_ && threads_ < kMaxPieces) {
        try {
          std::thread([this] { serve(); }).detach();
          ++threads_;
          ++idle_;
        } catch (const std::system_error&) {
          if (threads_ == 0) {
            l.unlock();
            return job();
          }
        }
      }
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
      }
      job();
      std::lock_guard l(m_);
      ++idle_;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0;
};

std::size_t default_pieces() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxPieces);
}

}  // namespace

// What the stream's pages need, and the pieces under way.
struct OggOpusEncoding::State : StreamShape {
  std::optional<std::string> failure;  // the WAV cannot be encoded
  std::vector<std::future<Result<Packets>>> pieces;
};

OggOpusEncoding::OggOpusEncoding(std::span<const std::uint8_t> wav)
    : OggOpusEncoding(wav, default_pieces()) {}

OggOpusEncoding::OggOpusEncoding(std::span<const std::uint8_t> wav, std::size_t max_pieces)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  auto pcm = read_pcm_wav(wav);
  if (!pcm) {
    s.failure = pcm.error();
    return;
  }
  // Encoding at the recording's own rate spares a resampling to 48 kHz; a rate Opus does not
  // take (the page records 16 kHz) is sent as WAV.
  s.rate = pcm->rate;
  if (!is_opus_rate(s.rate)) {
    s.failure = "WAV rate " + std::to_string(s.rate) + " Hz is not an Opus rate";
    return;
  }

  // The lookahead, from this thread's kept encoder rather than one made for the question.
  opus_int32 lookahead = 0;
  {
    auto probe = fresh_encoder(s.rate);
    if (!probe) {
      s.failure = probe.error();
      return;
    }
    if (const int code = opus_encoder_ctl(*probe, OPUS_GET_LOOKAHEAD(&lookahead));
        code != OPUS_OK) {
      s.failure = std::string("Opus lookahead: ") + opus_strerror(code);
      return;
    }
  }

  // Granule positions count 48 kHz samples whatever the input rate.
  const std::uint32_t to_48k = 48000 / s.rate;
  s.pre_skip = static_cast<std::uint32_t>(lookahead) * to_48k;
  s.end_granule = s.pre_skip + std::uint64_t{pcm->samples()} * to_48k;

  // The encoder's lookahead delays the sound: frames go on, padded with silence, until they
  // cover it; the last page's granule position then trims the padding.
  s.frame = s.rate * kFrameMs / 1000;
  const std::size_t needed = pcm->samples() + static_cast<std::size_t>(lookahead);
  s.frames = (needed + s.frame - 1) / s.frame;

  const std::size_t pieces =
      std::clamp<std::size_t>(s.frames / kMinPieceFrames, 1, std::max<std::size_t>(max_pieces, 1));
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t first = s.frames * i / pieces, end = s.frames * (i + 1) / pieces;
    auto task = std::make_shared<std::packaged_task<Result<Packets>()>>(
        [pcm = *pcm, frame = s.frame, first, end] { return encode_piece(pcm, frame, first, end); });
    s.pieces.push_back(task->get_future());
    PieceWorkers::get().run([task] { (*task)(); });
  }
}

// The pieces read the caller's WAV: they are waited for, taken or not.
OggOpusEncoding::~OggOpusEncoding() {
  for (auto& piece : state_->pieces)
    if (piece.valid()) piece.wait();
}

Result<std::vector<std::uint8_t>> OggOpusEncoding::take() {
  State& s = *state_;
  if (s.failure) return fail(*s.failure);
  // Every piece is gathered before any is written.
  std::vector<Packets> pieces;
  for (auto& piece : s.pieces) {
    auto packets = piece.get();
    if (!packets) return fail(packets.error());
    pieces.push_back(std::move(*packets));
  }
  return ogg_opus_stream(s, pieces);
}

struct OggOpusStream::State {
  Encoder encoder;
  std::uint32_t rate = 0;
  std::size_t frame = 0, lookahead = 0;
  std::uint64_t samples = 0;  // added so far: whole frames
  std::optional<OggOpusPages> pages;
};

Result<std::unique_ptr<OggOpusStream>> OggOpusStream::make(std::uint32_t rate) {
  if (!is_opus_rate(rate)) return fail("rate " + std::to_string(rate) + " Hz is not an Opus rate");
  auto encoder = make_encoder(rate);
  if (!encoder) return fail(encoder.error());
  opus_int32 lookahead = 0;
  if (const int code = opus_encoder_ctl(encoder->get(), OPUS_GET_LOOKAHEAD(&lookahead));
      code != OPUS_OK)
    return fail(std::string("Opus lookahead: ") + opus_strerror(code));
  std::unique_ptr<OggOpusStream> out(new OggOpusStream);
  State& s = *out->state_;
  s.encoder = std::move(*encoder);
  s.rate = rate;
  s.frame = rate * kFrameMs / 1000;
  s.lookahead = static_cast<std::size_t>(lookahead);
  // About two minutes of pages, so that they are not moved while the recording runs.
  s.pages.emplace(rate, static_cast<std::uint32_t>(s.lookahead) * (48000 / rate),
                  std::size_t{120 * 1000 / kFrameMs});
  return out;
}

OggOpusStream::OggOpusStream() : state_(std::make_unique<State>()) {}
OggOpusStream::~OggOpusStream() = default;

std::size_t OggOpusStream::frame_samples() const {
  return state_->frame;
}

Result<void> OggOpusStream::add_frames(std::span<const std::uint8_t> pcm) {
  State& s = *state_;
  const std::size_t frames = pcm.size() / 2 / s.frame;
  auto encoded = encode_frames(s.encoder.get(), Pcm{s.rate, pcm}, s.frame, 0, 0, frames,
                               [&s](std::span<const std::uint8_t> p) { s.pages->add(p, s.frame); });
  if (!encoded) return encoded;
  s.samples += frames * s.frame;
  return {};
}

Result<std::vector<std::uint8_t>> OggOpusStream::finish(std::span<const std::uint8_t> pcm) {
  State& s = *state_;
  const std::uint64_t total = s.samples + pcm.size() / 2;
  // As for a whole recording: frames go on, padded with silence, until they cover the lookahead.
  const std::size_t frames = (total + s.lookahead + s.frame - 1) / s.frame;
  const std::size_t done = s.samples / s.frame;
  auto encoded = encode_frames(s.encoder.get(), Pcm{s.rate, pcm.first(pcm.size() / 2 * 2)}, s.frame,
                               0, 0, frames - done,
                               [&s](std::span<const std::uint8_t> p) { s.pages->add(p, s.frame); });
  if (!encoded) return fail(encoded.error());
  const std::uint32_t to_48k = 48000 / s.rate;
  const std::uint64_t pre_skip = std::uint64_t{s.lookahead} * to_48k;
  return s.pages->finish(pre_skip + total * to_48k);
}

Result<std::vector<std::uint8_t>> encode_ogg_opus(std::span<const std::uint8_t> wav) {
  return OggOpusEncoding(wav).take();
}

Result<std::vector<std::uint8_t>> encode_ogg_opus(std::span<const std::uint8_t> wav,
                                                  std::size_t max_pieces) {
  return OggOpusEncoding(wav, max_pieces).take();
}

bool is_opus_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

UploadFile upload_file(std::span<const std::uint8_t> audio) {
  if (looks_like_wav(audio)) return {"audio.wav", "audio/wav"};
  if (audio.size() >= 4 && std::memcmp(audio.data(), "OggS", 4) == 0)
    return {"audio.ogg", "audio/ogg"};
  return {"audio.webm", "audio/webm"};
}

}  // namespace tellowisp
