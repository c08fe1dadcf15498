#include "core/submit_audio.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "core/base64.h"
#include "core/dictation_hold.h"
#include "core/opus_upload.h"
#include "core/paste.h"
#include "core/recording.h"
#include "core/road_trace.h"
#include "core/speech_request.h"
#include "core/usage_reporting.h"
#include "records/api_key.h"
#include "records/corrections.h"
#include "records/dictionary.h"
#include "records/history.h"
#include "records/settings.h"
#include "records/usage.h"
#include "shell/app.h"
#include "shell/guarded.h"
#include "shell/http_client.h"

namespace tellowisp {
namespace {

constexpr const char* kNoKey = "Aucune clé API Groq. Ouvrez les réglages.";
constexpr const char* kKeptOnClipboard = "Texte gardé dans le presse-papier : Ctrl+V";
constexpr const char* kInternalError = "Erreur interne : ";

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The key read begun when the native side took a dictation's stop, for that dictation's
// submission: by the time the page has sent the audio, the store has mostly answered.
struct StopKeyRead {
  std::mutex mutex;
  std::uint64_t dictation = 0;
  std::shared_ptr<KeyRead> read;
};

// The read begun at this dictation's stop, or one begun now (a submission with no stop of
// its own, e.g. a page that calls twice).
std::shared_ptr<KeyRead> dictation_key_read(shell::App& app, std::uint64_t dictation) {
  if (StopKeyRead* at_stop = app.try_state<StopKeyRead>()) {
    std::lock_guard lock(at_stop->mutex);
    if (at_stop->read && at_stop->dictation == dictation) return std::move(at_stop->read);
  }
  return begin_key_read();
}

// Failure of the dictation: back to Idle (unless a newer recording has begun), the message to
// the overlay, which shows it and cancels 2.5 s later.
Result<void> dictation_failed(shell::App& app, const SubmitAudio& request,
                              const std::string& text) {
  const std::string message = shell::readable_text(text);
  if (recording_state(app).end(request.dictation))
    (void)app.emit_to("overlay", "transcription-error", shell::json_quote(message));
  return fail(message);
}

// The page's call is answered once, whichever step ends the dictation.
class Answer {
 public:
  explicit Answer(SubmitDone done) : done_(std::move(done)) {}
  void operator()(Result<void> result) {
    if (!sent_.exchange(true) && done_) done_(std::move(result));
  }

