#pragma once

// How the Credential Manager's failures read, apart so that each system code can be tested.

#include <windows.h>

#include <string>

#include "platform/credential_store.h"

namespace tellowisp::platform::win32 {

// "Windows ERROR_NOT_FOUND", ..., "Windows error code {}".
std::string code_text(DWORD code);
// The store's error for a code that GetLastError gave after a failed call.
StoreError store_error(DWORD code);

}  // namespace tellowisp::platform::win32
