// The Windows backend: keyboard input records submitted with SendInput, scan codes from the
// keyboard layout of the foreground window.
#include "clavonel/win32.h"

#include <limits>

#include "clavonel/log.h"

namespace clavonel::win32 {
namespace {

static_assert(sizeof(INPUT) == 40, "the keyboard input record of x86-64");

constexpr VirtualKey kExtendedKeys[] = {
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // page up ... down arrow
    0x2C, 0x2D, 0x2E,                                // print screen, insert, delete
    0x6F, 0x90,                                      // numeric divide, num lock
    0xA3, 0xA5,                                      // right control, right alt
};

DWORD WINAPI system_last_error() {
  return GetLastError();
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    text.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr,
                        nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  return text + " (os error " + std::to_string(code) + ")";
}

INPUT record(VirtualKey vk, std::uint16_t scan, DWORD flags, std::uintptr_t extra_info) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = static_cast<ULONG_PTR>(extra_info);
  return input;
}

void append(std::vector<INPUT>& inputs, KeyDirection direction, VirtualKey vk, std::uint16_t scan,
            DWORD flags, std::uintptr_t extra_info) {
  if (direction != KeyDirection::Release) inputs.push_back(record(vk, scan, flags, extra_info));
  if (direction != KeyDirection::Press)
    inputs.push_back(record(vk, scan, flags | KEYEVENTF_KEYUP, extra_info));
}

class Win32Backend final : public Backend {
 public:
  std::string_view log_target() const override { return kTarget; }

  InputResult key(const Key& key, KeyDirection direction, std::uintptr_t extra_info) override {
    std::vector<INPUT> inputs;
    inputs.reserve(2);
    if (auto built = key_to_inputs(key, direction, extra_info, inputs); !built) return built;
    return send_inputs(inputs);
  }

  InputResult raw(std::uint16_t scan, KeyDirection direction, std::uintptr_t extra_info) override {
    std::vector<INPUT> inputs;
    inputs.reserve(2);
    if (auto built = raw_to_inputs(scan, direction, extra_info, inputs); !built) return built;
    return send_inputs(inputs);
  }

  std::expected<std::vector<std::uint16_t>, KeyInputError> modifiers_down() override {
    return win32::modifiers_down();
  }

  // A key-up by virtual key, as the release of one of our own keys is sent.
  InputResult release_modifier(std::uint16_t code, std::uintptr_t extra_info) override {
    return key(Key::Other(code), KeyDirection::Release, extra_info);
  }
};

}  // namespace

const Api& system_api() {
  static const Api table{
      SendInput,           MapVirtualKeyExW,         VkKeyScanExW,
      GetForegroundWindow, GetWindowThreadProcessId, GetKeyboardLayout,
      system_last_error,   GetAsyncKeyState,
  };
  return table;
}

Api& api() {
  static Api current = system_api();
  return current;
}

std::string virtual_key_text(VirtualKey vk) {
  return "VIRTUAL_KEY(" + std::to_string(vk) + ")";
}

bool is_extended_key(VirtualKey vk) {
  for (VirtualKey extended : kExtendedKeys)
    if (vk == extended) return true;
  return false;
}

HKL foreground_keyboard_layout() {
  const Api& calls = api();
  const HWND window = calls.get_foreground_window();
  const DWORD thread = calls.get_window_thread_process_id(window, nullptr);
  return calls.get_keyboard_layout(thread);
}

std::expected<VirtualKey, std::string_view> try_from(const Key& key) {
  log::trace(log::kKeycodesTarget, [&] { return "Key::try_from(key: " + debug_text(key) + ")"; });
  VirtualKey vk = 0;
  switch (key.kind()) {
    case KeyKind::Unicode: {
      const char32_t c = key.character();
      if (c == U'\0') return std::unexpected("Invalid mapping");
      if (c == U'\t') {
        vk = 0x09;
        break;
      }
      if (c == U'\n') {
        vk = 0x0D;
        break;
      }
      const HKL layout = foreground_keyboard_layout();
      if (c > 0xFFFF) return std::unexpected("Character can't be mapped to only one virtual key");
      const auto scanned =
          static_cast<std::uint16_t>(api().vk_key_scan_ex(static_cast<WCHAR>(c), layout));
      if (scanned & 0x8000) return std::unexpected("Character can't be mapped to virtual key");
      // The shift state in the high byte stays part of the value.
      vk = scanned;
      break;
    }
    case KeyKind::Other:
      if (key.code() > 0xFFFF)
        return std::unexpected("virtual keycodes on Windows have to fit into u16");
      vk = static_cast<VirtualKey>(key.code());
      break;
    default:
      vk = named_virtual_key(key.kind());
      break;
  }
  log::trace(log::kKeycodesTarget, [&] { return virtual_key_text(vk); });
  return vk;
}