 private:
  std::atomic<bool> sent_{false};
  SubmitDone done_;
};

// What the steps after the request need of the steps before it.
struct Dictation {
  shell::App& app;
  SubmitAudio request;
  KeyboardFactory make_keyboard;
  std::shared_ptr<Answer> answer;
  Settings settings;
  Dictionary dictionary;
  std::optional<std::uint64_t> duration;
  // Its release gives the samples' memory back to the system, which takes a while after a long
  // recording: done once the dictation has ended, not while its upload is on its way.
  std::shared_ptr<StreamedRecording> recording;
};
using DictationPtr = std::shared_ptr<Dictation>;

// Ends the dictation with a failure of our own: logged, shown, answered.
void internal_failure(const DictationPtr& d, std::string_view what) {
  const std::string text = std::string(kInternalError) + std::string(what);
  std::cerr << "[submit] failed: " << text << std::endl;
  try {
    (*d->answer)(dictation_failed(d->app, d->request, text));
  } catch (...) {
    (*d->answer)(fail(text));
  }
}

// Runs one step of the dictation; a step that throws fails the dictation with the exception's
// text, so that the phase comes back to Idle and the call is still answered.
void guarded_step(const DictationPtr& d, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    internal_failure(d, shell::current_exception_text());
  }
}

void pasted(const DictationPtr& d, Result<void> result) {
  if (!result) {
    std::cerr << "[submit] paste failed: " << result.error() << std::endl;
    // Only when no newer recording owns the overlay by now.
    if (recording_state(d->app).dictation() == d->request.dictation) {
      show_overlay(d->app);
      (void)d->app.emit_to("overlay", "transcription-error", shell::json_quote(kKeptOnClipboard));
    }
  }
  (*d->answer)(std::move(result));
}

// Opened once; wait() returns from then on.
class Gate {
 public:
  void open() {
    {
      std::lock_guard l(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Whether it opened within `limit`.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The paste and the records of a dictation run side by side (the keystrokes wait for the
// records); the dictation ends when both have.
class PasteAndRecords {
 public:
  explicit PasteAndRecords(DictationPtr d) : d_(std::move(d)) {}
  void paste_done(Result<void> result) {
    {
      std::lock_guard l(m_);
      paste_ = std::move(result);
      if (!records_done_) return;
    }
    end();
  }
  // `failure`: what a records step threw.
  void records_done(std::optional<std::string> failure) {
    {
      std::lock_guard l(m_);
      records_done_ = true;
      records_failure_ = std::move(failure);
      if (!paste_) return;
    }
    end();
  }

 private:
  void end() {
    if (records_failure_) return internal_failure(d_, *records_failure_);
    guarded_step(d_, [&] { pasted(d_, std::move(*paste_)); });
  }
  DictationPtr d_;
  std::mutex m_;
  std::optional<Result<void>> paste_;
  bool records_done_ = false;
  std::optional<std::string> records_failure_;
};

void transcribed(const DictationPtr& d, Result<std::string> heard) {
  road_mark("answered");
  shell::App& app = d->app;
  if (!heard) return (*d->answer)(dictation_failed(app, d->request, heard.error()));

  if (heard->empty()) {
    if (finish_dictation(app, d->request.dictation))
      (void)app.emit_to("overlay", "transcription-done", shell::json_quote(""));
    return (*d->answer)({});
  }

  const std::string text = apply_corrections(d->dictionary, *heard);

  // The text is recorded before its Ctrl+V is typed, so that a process ending during the paste
  // leaves it in the history; the saves (each an atomic, synced write) run during the paste's
  // clipboard pause, so the text reaches the user no later for them. A save that another
  // process's lock holds up (up to 3 s a record) holds the keystroke only a little past the
  // pause: the dictation then ends and the text is typed, and the saves finish after it.
  auto records_saved = std::make_shared<Gate>();
  auto ended = std::make_shared<std::once_flag>();
  auto end_dictation = [&app, d, text, ended] {
    std::call_once(*ended, [&] {
      if (finish_dictation(app, d->request.dictation))
        (void)app.emit_to("overlay", "transcription-done", shell::json_quote(text));
    });
  };
  // Called by the paste's keystroke worker right after the clipboard write.
  KeyboardFactory after_records = [records_saved, end_dictation, make = d->make_keyboard] {
    constexpr std::chrono::milliseconds kRecordsWait{300};
    if (!records_saved->wait_for(kRecordsWait)) {
      try {
        end_dictation();
      } catch (...) {
        // The records' own call tries again and reports what it throws.
      }
    }
    return make();
  };
  auto both = std::make_shared<PasteAndRecords>(d);
  paste_text_in_background(app, text, std::move(after_records),
                           [both](Result<void> result) { both->paste_done(std::move(result)); });
  std::optional<std::string> failure;
  try {
    add_history_entry(text, d->duration);
    record_usage(d->settings.mode, d->duration.value_or(0), text);
    (void)app.emit_to("settings", "history-changed", shell::json_null());
    (void)app.emit_to("settings", "usage-changed", shell::json_null());
    start_usage_report(app);
    end_dictation();
  } catch (...) {
    failure = std::string(shell::current_exception_text());
  }
  records_saved->open();
  both->records_done(std::move(failure));
}

// The steps before the request, on the caller's thread (a worker).
void send_for_transcription(const DictationPtr& d) {
  shell::App& app = d->app;
  std::shared_ptr<KeyRead> key_read = dictation_key_read(app, d->request.dictation);
  road_mark("decode");
  auto audio = decode_base64(d->request.audio_base64);
  road_mark("decoded");
  d->request.audio_base64 = {};  // the bytes are all that is needed from here on
  // A streamed recording is encoded already but for its last samples; no block joins it once
  // its submission is here.
  std::optional<Result<std::shared_ptr<StreamedRecording>>> streamed;
  if (d->request.stream)
    streamed = take_audio_stream(app, d->request.dictation, *d->request.stream);
  // The page's WAV goes as Ogg/Opus (as it is when it cannot be encoded); its encoding runs
  // beside the reads of the key, the settings and the dictionary.
  road_mark("encoding");
  std::optional<OggOpusEncoding> encoding;
  if (audio && !streamed) encoding.emplace(*audio);

  // The failures keep their order: no key first, then audio that does not decode.
  road_mark("key-wait");
  Result<std::optional<std::string>> key = key_read->key();
  road_mark("key-ready");
  if (!key) return (*d->answer)(dictation_failed(app, d->request, key.error()));
  if (!*key) return (*d->answer)(dictation_failed(app, d->request, kNoKey));
  d->settings = load_settings();
  if (!audio) return (*d->answer)(dictation_failed(app, d->request, audio.error()));
  std::vector<std::uint8_t> upload;
  if (streamed) {
    auto whole = *streamed ? finish_audio_stream(***streamed, *audio)
                           : Result<StreamedAudio>(fail(streamed->error()));
    road_mark("encoded");
    // Only the page's call hears of it: the dictation goes on, and the page sends the whole
    // recording instead.
    if (!whole) return (*d->answer)(fail(whole.error()));
    d->duration = d->request.duration_ms ? d->request.duration_ms : whole->duration_ms;
    upload = std::move(whole->upload);
    d->recording = std::move(**streamed);
  } else {
    d->duration = d->request.duration_ms ? d->request.duration_ms : wav_duration_ms(*audio);
  }

  d->dictionary = load_dictionary();
  std::optional<std::string> prompt = build_prompt(d->dictionary);
  if (encoding) {
    auto opus = encoding->take();
    road_mark("encoded");
    upload = opus ? std::move(*opus) : std::move(*audio);
  }
  TranscriptionRequest transcription{**key, audio_upload(std::move(upload)), d->settings.mode,
                                     d->settings.language, std::move(prompt)};
  request_transcription(shell::http_client(app), std::move(transcription),
                        [d](Result<std::string> heard) {
                          guarded_step(d, [&] { transcribed(d, std::move(heard)); });
                        });
  road_mark("sent");
}

}  // namespace

std::optional<std::uint64_t> wav_duration_ms(std::span<const std::uint8_t> audio) {
  if (audio.size() < 44 || std::memcmp(audio.data(), "RIFF", 4) != 0 ||
      std::memcmp(audio.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  const std::uint64_t byte_rate = le32(audio.data() + 28);
  if (byte_rate == 0) return std::nullopt;
  // Everything after the 44-byte header counts as audio.
  return (std::uint64_t{audio.size()} * 1000 - 44000) / byte_rate;
}

void begin_dictation_key_read(shell::App& app, std::uint64_t dictation) {
  std::shared_ptr<KeyRead> read = begin_key_read();
  app.manage<StopKeyRead>();
  StopKeyRead& at_stop = app.state<StopKeyRead>();
  std::lock_guard lock(at_stop.mutex);
  at_stop.dictation = dictation;
  at_stop.read = std::move(read);
}

void submit_audio_body(shell::App& app, SubmitAudio request, SubmitDone done) {
  submit_audio_body(app, std::move(request), platform_keyboard(), std::move(done));
}

void submit_audio_body(shell::App& app, SubmitAudio request, KeyboardFactory make_keyboard,
                       SubmitDone done) {
  done = held_until_called(app, std::move(done));  // no update ends the process before the answer
  auto d = std::make_shared<Dictation>(Dictation{app,
                                                 std::move(request),
                                                 std::move(make_keyboard),
                                                 std::make_shared<Answer>(std::move(done)),
                                                 {},
                                                 {},
                                                 {},
                                                 {}});
  guarded_step(d, [&] { send_for_transcription(d); });
}

}  // namespace tellowisp
