/*
 * Answers each message the page posts on the bridge. The text is read by the shared reader, or by
 * JavaScriptCore where that reader declines, then admitted by the grant for the window's label and
 * page origin. It then goes to a framework command (event, window, app, opener, autostart,
 * clipboard, updater, resources) or to the program's command hook. Answers go back through the
 * Respond built by reply_through, which sends {"ok":...} or {"err":...} on the main thread.
 * Channel messages addressed "__CHANNEL__:<id>" are queued to the main thread for the window's
 * callback with that id.
 */
#include "shell/gtk/bridge.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "shell/bridge_message.h"
#include "shell/grant.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/web_window.h"
#include "shell/guarded.h"
#include "shell/invocation.h"
#include "shell/json_text.h"

namespace tellowisp::shell::gtk {

namespace {

// ---- reading the page's JSON through JavaScriptCore ----------------------------------------

// The UTF-8 text of a JavaScript string, read where the engine put it (the large message is
// not copied once more).
class Utf8 {
 public:
  // Holds the GBytes reference the engine returns; the destructor drops it, and copying is deleted
  // so it is dropped exactly once.
  explicit Utf8(JSCValue* string) : bytes_(jsc_value_to_string_as_bytes(string)) {}
  Utf8(const Utf8&) = delete;
  Utf8& operator=(const Utf8&) = delete;
  ~Utf8() {
    if (bytes_) g_bytes_unref(bytes_);
  }
  // The view points into bytes_, so it is valid only while this Utf8 lives; callers that keep the
  // text copy it, as string() does.
  std::string_view view() const {
    if (!bytes_) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
    return data ? std::string_view(data, size) : std::string_view();
  }

