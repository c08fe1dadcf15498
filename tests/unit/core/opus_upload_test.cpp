#include "core/opus_upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>

namespace tellowisp {
namespace {

namespace fs = std::filesystem;

struct WavFormat {
  std::uint16_t tag = 1, channels = 1, bits = 16;
  std::uint32_t rate = 16000;
};

void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
void put_text(std::vector<std::uint8_t>& v, const char* s) {
  v.insert(v.end(), s, s + std::strlen(s));
}

// A WAV as the page writes it: RIFF header, "fmt ", "data" with `pcm` (raw bytes).
std::vector<std::uint8_t> wav(const std::vector<std::uint8_t>& pcm, WavFormat f = {}) {
  std::vector<std::uint8_t> v;
  put_text(v, "RIFF");
  put32(v, 36 + pcm.size());
  put_text(v, "WAVEfmt ");
  put32(v, 16);
  put16(v, f.tag);
  put16(v, f.channels);
  put32(v, f.rate);
  put32(v, f.rate * f.channels * f.bits / 8);
  put16(v, f.channels * f.bits / 8);
  put16(v, f.bits);
  put_text(v, "data");
  put32(v, pcm.size());
  v.insert(v.end(), pcm.begin(), pcm.end());
  return v;
}

// `seconds` of a 440 Hz tone, 16-bit little-endian.
std::vector<std::uint8_t> tone(double seconds, double hz = 440, std::uint32_t rate = 16000) {
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < static_cast<int>(seconds * rate); ++i)
    put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                   9000 * std::sin(2 * std::numbers::pi * hz * i / rate))));
  return pcm;
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

// The Ogg CRC, bit by bit: polynomial 0x04C11DB7, not reflected, initial value 0, computed
// with the page's CRC field as zero.
std::uint32_t page_crc(const std::uint8_t* page, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= std::uint32_t{i >= 22 && i < 26 ? std::uint8_t{0} : page[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

std::uint64_t granule_of(const std::uint8_t* page) {
  return le32(page + 6) | std::uint64_t{le32(page + 10)} << 32;
}

// Offsets of the Ogg pages of a stream.
std::vector<std::size_t> ogg_pages(const std::vector<std::uint8_t>& ogg) {
  std::vector<std::size_t> pages;
  for (std::size_t at = 0; at + 27 <= ogg.size();) {
    if (std::memcmp(ogg.data() + at, "OggS", 4) != 0) return {};
    pages.push_back(at);
    const std::size_t segments = ogg[at + 26];
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) body += ogg[at + 27 + s];
    at += 27 + segments + body;
  }
  return pages;
}

// The stream decoded by opus-tools' decoder at 16 kHz; empty when it refuses the stream.
std::vector<double> opusdec(const std::vector<std::uint8_t>& ogg) {
  const fs::path dir = fs::temp_directory_path() / ("tellowisp-opus-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "in.ogg", std::ios::binary)
      .write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
  const std::string cmd = "opusdec --quiet --rate 16000 '" + (dir / "in.ogg").string() + "' '" +
                          (dir / "out.wav").string() + "'";
  std::vector<double> decoded;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir / "out.wav", std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const std::size_t data = out.find("data"); data != std::string::npos)
      for (std::size_t i = data + 8; i + 1 < out.size(); i += 2)
        decoded.push_back(
            static_cast<std::int16_t>(std::uint8_t(out[i]) | std::uint8_t(out[i + 1]) << 8));
  }
  fs::remove_all(dir);
  return decoded;
}

TEST(OpusUpload, PcmWavBecomesAMonoOpusStreamOfTheSameLength) {
  for (const auto& [rate, pieces] :
       {std::pair{16000u, 1u}, {16000u, 4u}, {8000u, 1u}, {48000u, 3u}}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz, " << pieces << " pieces");
    const std::vector<std::uint8_t> pcm = tone(3.5, 440, rate);
    auto ogg = encode_ogg_opus(wav(pcm, {.rate = rate}), pieces);
    ASSERT_TRUE(ogg) << ogg.error();
    const std::vector<std::size_t> pages = ogg_pages(*ogg);
    ASSERT_GE(pages.size(), 4u);  // head, tags, audio over more than one page

    const std::uint8_t* head = ogg->data() + pages[0] + 28;  // the page's only packet
    ASSERT_EQ(std::memcmp(head, "OpusHead", 8), 0);
    EXPECT_EQ(head[8], 1);             // version
    EXPECT_EQ(head[9], 1);             // channels
    EXPECT_EQ(le32(head + 12), rate);  // input rate
    EXPECT_EQ(std::memcmp(ogg->data() + pages[1] + 28, "OpusTags", 8), 0);
    const std::uint16_t pre_skip = static_cast<std::uint16_t>(head[10] | head[11] << 8);
    EXPECT_GT(pre_skip, 0);  // the encoder's lookahead
    EXPECT_EQ(pre_skip % (48000 / rate), 0u);

    // Every page: one stream, numbered in order, its CRC right, granules never going back; only
    // the first begins the stream and only the last ends it.
    std::uint64_t granule = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(i);
      const std::uint8_t* page = ogg->data() + pages[i];
      const std::size_t size = (i + 1 < pages.size() ? pages[i + 1] : ogg->size()) - pages[i];
      EXPECT_EQ(page[4], 0);  // Ogg version
      EXPECT_EQ(le32(page + 14), le32(ogg->data() + 14));
      EXPECT_EQ(le32(page + 18), i);
      EXPECT_EQ(le32(page + 22), page_crc(page, size));
      EXPECT_EQ(page[5] & 0x02, i == 0 ? 0x02 : 0);
      EXPECT_EQ(page[5] & 0x04, i + 1 == pages.size() ? 0x04 : 0);
      EXPECT_GE(granule_of(page), granule);
      granule = granule_of(page);
    }
    // The last granule position counts 48 kHz samples after the pre-skip: nothing lost or added.
    EXPECT_EQ(granule - pre_skip, pcm.size() / 2 * (48000 / rate));
  }
}

