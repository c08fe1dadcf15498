// The bridge crossing of a 10 s dictation's submit_audio message (about 427 KB of base64), in
// the real shell under a display: from the page's invoke (its postMessage of the JSON text, as
// the page's bridge module does it) to the command body entered, and on to its arguments read
// as the core reads them. Figures only (medians with min-max), no assertion.
//
//     xvfb-run -a build/bench/bridge/bench_bridge_crossing [rounds] [rounds after 12 s idle]
//
// Each round sends the message twice: as the page sends it, which our own reader takes, and
// with a fraction in durationMs, which leaves it to the web engine's parse and re-serialising
// (the bridge's way before our reader, and still its way for what our reader declines).
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "json/reader.h"
#include "shell/shell.h"

using namespace tellowisp;
using namespace tellowisp::shell;

namespace {

// A 10 s recording: 16 kHz mono 16-bit WAV as base64, built as the recorder builds it (pieces
// joined, the header in front), fresh each round.
constexpr const char* kPage = R"JS(
(() => {
  const post = async (cmd, args) => {
    const reply = JSON.parse(await window.webkit.messageHandlers.tellowisp.postMessage(JSON.stringify({ cmd, args })));
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply.ok ?? null;
  };
  const ROUNDS = __ROUNDS__;
  // As the recorder makes it: each block's base64 decoded from its bytes, the pieces joined, the
  // header's in front.
  const wav = (round) => {
    const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const parts = [];
    for (let k = 0; k < 125; k++) {
      const codes = new Uint8Array(3412);
      for (let j = 0; j < codes.length; j++) codes[j] = letters.charCodeAt((j * 7 + k * 13 + round) % 64);
      parts.push(new TextDecoder().decode(codes));
    }
    return 'UklGRiTiBABXQVZFZm10IBAAAAABAAEAgD4AAAB9AAACABAAZGF0YQDiBAA=' + parts.join('');
  };
  const IDLE_ROUNDS = __IDLE__;
  const samples = { ours: [], engine: [], idle: [] };
  const run = async () => {
    for (let i = 0; i < ROUNDS + 2; i++) {
      for (const way of ['ours', 'engine']) {
        const audioBase64 = wav(i);
        await new Promise((r) => setTimeout(r, 150));
        const invoked = (performance.timeOrigin + performance.now()) * 1000;
        const got = await post('submit_audio', { audioBase64, durationMs: way === 'ours' ? 10000 : 10000.5 });
        // The first two rounds warm the engine up.
        if (i >= 2) samples[way].push([got.entered - invoked, got.read - invoked, audioBase64.length]);
      }
    }
    // As at the end of a long recording: no message for longer than the engine keeps its
    // script context unused.
    for (let i = 0; i < IDLE_ROUNDS; i++) {
      const audioBase64 = wav(100 + i);
      await new Promise((r) => setTimeout(r, 12000));
      const invoked = (performance.timeOrigin + performance.now()) * 1000;
      const got = await post('submit_audio', { audioBase64, durationMs: 10000 });
      samples.idle.push([got.entered - invoked, got.read - invoked, audioBase64.length]);
    }
    await post('bench_done', samples);
  };
  window.addEventListener('load', () => run().catch((e) => post('bench_done', { error: String(e) })));
})();
)JS";

double now_us() {
  return static_cast<double>(g_get_real_time());
}

std::string spread(std::vector<double> v) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  char out[96];
  std::snprintf(out, sizeof out, "%.1f ms (%.1f-%.1f), n=%zu", v[v.size() / 2] / 1000,
                v.front() / 1000, v.back() / 1000, v.size());
  return out;
}

bool bench_commands(const Invocation& call) {
  if (call.command() == "submit_audio") {
    const double entered = now_us();
    // As the core reads it: the arguments parsed, the base64 moved out.
    auto args = json::parse(call.arguments());
    std::string audio;
    if (args && args->is_object())
      for (auto& [name, value] : *args->if_object())
        if (name == "audioBase64" && value.is_string()) audio = std::move(*value.if_string());
    const double read = now_us();
    if (audio.empty()) return call.reject("no audio"), true;
    call.resolve("{\"entered\":" + std::to_string(entered) + ",\"read\":" + std::to_string(read) +
                 "}");
    return true;
  }
  if (call.command() == "bench_done") {
    auto parsed = json::parse(call.arguments());
    if (!parsed || parsed->find("error")) {
      std::fprintf(stderr, "bench failed: %s\n", call.arguments().c_str());
      std::exit(1);
    }
    std::printf(
        "bridge crossing of a 10 s dictation's submit_audio message (page invoke -> command "
        "body)\n");
    for (const char* way : {"ours", "engine", "idle"}) {
      std::vector<double> entered, read;
      double length = 0;
      for (const json::Value& s : *parsed->find(way)->if_array()) {
        const auto& a = *s.if_array();
        entered.push_back(a[0].if_number()->as_double());
        read.push_back(a[1].if_number()->as_double());
        length = a[2].if_number()->as_double();
      }
      const std::string name = way;
      if (entered.empty()) continue;
      std::printf("%s (%.0f KB of base64):\n",
                  name == "ours"     ? "our reader"
                  : name == "engine" ? "engine's way"
                                     : "our reader, after 12 s without a message, the page shown",
                  length / 1000);
      std::printf("  invoke -> body entered:    %s\n", spread(entered).c_str());
      std::printf("  invoke -> arguments read:  %s\n", spread(read).c_str());
    }
    std::fflush(stdout);
    call.resolve("null");
    call.app().exit(0);
    return true;
  }
  return false;  // the overlay page's own commands: not this bench's
}

}  // namespace

int main(int argc, char** argv) {
  const std::string rounds = argc > 1 ? argv[1] : "15";
  const std::string idle_rounds = argc > 2 ? argv[2] : "3";
  std::string page = kPage;
  page.replace(page.find("__ROUNDS__"), 10, rounds);
  page.replace(page.find("__IDLE__"), 8, idle_rounds);
  char script[] = "/tmp/tellowisp-bridge-bench-XXXXXX";
  int fd = g_mkstemp(script);
  if (fd < 0 || !g_file_set_contents(script, page.c_str(), -1, nullptr)) return 1;
  close(fd);
  g_setenv("TELLOWISP_E2E_SCRIPT", script, TRUE);
  g_setenv("TELLOWISP_E2E_REPORT", "/dev/null", TRUE);  // the hooks' switch
  Builder builder;
  builder.invoke_handler(bench_commands).setup([](App& app) -> Result<void> {
    // Shown, as the overlay is while it records.
    if (auto overlay = app.get_window("overlay")) (void)overlay->show();
    app.run_after(std::chrono::minutes(5), [] {
      std::fprintf(stderr, "bench failed: the page did not finish in 5 minutes\n");
      std::exit(1);
    });
    return {};
  });
  Context context =
      create_context_on_large_stack([] { return build_app_context(embedded_assets()); });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while starting the bench: %s\n", app.error().c_str());
    return 1;
  }
  int code = (*app)->run();
  g_unlink(script);
  return code;
}