 private:
  GBytes* bytes_;
};

// An owned reference to a JSCValue.
struct Js {
  // Owned reference: a move leaves the source null, so only the last holder unrefs.
  JSCValue* v = nullptr;
  explicit Js(JSCValue* value = nullptr) : v(value) {}
  Js(const Js&) = delete;
  Js& operator=(const Js&) = delete;
  Js(Js&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  Js& operator=(Js&& o) noexcept {
    if (this != &o) {
      if (v) g_object_unref(v);
      v = std::exchange(o.v, nullptr);
    }
    return *this;
  }
  ~Js() {
    if (v) g_object_unref(v);
  }
  // False for a null pointer, for undefined and for JavaScript null alike, so an absent key and an
  // explicit null are treated the same.
  bool present() const { return v && !jsc_value_is_undefined(v) && !jsc_value_is_null(v); }
  // On a non-object (or an empty Js) this yields an empty Js, so a chain such as
  // get("target").get("label") on missing data ends in nullopt instead of failing.
  Js get(const char* name) const {
    if (!v || !jsc_value_is_object(v)) return Js();
    return Js(jsc_value_object_get_property(v, name));
  }
  // The whole text: a NUL inside it is kept, so that "get_settings\u0000" stays another name.
  std::optional<std::string> string() const {
    if (!v || !jsc_value_is_string(v)) return std::nullopt;
    return std::string(Utf8(v).view());
  }
  // No conversion: the string "5" yields nullopt, only a JavaScript number counts.
  std::optional<double> number() const {
    if (!v || !jsc_value_is_number(v)) return std::nullopt;
    return jsc_value_to_double(v);
  }
  // Compact JSON text of the value; "null" for undefined (and for what JSON cannot hold).
  JsonText json() const {
    if (!present()) return "null";
    // Indent 0 gives compact text; the engine's string is copied into JsonText and then freed with
    // g_free.
    char* s = jsc_value_to_json(v, 0);
    JsonText out(s ? s : "null");
    g_free(s);
    return out;
  }
};

// Accepts only whole numbers from 0 to 2^53-1, the range a JavaScript number holds exactly: 42
// gives 42, while 4.5, -1, NaN (NaN != floor(NaN)) and Infinity (above the limit) give nullopt.
std::optional<std::uint64_t> whole_number(const Js& value) {
  auto n = value.number();
  if (!n || *n < 0 || *n != std::floor(*n) || *n > 9007199254740991.0) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

// ---- replies ----------------------------------------------------------------------------

Invocation::Respond reply_through(GtkApp& app, JSCContext* context, WebKitScriptMessageReply* reply) {
  // The references taken here keep the context and reply alive until send drops them; Pending is
  // shared so every copy of the returned Respond refers to the same pair.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  struct Pending {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
  };
  auto pending = std::make_shared<Pending>(Pending{context, reply});
  return [&app, pending](Result<JsonText> result) {
    // The result text is inserted as is, so it must already be JSON; an empty text means no value
    // and becomes {"ok":null}. An error is quoted as a JSON string under "err".
    std::string text = result ? "{\"ok\":" + (result->empty() ? std::string("null") : *result) + "}"
                              : "{\"err\":" + json_quote(result.error()) + "}";
    auto send = [pending, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
    };
    // WebKit objects are touched only on the main thread; from another thread the send is queued
    // there with the text it captured.
    if (app.is_main_thread())
      send();
    else
      app.run_on_main_thread(std::move(send));
  };
}

// "__CHANNEL__:42" targets callback 42; "__CHANNEL__:", "__CHANNEL__:42x" and "__CHANNEL__:-1"
// fail, because from_chars must consume every digit of an unsigned number. Success means only that
// delivery was queued: the window is looked up by label when the task runs, and nothing happens if
// it is gone by then.
Invocation::ChannelSend channel_through(GtkApp& app, std::string label) {
  return [&app, label](std::string_view channel, JsonText message) -> Result<void> {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!channel.starts_with(prefix)) return fail("not a channel: " + std::string(channel));
    std::uint64_t id = 0;
    std::string_view digits = channel.substr(prefix.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size()) return fail("not a channel: " + std::string(channel));
    app.run_on_main_thread([&app, label, id, message = std::move(message)] {
      if (auto w = std::static_pointer_cast<WebWindow>(app.get_window(label))) w->run_callback(id, message);
    });
    return {};
  };
}

// ---- framework commands -----------------------------------------------------------------

std::string not_available(const std::string& command) { return command + " is not available in this program"; }

// A success answers JSON null; a failure rejects with the error's text.
void resolve_void(const Invocation& call, const Result<void>& r) {
  if (r)
    call.resolve("null");
  else
    call.reject(r.error());
}

// Non-empty and ASCII letters, digits, '-', '/', ':' or '_' only: "app:ready" passes, "a b" and ""
// do not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
          c == ':' || c == '_'))
      return false;
  return true;
}

// The event name is read once for every branch; only listen checks it against valid_event_name,
// emit and emit_to need just a string.
void event_command(GtkApp& app, WebWindow& window, const std::string& name, const Js& args, const Invocation& call) {
  auto event = args.get("event").string();
  if (name == "listen") {
    auto handler = whole_number(args.get("handler"));
    if (!event || !valid_event_name(*event)) return call.reject("invalid event name");
    if (!handler) return call.reject("invalid listener handler");
    // The listener id is answered as a JSON number text.
    call.resolve(std::to_string(window.add_page_listener(*event, *handler)));
  } else if (name == "unlisten") {
    auto id = whole_number(args.get("eventId"));
    if (!id) return call.reject("invalid listener id");
    window.remove_page_listener(*id);
    call.resolve("null");
  } else if (name == "emit") {
    if (!event) return call.reject("invalid event name");
    resolve_void(call, app.emit(*event, args.get("payload").json()));
  } else if (name == "emit_to") {
    if (!event) return call.reject("invalid event name");
    Js target = args.get("target");
    std::optional<std::string> label = target.string();
    // The target may be a label string or an object with a "label" string; anything else falls
    // back to app.emit.
    if (!label) label = target.get("label").string();
    if (label)
      resolve_void(call, app.emit_to(*label, *event, args.get("payload").json()));
    else
      resolve_void(call, app.emit(*event, args.get("payload").json()));
  } else {
    call.reject(not_available(call.command()));
  }
}

