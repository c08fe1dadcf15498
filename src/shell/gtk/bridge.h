#pragma once

#include <webkit2/webkit2.h>

namespace tellowisp::shell::gtk {

class GtkApp;
class WebWindow;

// One message of the page's bridge: {"cmd": name, "args": {...}} as JSON text. Admits it,
// runs it (framework command, or the program's command hook) and answers through `reply`
// with {"ok": value} or {"err": text}, now or later. Main thread.
void handle_bridge_message(GtkApp& app, WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace tellowisp::shell::gtk
