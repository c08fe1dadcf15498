// A small program on the real shell, for the shell's own whole-program tests: the
// configured windows, the bridge and the facilities, with a command hook of its own instead
// of the core's. Commands: probe_echo (answers its arguments), probe_show_overlay (size,
// place and show the overlay as the core does), probe_later (answers from a worker),
// probe_emit (emits {event, payload} natively), probe_channel (one message to {channel}),
// probe_clipboard (writes and reads {text} from a worker), probe_throw (its body throws),
// probe_drop (its worker task throws without answering). The native listener of "probe-throw"
// and the second-launch hook for "--throw" throw too: the shell logs them and runs on.
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/shell.h"

using namespace tellowisp;
using namespace tellowisp::shell;

namespace {

std::string member(const std::string& json, const std::string& key) {
  // Enough for the probe's flat arguments: "key":"value"
  std::string needle = "\"" + key + "\":\"";
  auto at = json.find(needle);
  if (at == std::string::npos) return {};
  auto start = at + needle.size();
  return json.substr(start, json.find('"', start) - start);
}

bool probe_commands(const Invocation& call) {
  const std::string& cmd = call.command();
  App& app = call.app();
  if (cmd == "probe_echo") {
    call.resolve("{\"label\":" + json_quote(call.window_label()) + ",\"args\":" + call.arguments() + "}");
  } else if (cmd == "probe_show_overlay") {
    auto overlay = app.get_window("overlay");
    if (!overlay) {
      call.reject("no overlay");
      return true;
    }
    if (auto m = overlay->current_monitor(); m && *m) {
      LogicalSize s = (*m)->logical_size();
      (void)overlay->set_size({260, 80});
      (void)overlay->set_position({(s.width - 260) / 2, s.height - 180});
    }
    (void)overlay->show();
    call.resolve("null");
  } else if (cmd == "probe_hide_overlay") {
    if (auto overlay = app.get_window("overlay")) (void)overlay->hide();
    call.resolve("null");
  } else if (cmd == "probe_later") {
    Invocation later = call;
    app.spawn([later] { later.resolve("\"from a worker\""); });
  } else if (cmd == "probe_emit") {
    auto r = app.emit(member(call.arguments(), "event"), json_quote(member(call.arguments(), "payload")));
    r ? call.resolve("null") : call.reject(r.error());
  } else if (cmd == "probe_channel") {
    auto r = call.send_to_channel(member(call.arguments(), "channel"), "{\"progress\":1}");
    r ? call.resolve("null") : call.reject(r.error());
  } else if (cmd == "probe_clipboard") {
    Invocation later = call;
    // From a worker: the clipboard waits for the main thread.
    app.spawn([later, text = member(call.arguments(), "text")] {
      Clipboard* c = later.app().clipboard();
      auto w = c->write_text(text);
      auto r = c->read_text();
      if (!w || !r) return later.reject(!w ? w.error() : r.error());
      later.resolve(json_quote(*r));
    });
  } else if (cmd == "probe_throw") {
    throw std::runtime_error("the probe's body threw");
  } else if (cmd == "probe_drop") {
    Invocation later = call;
    app.spawn([later] { throw std::runtime_error("the probe's task threw"); });
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  Builder builder;
  builder
      .plugin(facility::single_instance([](App&, std::vector<std::string> args, std::string cwd) {
        if (args.size() > 1 && args[1] == "--throw")
          throw std::runtime_error("the probe's second launch threw");
        std::string line = "[probe] second instance in " + cwd + ":";
        for (auto& a : args) line += " " + a;
        std::fprintf(stderr, "%s\n", line.c_str());
      }))
      .plugin(facility::opener())
      .plugin(facility::clipboard())
      .plugin(facility::global_shortcut())
      .plugin(facility::autostart())
      .plugin(facility::updater())
      .plugin(facility::process())
      .setup([](App& app) -> Result<void> {
        app.listen("probe-throw",
                   [](const Event&) { throw std::runtime_error("the probe's listener threw"); });
        app.listen("probe-native", [](const Event& e) {
          std::fprintf(stderr, "[probe] native listener: %s %s to '%s'\n", e.name.c_str(), e.payload.c_str(),
                       e.target.c_str());
        });
        std::fprintf(stderr, "[probe] setup, overlay %s\n", app.get_window("overlay") ? "exists" : "missing");
        return {};
      })
      .on_window_event([](App&, Window& w, WindowEvent& e) {
        if (e.kind() == WindowEventKind::close_requested)
          std::fprintf(stderr, "[probe] close requested: %s\n", w.label().c_str());
      })
      .invoke_handler(probe_commands);
  Context context = create_context_on_large_stack([] { return build_app_context(embedded_assets()); });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while running tellowisp: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}
