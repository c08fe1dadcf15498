#pragma once

// The Windows backend's pieces, apart so that tests can check the input records it builds.
// Every Win32 call goes through a table of function pointers; the real table calls user32, and
// tests put their own in place to force a short SendInput or a missing mapping.

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "clavonel/clavonel.h"

namespace clavonel::win32 {

struct Api {
  UINT(WINAPI* send_input)(UINT count, LPINPUT inputs, int size);
  UINT(WINAPI* map_virtual_key_ex)(UINT code, UINT map_type, HKL layout);
  SHORT(WINAPI* vk_key_scan_ex)(WCHAR character, HKL layout);
  HWND(WINAPI* get_foreground_window)();
  DWORD(WINAPI* get_window_thread_process_id)(HWND window, LPDWORD process_id);
  HKL(WINAPI* get_keyboard_layout)(DWORD thread_id);
  DWORD(WINAPI* get_last_error)();
  SHORT(WINAPI* get_async_key_state)(int vk);
};

// The table that calls the system.
const Api& system_api();
// The table in use (the system's at first). Not synchronised: swap it only in tests.
Api& api();

// Puts a table in place for its lifetime.
class ScopedApi {
 public:
  explicit ScopedApi(const Api& replacement) : saved_(api()) { api() = replacement; }
  ~ScopedApi() { api() = saved_; }
  ScopedApi(const ScopedApi&) = delete;
  ScopedApi& operator=(const ScopedApi&) = delete;

 private:
  Api saved_;
};

using VirtualKey = std::uint16_t;  // VIRTUAL_KEY

inline constexpr UINT kMapVkToVscEx = 4;  // MAPVK_VK_TO_VSC_EX
inline constexpr UINT kMapVscToVkEx = 3;  // MAPVK_VSC_TO_VK_EX

// "VIRTUAL_KEY(17)"
std::string virtual_key_text(VirtualKey vk);
// Page up/down, end, home, the arrows, print screen, insert, delete, numeric divide, num lock,
// right control and right alt.
bool is_extended_key(VirtualKey vk);

// The keyboard layout of the thread that owns the foreground window, asked anew each time.
HKL foreground_keyboard_layout();

// A Key as a virtual key: the named keys by table, a character through the foreground layout,
// Other unchanged. The failure is one of the fixed texts.
std::expected<VirtualKey, std::string_view> try_from(const Key& key);

// MapVirtualKeyExW in the foreground layout; a zero result is given back (with a warning).
std::expected<std::uint16_t, KeyInputError> map_virtual_key(std::uint16_t code, UINT map_type);

// Appends the records of one key operation; nothing is sent.
InputResult key_to_inputs(const Key& key, KeyDirection direction, std::uintptr_t extra_info,
                          std::vector<INPUT>& inputs);
// Appends the records of one raw scan-code operation; nothing is sent.
InputResult raw_to_inputs(std::uint16_t scan, KeyDirection direction, std::uintptr_t extra_info,
                          std::vector<INPUT>& inputs);

// One SendInput call with every record; fewer events inserted than given is a failure.
InputResult send_inputs(std::vector<INPUT>& inputs);

// The left and right Shift, Control, Alt (AltGr is right Alt with left Control) and Windows keys.
inline constexpr VirtualKey kModifierKeys[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B, 0x5C};

// The modifier keys that are down for the system now (GetAsyncKeyState), whoever pressed them.
std::vector<std::uint16_t> modifiers_down();

inline constexpr std::string_view kTarget = "clavonel::platform::win_impl";

}  // namespace clavonel::win32