// The label defaults to the calling window's, so a page may act on another window by naming it.
void window_command(GtkApp& app, WebWindow& caller, const std::string& name, const Js& args, const Invocation& call) {
  std::string label = args.get("label").string().value_or(caller.label());
  auto target = std::static_pointer_cast<WebWindow>(app.get_window(label));
  if (!target) return call.reject("window not found: " + label);
  WebWindow& w = *target;
  if (name == "minimize") return resolve_void(call, w.minimize());
  if (name == "close") return resolve_void(call, w.close());
  if (name == "hide") return resolve_void(call, w.hide());
  if (name == "show") return resolve_void(call, w.show());
  if (name == "set_focus") return resolve_void(call, w.set_focus());
  if (name == "start_dragging") return resolve_void(call, w.start_dragging());
  if (name == "internal_toggle_maximize") return resolve_void(call, w.toggle_maximize());
  if (name == "is_visible") {
    auto v = w.is_visible();
    return v ? call.resolve(*v ? "true" : "false") : call.reject(v.error());
  }
  if (name == "title") return call.resolve(json_quote(w.title()));
  if (name == "scale_factor") return call.resolve(std::to_string(w.scale_factor()));
  call.reject(not_available(call.command()));
}

// Answers come from the loaded config, quoted as JSON strings.
void app_command(GtkApp& app, const std::string& name, const Invocation& call) {
  const Config& c = app.config();
  if (name == "version") return call.resolve(json_quote(c.package.version));
  if (name == "name") return call.resolve(json_quote(c.package.name));
  if (name == "identifier") return call.resolve(json_quote(c.identifier));
  if (name == "shell_version") return call.resolve(json_quote(c.version));
  if (name == "supports_multiple_windows") return call.resolve("true");
  call.reject(not_available(call.command()));
}

// Precondition: command starts with the seven characters "plugin:". Example
// "plugin:window|minimize" gives ns "window" and name "minimize". Without a '|', find yields npos
// and npos+1 wraps to 0, so ns and name are both the whole rest.
void run_framework(GtkApp& app, WebWindow& window, const std::string& command, const Js& args,
                   const Invocation& call) {
  // "plugin:" namespace "|" name
  std::string rest = command.substr(7);
  std::string ns = rest.substr(0, rest.find('|'));
  std::string name = rest.substr(rest.find('|') + 1);
  if (ns == "event") return event_command(app, window, name, args, call);
  if (ns == "window") return window_command(app, window, name, args, call);
  if (ns == "app") return app_command(app, name, call);
  if (ns == "opener" && name == "open_url") {
    auto url = args.get("url").string();
    if (!url) return call.reject("open_url needs a url text");
    if (!app.opener()) return call.reject(not_available(command));
    return resolve_void(call, app.opener()->open_url(*url));
  }
  // A facility that is null, or a name it does not know, falls through to the final rejection.
  if (ns == "autostart" && app.autostart()) {
    Autostart& a = *app.autostart();
    if (name == "is_enabled") {
      auto r = a.is_enabled();
      return r ? call.resolve(*r ? "true" : "false") : call.reject(r.error());
    }
    if (name == "enable") return resolve_void(call, a.enable());
    if (name == "disable") return resolve_void(call, a.disable());
  }
  if (ns == "clipboard-manager" && app.clipboard()) {
    if (name == "write_text") {
      auto text = args.get("text").string();
      if (!text) return call.reject("write_text needs a text");
      return resolve_void(call, app.clipboard()->write_text(*text));
    }
    if (name == "read_text") {
      auto r = app.clipboard()->read_text();
      return r ? call.resolve(json_quote(*r)) : call.reject(r.error());
    }
  }
  if (ns == "updater" && app.updater()) {
    // handle returns false for a command the updater does not take, which then falls through to
    // the rejection.
    if (app.updater()->handle(call)) return;
  }
  if (ns == "resources" && name == "close") {
    auto rid = whole_number(args.get("rid"));
    if (!rid) return call.reject("close needs a resource id");
    app.resources().remove(static_cast<ResourceId>(*rid));
    return call.resolve("null");
  }
  call.reject(not_available(command));
}

}  // namespace

