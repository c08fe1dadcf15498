#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "json/result.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/facilities.h"
#include "shell/invocation.h"
#include "shell/state_registry.h"

namespace tellowisp::shell {

enum class FacilityKind {
  single_instance,
  opener,
  clipboard,
  global_shortcut,
  autostart,
  updater,
  process,
};

struct FacilitySpec {
  FacilityKind kind;
  SecondInstanceHandler on_second_instance;  // single instance only
};

// The facilities, each with its settings at registration.
namespace facility {
FacilitySpec single_instance(SecondInstanceHandler on_second_instance);
FacilitySpec opener();
FacilitySpec clipboard();
FacilitySpec global_shortcut();
FacilitySpec autostart();
FacilitySpec updater();
FacilitySpec process();
}  // namespace facility

// Everything the builder collected, handed to the platform.
struct BuildPlan {
  std::vector<FacilitySpec> facilities;  // in registration order
  std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
  SetupHook setup;
  WindowEventHook window_event;
  CommandHook command;
};

// A shell implementation: GTK + WebKitGTK in the program, an in-memory one in tests.
class Platform {
 public:
  virtual ~Platform() = default;
  // Initialises the facilities in registration order (a second launch of the program ends
  // here, with exit code 0) and returns the application, not yet running.
  virtual Result<std::unique_ptr<App>> create(BuildPlan plan, Context context) = 0;
};

// The program's platform; defined by the shell implementation that is linked in
// (tellowisp::shell_gtk).
Platform& default_platform();

class Builder {
 public:
  // Appends a facility; facilities are initialised in the order they were added.
  Builder& plugin(FacilitySpec spec) {
    plan_.facilities.push_back(std::move(spec));
    return *this;
  }
  // Places managed state (at most one value per type; a second T is ignored).
  template <typename T, typename... Args>
  Builder& manage(Args&&... args) {
    plan_.state->template manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    plan_.setup = std::move(hook);
    return *this;
  }
  Builder& on_window_event(WindowEventHook hook) {
    plan_.window_event = std::move(hook);
    return *this;
  }
  Builder& invoke_handler(CommandHook hook) {
    plan_.command = std::move(hook);
    return *this;
  }

  const BuildPlan& plan() const { return plan_; }

  Result<std::unique_ptr<App>> build(Context context) { return build(default_platform(), std::move(context)); }
  Result<std::unique_ptr<App>> build(Platform& platform, Context context) {
    return platform.create(std::move(plan_), std::move(context));
  }

 private:
  BuildPlan plan_;
};

}  // namespace tellowisp::shell