TEST(OpusUpload, DecodesBackToTheSameSoundAtAboutTwentyFourKilobits) {
  const std::vector<std::uint8_t> pcm = tone(4.0, 440);
  auto ogg = encode_ogg_opus(wav(pcm));
  ASSERT_TRUE(ogg) << ogg.error();
  // 24 kbit/s is 3,000 bytes a second, and the container adds a little.
  EXPECT_LT(ogg->size(), 4 * 3000 * 1.3);
  EXPECT_GT(ogg->size(), 4 * 3000 * 0.3);

  const std::vector<double> decoded = opusdec(*ogg);
  ASSERT_EQ(decoded.size(), pcm.size() / 2);  // pre-skip and end trimmed to the sample

  // The middle two seconds: still a 440 Hz tone of about the same strength.
  int crossings = 0;
  double energy = 0;
  for (std::size_t i = 16000 + 1; i < 3 * 16000; ++i) {
    crossings += (decoded[i - 1] < 0) != (decoded[i] < 0);
    energy += decoded[i] * decoded[i];
  }
  EXPECT_NEAR(crossings / 2.0 / 2.0, 440, 440 * 0.03);
  EXPECT_NEAR(std::sqrt(energy / (2 * 16000)), 9000 / std::numbers::sqrt2, 9000 * 0.15);
}

// A tone that jumps between pitches, so that the encoder's prediction state matters where the
// pieces of a piecewise encoding join.
std::vector<std::uint8_t> pitch_steps(double seconds) {
  std::vector<std::uint8_t> pcm;
  const double hz[] = {310, 520, 880, 450, 1210, 660, 390, 740};
  double phase = 0;
  for (int i = 0; i < static_cast<int>(seconds * 16000); ++i) {
    phase += 2 * std::numbers::pi * hz[(i / 5920) % 8] / 16000;
    put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(9000 * std::sin(phase))));
  }
  return pcm;
}

// Signal-to-noise ratio of each 20 ms of `decoded` against `pcm`, in dB.
std::vector<double> window_snr(const std::vector<std::uint8_t>& pcm,
                               const std::vector<double>& decoded) {
  std::vector<double> out;
  for (std::size_t w = 0; w + 320 <= decoded.size() && 2 * (w + 320) <= pcm.size(); w += 320) {
    double signal = 0, noise = 0;
    for (std::size_t i = w; i < w + 320; ++i) {
      const double x = static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
      signal += x * x;
      noise += (decoded[i] - x) * (decoded[i] - x);
    }
    out.push_back(10 * std::log10(signal / (noise + 1)));
  }
  return out;
}

TEST(OpusUpload, PiecesEncodedSideBySideJoinWithoutAGlitch) {
  const std::vector<std::uint8_t> pcm = pitch_steps(12);
  auto whole = encode_ogg_opus(wav(pcm), 1);
  auto pieces = encode_ogg_opus(wav(pcm), 8);
  ASSERT_TRUE(whole && pieces);
  const std::vector<double> whole_snr = window_snr(pcm, opusdec(*whole));
  const std::vector<double> pieces_snr = window_snr(pcm, opusdec(*pieces));
  ASSERT_EQ(whole_snr.size(), pcm.size() / 2 / 320);
  ASSERT_EQ(pieces_snr.size(), whole_snr.size());
  // A packet lost, doubled or out of place at a join shifts everything after it; an encoder that
  // starts cold at a join leaves a dip there. Either falls below the worst of the whole encoding.
  const double worst_whole = *std::min_element(whole_snr.begin(), whole_snr.end());
  for (std::size_t w = 0; w < pieces_snr.size(); ++w)
    EXPECT_GE(pieces_snr[w], worst_whole - 1.0) << "at " << w * 20 << " ms";
}

