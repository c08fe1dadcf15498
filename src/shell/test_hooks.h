#pragma once

#include <optional>
#include <string>

namespace tellowisp::shell {

// A setting that only the tests need (script injection, report file, updater overrides,
// developer tools...), read from the environment variable `name`. The program users get is
// linked with the form that gives nothing, whatever the environment holds; only the test
// executables link the form that reads the variable (CMake: tellowisp::test_hooks_enabled).
// An empty variable counts as unset.
std::optional<std::string> test_hook(const char* name);

// True when this executable honours test hooks at all.
bool test_hooks_enabled();

}  // namespace tellowisp::shell