namespace {

// The message read the engine's way: its parse of the whole text, the arguments written again
// by its JSON.stringify. None when the message is malformed.
struct EngineMessage {
  // The command and the arguments as JSON text, as the shared reader would produce them.
  BridgeMessage message;
  // The engine's own value of "args", kept so framework commands need not parse the text again.
  Js args;
};

// The exception a failed parse leaves is cleared so it does not linger on the shared context; a
// parse without a string "cmd" is malformed, and absent or null "args" becomes "{}".
std::optional<EngineMessage> read_through_engine(JSCContext* context, const std::string& text) {
  Js parsed(jsc_value_new_from_json(context, text.c_str()));
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  std::optional<std::string> command = parsed.get("cmd").string();
  if (!command) return std::nullopt;
  Js args = parsed.get("args");
  JsonText args_json = args.present() ? args.json() : JsonText("{}");
  return EngineMessage{{std::move(*command), std::move(args_json)}, std::move(args)};
}

// Carries one accepted message to its command. Everything it runs may throw; the caller
// turns that into the call's answer.
void route_bridge_message(GtkApp& app, WebWindow& window, JSCValue* message,
                          const Invocation::Respond& respond, std::optional<Invocation>& call) {
  JSCContext* context = jsc_value_get_context(message);
  std::optional<Utf8> bytes;
  // A non-string message leaves bytes empty, so it skips both readers and is answered as
  // malformed.
  if (jsc_value_is_string(message)) bytes.emplace(message);
  const std::string_view text = bytes ? bytes->view() : std::string_view();
  // Our own reader first (quick on the large submit_audio message); the engine's way where it
  // declines. A raw NUL is no JSON: the engine's parser would stop reading at it.
  std::optional<BridgeMessage> read;
  Js engine_args;
  if (bytes && text.find('\0') == std::string_view::npos) {
    read = read_bridge_message(text);
    if (!read) {
      if (std::optional<EngineMessage> engine = read_through_engine(context, std::string(text))) {
        read = std::move(engine->message);
        engine_args = std::move(engine->args);
      }
    }
  }
  if (!read) {
    respond(fail("malformed bridge message"));
    return;
  }
  const std::string& command = read->command;
  // The call is created before admission so that anything thrown from here on is answered through
  // it by handle_bridge_message.
  call.emplace(app, command, std::move(read->arguments), window.label(), respond,
               channel_through(app, window.label()));
  // Messages from a page of any other origin are refused every command.
  const std::string uri = window.uri();
  // The origin is judged from the window's URI at the time of the message, not at the time the
  // page loaded.
  const PageOrigin origin = is_app_uri(app, uri.c_str()) ? PageOrigin::app : PageOrigin::foreign;
  Admission admission = admit(*app.context().grant, command, window.label(), origin);
  switch (admission.route) {
    case Route::refused:
      call->reject(admission.refusal);
      return;
    case Route::channel_fetch:
      call->reject(not_available(command));
      return;
    case Route::framework: {
      // The framework's commands read their arguments as engine values: from the arguments'
      // text where our reader took the message (equal values, those being plain data).
      if (!engine_args.v) engine_args = Js(jsc_value_new_from_json(context, call->arguments().c_str()));
      run_framework(app, window, command, engine_args, *call);
      return;
    }
    case Route::own: {
      const CommandHook& hook = app.plan().command;
      // A missing hook, or one that returns false for this command, answers "command not found".
      if (!hook || !hook(*call)) call->reject(command_not_found_text(command));
      return;
    }
  }
}

}  // namespace

void handle_bridge_message(GtkApp& app, WebWindow& window, JSCValue* message,
                           WebKitScriptMessageReply* reply) {
  // One Respond per message; the reply and context references it takes are released when it sends.
  Invocation::Respond respond = reply_through(app, jsc_value_get_context(message), reply);
  // Until the call exists, `respond` answers; from then on only the call does (first reply wins).
  std::optional<Invocation> call;
  try {
    route_bridge_message(app, window, message, respond, call);
  } catch (...) {
    // Read inside the catch, where the exception in flight is still current.
    const std::string what(current_exception_text());
    if (call)
      call->reject(call->command() + " failed: " + what);
    else
      respond(fail("the bridge message failed: " + what));
  }
}

}  // namespace tellowisp::shell::gtk
