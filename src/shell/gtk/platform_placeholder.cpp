// Stands in for the GTK application until it is complete.
#include "shell/builder.h"

namespace tellowisp::shell {
namespace {

class PlaceholderPlatform final : public Platform {
 public:
  Result<std::unique_ptr<App>> create(BuildPlan, Context) override {
    return fail("the desktop shell is not built yet");
  }
};

}  // namespace

Platform& default_platform() {
  static PlaceholderPlatform platform;
  return platform;
}

}  // namespace tellowisp::shell
