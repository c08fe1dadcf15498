#include "core/commands.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/audio_stream.h"
#include "core/dictation_hold.h"
#include "core/gnome_shortcut.h"
#include "core/recording.h"
#include "core/road_trace.h"
#include "core/submit_audio.h"
#include "json/reader.h"
#include "json/record.h"
#include "records/api_key.h"
#include "records/dictionary.h"
#include "records/history.h"
#include "records/settings.h"
#include "records/usage.h"
#include "records/usage_report.h"
#include "shell/app.h"
#include "shell/guarded.h"
#include "shell/invocation.h"

namespace tellowisp {

template <>
struct json::Record<StreamEnd> {
  static constexpr std::string_view name = "StreamEnd";
  static constexpr auto fields = std::tuple{json::field("recording", &StreamEnd::recording),
                                            json::field("blocks", &StreamEnd::blocks)};
};

namespace {

using Reply = Result<shell::JsonText>;

Reply null_reply() {
  return shell::json_null();
}

Reply null_or_failure(const Result<void>& result) {
  if (!result) return fail(result.error());
  return null_reply();
}

// The named arguments of one call, read by key. The failures carry the shell's texts: the
// missing key, or the invalid value ending with the JSON reader's message.
class Arguments {
 public:
  explicit Arguments(const shell::Invocation& call) : call_(call) {
    // The shell hands over a well-formed object, which the strict reader may still refuse as a
    // whole (nesting, lone surrogates): then every argument read fails with the reader's text.
    Result<json::Value> parsed = json::parse(call.arguments());
    if (!parsed) {
      unreadable_ = parsed.error();
    } else if (parsed->is_object()) {
      object_ = std::move(*parsed);
    }
  }

  template <class T>
  Result<T> required(std::string_view key) const {
    return required(key, [](const json::Value& value) { return json::from_value<T>(value); });
  }

  // A record argument, read by the record's own reader (whose message ends the failure).
  template <class Reader>
  auto required(std::string_view key, Reader&& reader) const
      -> decltype(reader(std::declval<const json::Value&>())) {
    if (unreadable_) return fail(*unreadable_);
    const json::Value* value = object_.find(key);
    if (!value) return fail(shell::missing_argument_text(call_.command(), key));
    auto decoded = reader(*value);
    if (!decoded) {
      return fail(shell::invalid_argument_text(call_.command(), key, decoded.error()));
    }
    return decoded;
  }

  // A text argument moved out rather than copied (a recording's base64 is large), so it is
  // read once; anything but a text fails as required<std::string> does.
  Result<std::string> take_text(std::string_view key) const {
    if (json::Value* value = unreadable_ ? nullptr : object_.find(key); value && value->is_string())
      return std::move(*value->if_string());
    return required<std::string>(key);
  }

  // Absent and null both give none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    if (!unreadable_ && !object_.find(key)) return std::optional<T>{};
    return required(
        key, [](const json::Value& value) { return json::from_value<std::optional<T>>(value); });
  }

