#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/result.h"
#include "records/settings.h"

namespace tellowisp {

// The speech service's base URL: TELLOWISP_SPEECH_URL when set (tests point it at a loopback
// server), else the one the program was built with.
std::string speech_base_url();

// True for bytes that start "RIFF" and have "WAVE" at offset 8.
bool looks_like_wav(std::span<const std::uint8_t> audio);

// One multipart POST to the speech service. Gives the recognised text, trimmed (possibly
// empty), or a failure text in which every occurrence of the key is masked.
Result<std::string> request_transcription(std::string_view key, std::span<const std::uint8_t> audio,
                                          DictationMode mode, std::string_view language,
                                          const std::optional<std::string>& prompt);

}  // namespace tellowisp