TEST(OpusUpload, EncodersKeptBetweenRecordingsStartAfresh) {
  // The encoding threads keep their encoders: a recording must come out as it would from new
  // ones, whatever came before it (another recording, another rate).
  const std::vector<std::uint8_t> first = wav(pitch_steps(4));
  auto before = encode_ogg_opus(first, 4);
  ASSERT_TRUE(encode_ogg_opus(wav(tone(3, 880)), 4));
  ASSERT_TRUE(encode_ogg_opus(wav(tone(3, 880, 48000), {.rate = 48000}), 4));
  auto after = encode_ogg_opus(first, 4);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(*before == *after);
}

// The stream writes its pages while the frames come, and only the last one at the stop: its file
// is the one-piece encoding's, whatever the length (the last packet alone on its page, closing a
// full page, or none at all) and however the samples were cut into blocks.
TEST(OpusUpload, AStreamWritesTheFileOfTheOnePieceEncoding) {
  const std::vector<std::uint8_t> voice = pitch_steps(3);
  constexpr std::size_t kFrame = 320, kPage = 50;  // samples a frame at 16 kHz; packets a page
  // Around one and two full pages of packets, one sample at a time apart near the edge: one of
  // them ends on a page's last segment whatever the encoder's lookahead.
  std::vector<std::size_t> lengths = {0, 1, kFrame, 5 * kFrame + 17};
  for (std::size_t edge : {kPage * kFrame, 2 * kPage * kFrame})
    for (std::size_t back = 0; back <= 2 * kFrame; back += 8) lengths.push_back(edge - back);
  for (const std::size_t samples : lengths) {
    const std::vector<std::uint8_t> pcm(voice.begin(), voice.begin() + 2 * samples);
    const auto whole = encode_ogg_opus(wav(pcm), 1);
    ASSERT_TRUE(whole) << samples;
    for (const std::size_t block : {std::size_t{1}, std::size_t{12}}) {  // frames per add
      auto stream = OggOpusStream::make(16000);
      ASSERT_TRUE(stream);
      const std::size_t bytes = 2 * kFrame * block;
      std::size_t at = 0;
      for (; at + bytes <= pcm.size(); at += bytes)
        ASSERT_TRUE((*stream)->add_frames(std::span(pcm).subspan(at, bytes)));
      const auto file = (*stream)->finish(std::span(pcm).subspan(at));
      ASSERT_TRUE(file) << samples;
      EXPECT_TRUE(*file == *whole) << samples << " samples, " << block << " frames a block";
    }
  }
}

TEST(OpusUpload, AnythingButSixteenBitPcmMonoIsRefused) {
  const std::vector<std::uint8_t> pcm = tone(0.5);
  std::vector<std::uint8_t> no_data = wav({});
  no_data.resize(36);  // "fmt " only
  std::vector<std::uint8_t> data_first = wav(pcm);
  std::memcpy(data_first.data() + 12, "data", 4);  // the format chunk is gone
  const std::vector<std::uint8_t> webm{0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x86,
                                       0x81, 0x01, 0x42, 0xF7, 0x81, 0x01};
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"WebM", webm},
      {"8-bit", wav(pcm, {.bits = 8})},
      {"stereo", wav(pcm, {.channels = 2})},
      {"float", wav(pcm, {.tag = 3, .bits = 32})},
      {"44.1 kHz, not an Opus rate", wav(pcm, {.rate = 44100})},
      {"no data chunk", no_data},
      {"data before format", data_first},
      {"empty", {}},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(encode_ogg_opus(bytes)) << what;
}

TEST(OpusUpload, AHeaderLongerThanItsBytesIsCutAtTheirEnd) {
  std::vector<std::uint8_t> streamed = wav(tone(0.5));
  std::memset(streamed.data() + 40, 0xFF, 4);  // data length not known when the header was written
  auto ogg = encode_ogg_opus(streamed);
  ASSERT_TRUE(ogg) << ogg.error();
  EXPECT_EQ(std::memcmp(ogg->data(), "OggS", 4), 0);
}

TEST(OpusUpload, FileNameAndTypeFollowTheBytes) {
  using namespace std::string_view_literals;
  auto of = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::vector<std::tuple<std::vector<std::uint8_t>, std::string, std::string>> cases = {
      {wav(tone(0.1)), "audio.wav", "audio/wav"},
      {of("RIFF\0\0\0\0WAVE"sv), "audio.wav", "audio/wav"},
      {of("RIFF\0\0\0\0WAV"sv), "audio.webm", "audio/webm"},  // 11 bytes
      {of("OggS\0\x02"sv), "audio.ogg", "audio/ogg"},
      {of("Ogg"sv), "audio.webm", "audio/webm"},
      {of("\x1A\x45\xDF\xA3"sv), "audio.webm", "audio/webm"},
  };
  for (const auto& [bytes, name, type] : cases) {
    const UploadFile file = upload_file(bytes);
    EXPECT_EQ(file.name, name);
    EXPECT_EQ(file.type, type);
  }
}

}  // namespace
}  // namespace tellowisp
