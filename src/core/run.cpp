// The program's own run, on the linked shell and the generated context. Kept apart from
// run_on so that the core's tests link without either.
#include <cstdlib>
#include <memory>

#include "core/app_run.h"

namespace tellowisp {

void run() {
  // The asset table is moved into the context thread, which builds the context around it.
  auto assets = std::make_shared<std::unique_ptr<shell::Assets>>(shell::embedded_assets());
  std::exit(run_on(shell::default_platform(),
                   [assets] { return shell::build_app_context(std::move(*assets)); }));
}

}  // namespace tellowisp