std::expected<std::uint16_t, KeyInputError> map_virtual_key(std::uint16_t code, UINT map_type) {
  const UINT result = api().map_virtual_key_ex(code, map_type, foreground_keyboard_layout());
  if (result > std::numeric_limits<std::uint16_t>::max()) {
    log::error(kTarget, [&] {
      return "the result " + std::to_string(result) + " of the mapping does not fit into u16";
    });
    return std::unexpected(
        KeyInputError{KeyInputError::Kind::InvalidInput, "result did not fit into u16"});
  }
  if (result == 0) {
    log::warn(kTarget, [&] {
      return "The result for the input " + std::to_string(code) +
             " is zero. This usually means there was no mapping";
    });
  }
  return static_cast<std::uint16_t>(result);
}

InputResult key_to_inputs(const Key& key, KeyDirection direction, std::uintptr_t extra_info,
                          std::vector<INPUT>& inputs) {
  const auto vk = try_from(key);
  // A character that needs Shift or AltGr on the layout cannot be typed as its key alone: the
  // records go out by scan code, without the modifiers, and would type another character (or
  // none). Such a character is entered as text, like one the layout has no key for.
  const bool needs_modifiers = vk && key.kind() == KeyKind::Unicode && (*vk & 0xFF00) != 0;
  if (!vk || needs_modifiers) {
    if (key.kind() != KeyKind::Unicode)
      return std::unexpected(
          KeyInputError{KeyInputError::Kind::Mapping,
                        "This should never happen. There is a bug in the implementation"});
    log::warn(kTarget, [] { return std::string("Unable to enter the key as a virtual key."); });
    log::warn(kTarget, [] { return std::string("Falling back to entering it as text."); });
    // Entered as text whatever the direction: a character typed once.
    const char32_t c = key.character();
    std::uint16_t units[2];
    int count = 1;
    if (c > 0xFFFF) {
      units[0] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
      units[1] = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<std::uint16_t>(c);
    }
    for (int i = 0; i < count; ++i)
      append(inputs, KeyDirection::Click, 0, units[i], KEYEVENTF_UNICODE, extra_info);
    return {};
  }
  const auto scan = map_virtual_key(*vk, kMapVkToVscEx);
  if (!scan) return std::unexpected(scan.error());
  DWORD flags = 0;
  if (is_extended_key(*vk)) flags |= KEYEVENTF_EXTENDEDKEY;
  if (key.kind() == KeyKind::Unicode) flags |= KEYEVENTF_SCANCODE;
  append(inputs, direction, *vk, *scan, flags, extra_info);
  return {};
}

InputResult raw_to_inputs(std::uint16_t scan, KeyDirection direction, std::uintptr_t extra_info,
                          std::vector<INPUT>& inputs) {
  const auto vk = map_virtual_key(scan, kMapVscToVkEx);
  if (!vk) return std::unexpected(vk.error());
  DWORD flags = KEYEVENTF_SCANCODE;
  if (is_extended_key(*vk)) flags |= KEYEVENTF_EXTENDEDKEY;
  append(inputs, direction, *vk, scan, flags, extra_info);
  return {};
}

InputResult send_inputs(std::vector<INPUT>& inputs) {
  if (inputs.empty()) return {};
  if (inputs.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(
        KeyInputError{KeyInputError::Kind::InvalidInput,
                      "the number of INPUT was so large, the length of the Vec exceeded i32::MAX"});
  const auto count = static_cast<UINT>(inputs.size());
  const UINT inserted = api().send_input(count, inputs.data(), static_cast<int>(sizeof(INPUT)));
  if (inserted != count) {
    const DWORD code = api().get_last_error();
    log::error(kTarget, [&] { return system_message(code); });
    return std::unexpected(
        KeyInputError{KeyInputError::Kind::Simulation,
                      "not all input events were sent. they may have been blocked by UIPI"});
  }
  return {};
}

std::vector<std::uint16_t> modifiers_down() {
  std::vector<std::uint16_t> down;
  for (VirtualKey vk : kModifierKeys)
    if (api().get_async_key_state(vk) & 0x8000) down.push_back(vk);
  return down;
}

}  // namespace clavonel::win32

namespace clavonel {

std::expected<std::unique_ptr<Backend>, KeyboardCreateError> make_platform_backend(
    const KeyboardSettings&) {
  log::debug(win32::kTarget, [] { return log::highlighted("connection established on windows"); });
  return std::make_unique<win32::Win32Backend>();
}

}  // namespace clavonel