 private:
  const shell::Invocation& call_;
  mutable json::Value object_ = json::Value::object();
  std::optional<std::string> unreadable_;
};

// Each body decodes its arguments in table order and stops at the first failure. A body answers
// through its Reply, or gives none and answers later: submit_audio from its task, the commands
// that save a record from the record lane.
using Body = std::optional<Reply> (*)(const shell::Invocation& call, const Arguments& args);

// ---- records -------------------------------------------------------------------------

void answer(const shell::Invocation& call, Reply reply);

// The file work of the commands that save a record: off the main thread, since a record's lock
// may be held by another process for a while, and one after another in the order of the calls,
// so that two quick saves of the settings land as the page made them.
class RecordLane {
 public:
  // `job` runs on a worker after every job posted before it; it must not throw.
  void post(shell::App& app, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (std::exchange(draining_, true)) return;
    app.spawn([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
};

// The credential commands, in call order too, in a lane of their own: a keyring prompt waits
// there, never in front of a settings save.
class KeyLane : public RecordLane {};

template <class Lane>
void post_in_lane(shell::App& app, std::function<void()> job) {
  app.manage<Lane>();
  app.state<Lane>().post(app, std::move(job));
}

// Answers from the lane: the body's reply is none.
template <class Lane = RecordLane>
std::optional<Reply> in_lane(const shell::Invocation& call, std::function<Reply()> work) {
  post_in_lane<Lane>(call.app(), [call, work = std::move(work)] {
    try {
      answer(call, work());
    } catch (...) {
      call.reject(std::string(call.command()) +
                  " failed: " + std::string(shell::current_exception_text()));
    }
  });
  return std::nullopt;
}

std::optional<Reply> get_settings_command(const shell::Invocation&, const Arguments&) {
  return settings_json(load_settings());
}

// Only saves: the page announces "settings-changed" itself, which reapplies the settings.
std::optional<Reply> set_settings_command(const shell::Invocation& call, const Arguments& args) {
  Result<Settings> settings = args.required("settings", read_settings);
  if (!settings) return fail(settings.error());
  return in_lane(
      call, [settings = std::move(*settings)] { return null_or_failure(save_settings(settings)); });
}

std::optional<Reply> has_groq_key_command(const shell::Invocation& call, const Arguments&) {
  return in_lane<KeyLane>(call,
                          [] { return Reply(shell::JsonText(has_groq_key() ? "true" : "false")); });
}

std::optional<Reply> set_groq_key_command(const shell::Invocation& call, const Arguments& args) {
  Result<std::string> key = args.required<std::string>("key");
  if (!key) return fail(key.error());
  // A key the store would never be asked about is refused in place.
  if (std::optional<std::string> refused = key_refusal(*key)) return fail(std::move(*refused));
  return in_lane<KeyLane>(call,
                          [key = std::move(*key)] { return null_or_failure(set_groq_key(key)); });
}

std::optional<Reply> clear_groq_key_command(const shell::Invocation& call, const Arguments&) {
  return in_lane<KeyLane>(call, [] { return null_or_failure(clear_groq_key()); });
}

std::optional<Reply> get_dictionary_command(const shell::Invocation&, const Arguments&) {
  return dictionary_view_json(dictionary_view(load_dictionary()));
}

// Answers the view of the dictionary as saved (normalised), not as given.
std::optional<Reply> set_dictionary_command(const shell::Invocation& call, const Arguments& args) {
  Result<Dictionary> dictionary = args.required("dictionary", read_dictionary);
  if (!dictionary) return fail(dictionary.error());
  return in_lane(call, [dictionary = std::move(*dictionary)]() mutable -> Reply {
    Result<DictionaryView> saved = save_dictionary(std::move(dictionary));
    if (!saved) return fail(saved.error());
    return dictionary_view_json(*saved);
  });
}

std::optional<Reply> get_history_command(const shell::Invocation&, const Arguments&) {
  return get_history();
}

std::optional<Reply> copy_history_entry_command(const shell::Invocation& call,
                                                const Arguments& args) {
  Result<std::uint64_t> index = args.required<std::uint64_t>("index");
  if (!index) return fail(index.error());
  shell::App& app = call.app();
  return null_or_failure(copy_history_entry(*index, [&app](std::string_view text) -> Result<void> {
    shell::Clipboard* clipboard = app.clipboard();
    if (!clipboard) return fail("clipboard unavailable");
    return clipboard->write_text(text);
  }));
}

std::optional<Reply> get_usage_command(const shell::Invocation&, const Arguments&) {
  return get_usage();
}

// Saves the install id the first time.
std::optional<Reply> usage_report_preview_command(const shell::Invocation& call, const Arguments&) {
  return in_lane(call, []() -> Reply { return json::to_compact(usage_report_preview()); });
}

// ---- dictation -----------------------------------------------------------------------

Result<SubmitAudio> read_submit_audio(const shell::Invocation& call, const Arguments& args) {
  Result<std::string> audio = args.take_text("audioBase64");
  if (!audio) return fail(audio.error());
  Result<std::optional<std::uint64_t>> duration = args.optional<std::uint64_t>("durationMs");
  if (!duration) return fail(duration.error());
  Result<std::optional<StreamEnd>> stream = args.optional<StreamEnd>("stream");
  if (!stream) return fail(stream.error());
  // The audio belongs to the recording that stopped last, not to one started since (after a
  // cancel) nor to whatever is current when a worker gets to it.
  return SubmitAudio{std::move(*audio), *duration, recording_state(call.app()).stopped_dictation(),
                     std::move(*stream)};
}

std::optional<Reply> submit_audio_command(const shell::Invocation& call, const Arguments& args) {
  road_mark("arrived");
  Result<SubmitAudio> request = read_submit_audio(call, args);
  if (!request) return fail(request.error());
  shell::App& app = call.app();
  // Held from here, so that no update ends the process while the task waits for a worker.
  app.spawn([&app, request = std::move(*request), call,
             queued = std::make_shared<DictationHold>(app)]() mutable {
    submit_audio(app, std::move(request), std::move(call));
  });
  return std::nullopt;
}

// A block of the recording under way; the overlay's grant alone names it.
std::optional<Reply> stream_audio_command(const shell::Invocation& call, const Arguments& args) {
  Result<std::string> recording = args.required<std::string>("recording");
  if (!recording) return fail(recording.error());
  Result<std::uint64_t> seq = args.required<std::uint64_t>("seq");
  if (!seq) return fail(seq.error());
  Result<std::uint64_t> rate = args.required<std::uint64_t>("rate");
  if (!rate) return fail(rate.error());
  Result<std::string> samples = args.take_text("samples");
  if (!samples) return fail(samples.error());
  return null_or_failure(stream_audio_block(
      call.app(), StreamBlock{std::move(*recording), *seq, *rate, std::move(*samples)}));
}

std::optional<Reply> toggle_dictation_command(const shell::Invocation& call, const Arguments&) {
  toggle_recording(call.app());
  return null_reply();
}

std::optional<Reply> cancel_dictation_command(const shell::Invocation& call, const Arguments&) {
  abort_dictation(call.app());
  return null_reply();
}

// ---- overlay -------------------------------------------------------------------------

std::optional<Reply> overlay_ready_command(const shell::Invocation& call, const Arguments&) {
  overlay_ready(call.app());
  return null_reply();
}

std::optional<Reply> overlay_log_command(const shell::Invocation&, const Arguments& args) {
  Result<std::string> msg = args.required<std::string>("msg");
  if (!msg) return fail(msg.error());
  log_overlay_message(*msg);
  return null_reply();
}

// The page's device pixel ratio: read, so that a missing or non-numeric one fails, and
// otherwise not needed here.
std::optional<Reply> overlay_scale_command(const shell::Invocation&, const Arguments& args) {
  Result<double> dpr = args.required<double>("dpr");
  if (!dpr) return fail(dpr.error());
  return null_reply();
}

std::optional<Reply> overlay_layout_command(const shell::Invocation&, const Arguments&) {
  return shell::json_quote("native");
}

std::optional<Reply> self_update_allowed_command(const shell::Invocation&, const Arguments&) {
  return shell::JsonText("true");
}

// ---- desktop shortcut ----------------------------------------------------------------

std::optional<Reply> install_gnome_shortcut_command(const shell::Invocation& call,
                                                    const Arguments& args) {
  Result<std::string> accelerator = args.required<std::string>("accelerator");
  if (!accelerator) return fail(accelerator.error());
  return null_or_failure(install_gnome_shortcut(call.app(), *accelerator));
}

std::optional<Reply> remove_gnome_shortcut_command(const shell::Invocation& call,
                                                   const Arguments&) {
  return null_or_failure(remove_gnome_shortcut(call.app()));
}

std::optional<Reply> gnome_shortcut_status_command(const shell::Invocation& call,
                                                   const Arguments&) {
  Result<std::optional<std::string>> status = gnome_shortcut_status(call.app());
  if (!status) return fail(status.error());
  if (!*status) return null_reply();
  return shell::json_quote(**status);
}

std::optional<Reply> open_keyboard_settings_command(const shell::Invocation& call,
                                                    const Arguments&) {
  return null_or_failure(open_keyboard_settings(call.app()));
}

struct Command {
  std::string_view name;
  Body body;
};

constexpr std::array<Command, 24> commands{{
    {"get_settings", get_settings_command},
    {"set_settings", set_settings_command},
    {"has_groq_key", has_groq_key_command},
    {"set_groq_key", set_groq_key_command},
    {"clear_groq_key", clear_groq_key_command},
    {"get_dictionary", get_dictionary_command},
    {"set_dictionary", set_dictionary_command},
    {"get_history", get_history_command},
    {"copy_history_entry", copy_history_entry_command},
    {"get_usage", get_usage_command},
    {"usage_report_preview", usage_report_preview_command},
    {"submit_audio", submit_audio_command},
    {"toggle_dictation", toggle_dictation_command},
    {"cancel_dictation", cancel_dictation_command},
    {"overlay_ready", overlay_ready_command},
    {"overlay_log", overlay_log_command},
    {"overlay_scale", overlay_scale_command},
    {"overlay_layout", overlay_layout_command},
    {"self_update_allowed", self_update_allowed_command},
    {"install_gnome_shortcut", install_gnome_shortcut_command},
    {"remove_gnome_shortcut", remove_gnome_shortcut_command},
    {"gnome_shortcut_status", gnome_shortcut_status_command},
    {"open_keyboard_settings", open_keyboard_settings_command},
    {"stream_audio", stream_audio_command},
}};

constexpr std::array<std::string_view, commands.size()> names = [] {
  std::array<std::string_view, commands.size()> out{};
  for (std::size_t i = 0; i < commands.size(); ++i) out[i] = commands[i].name;
  return out;
}();

void answer(const shell::Invocation& call, Reply reply) {
  if (reply) {
    call.resolve(std::move(*reply));
  } else {
    call.reject(std::move(reply.error()));
  }
}

}  // namespace

void in_record_order(shell::App& app, std::function<void()> job) {
  post_in_lane<RecordLane>(app, std::move(job));
}

std::span<const std::string_view> command_names() {
  return names;
}

Result<SubmitAudio> decode_submit_audio(const shell::Invocation& call) {
  return read_submit_audio(call, Arguments(call));
}

void submit_audio(shell::App& app, SubmitAudio request, shell::Invocation call) {
  submit_audio_body(app, std::move(request),
                    [call](Result<void> result) { answer(call, null_or_failure(result)); });
}

bool invoke_dispatch(const shell::Invocation& call) {
  // Whole name, byte for byte: a difference of letter case or a trailing blank is another name.
  const std::string_view name = call.command();
  for (const Command& command : commands) {
    if (command.name != name) continue;
    try {
      Arguments args(call);
      if (std::optional<Reply> reply = command.body(call, args)) answer(call, std::move(*reply));
    } catch (...) {
      // Still answered, once: a call that was answered before the throw keeps that answer.
      call.reject(std::string(name) + " failed: " + std::string(shell::current_exception_text()));
    }
    return true;
  }
  return false;
}

}  // namespace tellowisp
