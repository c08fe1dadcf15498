// The Windows backend's input records, built against a stand-in Win32 table, and one real
// Ctrl+V through SendInput.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "clavonel/clavonel.h"
#include "clavonel/log.h"
#include "clavonel/win32.h"

namespace clavonel::win32 {
namespace {

// The stand-in system: two keyboard layouts, a scan-code table, and a SendInput that keeps
// what it is given and can be told to insert fewer events.
struct FakeSystem {
  // The layout that the fake GetKeyboardLayout gives for thread 42. A test sets it to kGerman to
  // show that a mapping asks for it again.
  HKL layout = reinterpret_cast<HKL>(0x04090409);  // US
  // Looked up by the fake MapVirtualKeyEx. Any (code, map type) pair not listed gives 0, which the
  // backend reads as no mapping; for example, 0xE8 then goes out with scan 0.
  std::map<std::pair<UINT, UINT>, UINT> mapping;   // (code, map type) -> result
  // One entry per SendInput call, so its size counts calls and not events.
  std::vector<std::vector<INPUT>> sent;
  // The size argument of the last call. The tests expect 40, which is sizeof(INPUT) as checked in
  // TextsOfVirtualKeys.
  int record_size = 0;
  // Subtracted from the count that the fake SendInput reports. With 1, a one-event call reports 0
  // inserted.
  UINT short_by = 0;
  // Returned by the fake GetLastError after a short send.
  DWORD last_error = ERROR_ACCESS_DENIED;
  // Counts calls of the fake GetKeyboardLayout. LayoutConsultedOnlyForCharacters resets it for
  // each case.
  int layout_queries = 0;
  // Counts calls of the fake VkKeyScanEx.
  int scans = 0;
  std::set<int> keys_down;  // what GetAsyncKeyState reports down; key-ups sent take keys out
};
// The fakes are plain WINAPI functions with no context, so they reach the fixture's state through
// this global. The fixture sets it while it lives and clears it after, so the fakes work only
// inside a Win32Records test.
FakeSystem* fake = nullptr;

const HKL kUs = reinterpret_cast<HKL>(0x04090409);
const HKL kGerman = reinterpret_cast<HKL>(0x04070407);

// Keeps all the events even when it reports fewer, so a short send can still be inspected. Key-ups
// take their key out of keys_down, so the fake GetAsyncKeyState then sees the key as released.
UINT WINAPI fake_send_input(UINT count, LPINPUT inputs, int size) {
  fake->sent.emplace_back(inputs, inputs + count);
  for (UINT i = 0; i < count; ++i)
    if (inputs[i].ki.dwFlags & KEYEVENTF_KEYUP) fake->keys_down.erase(inputs[i].ki.wVk);
  fake->record_size = size;
  return count - std::min(count, fake->short_by);
}
// Yields 0 for any pair missing from the table.
UINT WINAPI fake_map_virtual_key_ex(UINT code, UINT type, HKL) {
  const auto found = fake->mapping.find({code, type});
  return found == fake->mapping.end() ? 0 : found->second;
}
// Follows VkKeyScanEx's form: the virtual key in the low byte, the shift state in the high byte,
// and -1 when the layout has no key for the character. For example, 'b' gives 0x42 and 'B' gives
// 0x142.
SHORT WINAPI fake_vk_key_scan_ex(WCHAR c, HKL layout) {
  ++fake->scans;
  if (c >= L'a' && c <= L'z') {
    // The German layout swaps Y and Z.
    if (layout == kGerman && c == L'z') return 0x59;
    if (layout == kGerman && c == L'y') return 0x5A;
    return static_cast<SHORT>(c - L'a' + 0x41);
  }
  // 0x100 is the Shift bit. This is why try_from(Unicode('B')) expects 0x142, the whole value, and
  // not 0x42.
  if (c >= L'A' && c <= L'Z') return static_cast<SHORT>(0x100 | (c - L'A' + 0x41));
  // Carriage return is the Return key. A line feed never reaches this function, since it maps to
  // Return without a layout lookup.
  if (c == L'\r') return 0x0D;
  // Every other character, such as '€', has no key here, which drives the backend to its text
  // fallback.
  return -1;
}
HWND WINAPI fake_get_foreground_window() {
  return reinterpret_cast<HWND>(0x1234);
}
DWORD WINAPI fake_get_window_thread_process_id(HWND, LPDWORD) {
  return 42;
}
// Only the thread id that the fake GetWindowThreadProcessId returns (42) has a layout. Every query
// is counted.
HKL WINAPI fake_get_keyboard_layout(DWORD thread) {
  ++fake->layout_queries;
  return thread == 42 ? fake->layout : nullptr;
}
DWORD WINAPI fake_get_last_error() {
  return fake->last_error;
}
// Only the high bit is set for a key in keys_down, matching the `& 0x8000` test of the real call.
SHORT WINAPI fake_get_async_key_state(int vk) {
  return fake->keys_down.count(vk) ? static_cast<SHORT>(0x8000) : 0;
}

// Initialised by position, so the fakes must follow the order of Api's members.
const Api kFakeApi{fake_send_input,
                   fake_map_virtual_key_ex,
                   fake_vk_key_scan_ex,
                   fake_get_foreground_window,
                   fake_get_window_thread_process_id,
                   fake_get_keyboard_layout,
                   fake_get_last_error,
                   fake_get_async_key_state};

// The three keyboard fields that the expected tables compare. built() checks type, time and extra
// info separately.
struct Record {
  WORD vk;
  WORD scan;
  DWORD flags;
  friend bool operator==(const Record&, const Record&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{vk 0x" << std::hex << r.vk << ", scan 0x" << r.scan << ", flags 0x" << r.flags
               << std::dec << "}";
  }
};

std::vector<Record> records(const std::vector<INPUT>& inputs) {
  std::vector<Record> out;
  for (const INPUT& in : inputs) out.push_back({in.ki.wVk, in.ki.wScan, in.ki.dwFlags});
  return out;
}

// Short names for the flags in the expected tables.
constexpr DWORD EXT = KEYEVENTF_EXTENDEDKEY, UP = KEYEVENTF_KEYUP, UNI = KEYEVENTF_UNICODE,
                SC = KEYEVENTF_SCANCODE;

class Win32Records : public ::testing::Test {
 protected:
  // In the table, Delete (0x2E) maps to 0xE053 and back, and F8 (0x77) maps to 0x10000, a result
  // wider than 16 bits that MappingFailures relies on.
  Win32Records() : swap_(kFakeApi) {
    fake = &system_;
    system_.mapping = {
        {{0x11, kMapVkToVscEx}, 0x1D},   {{0x56, kMapVkToVscEx}, 0x2F},
        {{0x2E, kMapVkToVscEx}, 0xE053}, {{0x41, kMapVkToVscEx}, 0x1E},
        {{0x59, kMapVkToVscEx}, 0x15},   {{0x5A, kMapVkToVscEx}, 0x2C},
        {{0x0D, kMapVkToVscEx}, 0x1C},   {{0x1D, kMapVscToVkEx}, 0x11},
        {{0xE053, kMapVscToVkEx}, 0x2E}, {{0x77, kMapVkToVscEx}, 0x1'0000},
    };
  }
  // Cleared so that a fake called after the fixture ends does not reach a destroyed FakeSystem.
  ~Win32Records() override { fake = nullptr; }

  // Builds one operation with extra info 100 and fails the test on an error. It checks that every
  // event is a keyboard event with time 0 and that extra info before projecting it.
  std::vector<Record> built(const Key& key, KeyDirection direction) {
    std::vector<INPUT> inputs;
    auto result = key_to_inputs(key, direction, 100, inputs);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    for (const INPUT& in : inputs) {
      EXPECT_EQ(in.type, INPUT_KEYBOARD);
      EXPECT_EQ(in.ki.time, 0u);
      EXPECT_EQ(in.ki.dwExtraInfo, 100u);
    }
    return records(inputs);
  }

  // Declared before swap_, so it is built before the fake table is installed and destroyed after
  // swap_.
  FakeSystem system_;
  ScopedApi swap_;
};

TEST_F(Win32Records, RecordsOfOneKeyOperation) {
  struct Case {
    const char* name;
    Key key;
    KeyDirection direction;
    std::vector<Record> expected;
  };
  // A character that needs Shift, or that is not in the layout, goes as UNICODE text with its
  // UTF-16 unit in the scan field. Even a bare press or release gives a down and an up, and
  // U+1F600 gives both for each half of its surrogate pair.
  const Case cases[] = {
      {"Control pressed", Key::Control, KeyDirection::Press, {{0x11, 0x1D, 0}}},
      {"Control released", Key::Control, KeyDirection::Release, {{0x11, 0x1D, UP}}},
      {"V clicked as Other",
       Key::Other(0x56),
       KeyDirection::Click,
       {{0x56, 0x2F, 0}, {0x56, 0x2F, UP}}},
      {"Delete clicked, extended",
       Key::Delete,
       KeyDirection::Click,
       {{0x2E, 0xE053, EXT}, {0x2E, 0xE053, EXT | UP}}},
      {"a character of the layout",
       Key::Unicode(U'a'),
       KeyDirection::Click,
       {{0x41, 0x1E, SC}, {0x41, 0x1E, SC | UP}}},
      {"a character that needs Shift as text",
       Key::Unicode(U'A'),
       KeyDirection::Press,
       {{0, 0x41, UNI}, {0, 0x41, UNI | UP}}},
      {"a line feed is the Return key",
       Key::Unicode(U'\n'),
       KeyDirection::Press,
       {{0x0D, 0x1C, SC}}},
      {"a character outside the layout as text",
       Key::Unicode(U'€'),
       KeyDirection::Press,
       {{0, 0x20AC, UNI}, {0, 0x20AC, UNI | UP}}},
      {"outside the Basic Multilingual Plane: a surrogate pair",
       Key::Unicode(U'😀'),
       KeyDirection::Release,
       {{0, 0xD83D, UNI}, {0, 0xD83D, UNI | UP}, {0, 0xDE00, UNI}, {0, 0xDE00, UNI | UP}}},
      {"no scan code: sent with zero", Key::Other(0xE8), KeyDirection::Press, {{0xE8, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(built(c.key, c.direction), c.expected);
  }
}

// Scans all 65536 codes, so a key added to or dropped from the extended set changes the count.
TEST_F(Win32Records, ExtendedKeysAreExactlyFifteen) {
  int count = 0;
  for (int vk = 0; vk <= 0xFFFF; ++vk) count += is_extended_key(static_cast<VirtualKey>(vk));
  EXPECT_EQ(count, 15);
  for (VirtualKey vk : {0x21, 0x28, 0x2C, 0x2D, 0x2E, 0x6F, 0x90, 0xA3, 0xA5})
    EXPECT_TRUE(is_extended_key(vk)) << vk;
  for (VirtualKey vk : {0x11, 0xA2, 0xA4, 0x29, 0x0D, 0x12E})
    EXPECT_FALSE(is_extended_key(vk)) << vk;
}

TEST_F(Win32Records, RawScanCodes) {
  // 0x1D and 0xE053 map back to a virtual key through kMapVscToVkEx. 0x0199 has no entry, so it
  // goes with virtual key 0 and only the scan code.
  const std::tuple<std::uint16_t, KeyDirection, std::vector<Record>> cases[] = {
      {0x1D, KeyDirection::Click, {{0x11, 0x1D, SC}, {0x11, 0x1D, SC | UP}}},
      {0xE053, KeyDirection::Press, {{0x2E, 0xE053, SC | EXT}}},
      {0x0199, KeyDirection::Release, {{0, 0x0199, SC | UP}}},
  };
  for (const auto& [scan, direction, expected] : cases) {
    std::vector<INPUT> inputs;
    ASSERT_TRUE(raw_to_inputs(scan, direction, 100, inputs));
    EXPECT_EQ(records(inputs), expected) << scan;
  }
}

TEST_F(Win32Records, TryFrom) {
  // Tab, line feed and carriage return map to fixed keys, and '\0' is refused. '€' has no key in
  // the fake layout, and U+1F600 does not fit in one UTF-16 unit, so it is refused with its own
  // message.
  const std::pair<Key, std::expected<VirtualKey, std::string_view>> cases[] = {
      {Key::Control, 0x11},
      {Key::Return, 0x0D},
      {Key::Tab, 0x09},
      {Key::None, 0xFF},
      {Key::F24, 0x87},
      {Key::Other(0x56), 0x56},
      {Key::Other(0xFFFF), 0xFFFF},
      {Key::Other(0x10000), std::unexpected("virtual keycodes on Windows have to fit into u16")},
      {Key::Unicode(U'\0'), std::unexpected("Invalid mapping")},
      {Key::Unicode(U'\t'), 0x09},
      {Key::Unicode(U'\n'), 0x0D},
      {Key::Unicode(U'\r'), 0x0D},
      {Key::Unicode(U'B'), 0x142},
      {Key::Unicode(U'😀'), std::unexpected("Character can't be mapped to only one virtual key")},
      {Key::Unicode(U'€'), std::unexpected("Character can't be mapped to virtual key")},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(try_from(key), expected) << debug_text(key);
}

TEST_F(Win32Records, LayoutConsultedOnlyForCharacters) {
  // A layout is looked up only for characters past the fixed cases. U+1F600 asks for the layout
  // but is refused before VkKeyScanEx, since it needs two UTF-16 units.
  const std::tuple<Key, int, int> cases[] = {
      // key, layout queries, VkKeyScanExW calls
      {Key::Unicode(U'\0'), 0, 0}, {Key::Unicode(U'\t'), 0, 0}, {Key::Unicode(U'\n'), 0, 0},
      {Key::Unicode(U'\r'), 1, 1}, {Key::Unicode(U'😀'), 1, 0},  {Key::Control, 0, 0},
  };
  for (const auto& [key, queries, scans] : cases) {
    // Reset so that each case counts only its own calls.
    system_.layout_queries = system_.scans = 0;
    (void)try_from(key);
    EXPECT_EQ(system_.layout_queries, queries) << debug_text(key);
    EXPECT_EQ(system_.scans, scans) << debug_text(key);
  }
}

// The same character gives a different key once the layout changes, so no earlier answer is kept.
TEST_F(Win32Records, LayoutAskedAnewAtEveryMapping) {
  EXPECT_EQ(try_from(Key::Unicode(U'z')), VirtualKey{0x5A});
  system_.layout = kGerman;
  EXPECT_EQ(try_from(Key::Unicode(U'z')), VirtualKey{0x59});
}

TEST_F(Win32Records, MappingFailures) {
  std::vector<INPUT> inputs;
  // The table maps F8 to 0x10000, which does not fit in 16 bits.
  auto wide = key_to_inputs(Key::F8, KeyDirection::Press, 100, inputs);  // 0x77: result > u16
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(),
            "you tried to simulate invalid input: (result did not fit into u16)");
  auto big = key_to_inputs(Key::Other(0x10000), KeyDirection::Press, 100, inputs);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(),
            "error when mapping keycode to keysym: (This should never happen. There is a bug in "
            "the implementation)");
  // After both failures, nothing has been added to the list.
  EXPECT_TRUE(inputs.empty());
}

TEST_F(Win32Records, ZeroScanCodeWarns) {
  std::vector<std::string> warnings;
  // Captures only warnings from the backend's target. Afterwards the level goes back to Off and
  // the logger is cleared, so later tests log nothing.
  log::set_logger([&](const log::Record& r) {
    if (r.level == log::Level::Warn && r.target == kTarget) warnings.emplace_back(r.text);
  });
  log::set_max_level(log::Level::Trace);
  std::vector<INPUT> inputs;
  EXPECT_TRUE(key_to_inputs(Key::Other(0xE8), KeyDirection::Press, 100, inputs));
  EXPECT_TRUE(key_to_inputs(Key::Unicode(U'€'), KeyDirection::Press, 100, inputs));
  log::set_max_level(log::Level::Off);
  log::set_logger({});
  // 232 is the 0xE8 of the first call. The two sentences after it come from '€' taking the text
  // path.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "The result for the input 232 is zero. This usually means there was no "
                          "mapping",
                          "Unable to enter the key as a virtual key.",
                          "Falling back to entering it as text.",
                      }));
}

TEST_F(Win32Records, KeyboardSubmitsOneCallPerOperation) {
  {
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
    ASSERT_TRUE(keyboard->key(Key::Other(0x56), KeyDirection::Click));
    ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Release));
    // A text fallback enters the character at the press and again at the release.
    ASSERT_TRUE(keyboard->key(Key::Unicode(U'€'), KeyDirection::Press));
    ASSERT_TRUE(keyboard->key(Key::Unicode(U'€'), KeyDirection::Release));
    EXPECT_TRUE(keyboard->held_keys().empty());
  }
  ASSERT_EQ(system_.sent.size(), 5u) << "the drop sent nothing more";
  EXPECT_EQ(records(system_.sent[0]), (std::vector<Record>{{0x11, 0x1D, 0}}));
  EXPECT_EQ(records(system_.sent[1]), (std::vector<Record>{{0x56, 0x2F, 0}, {0x56, 0x2F, UP}}));
  EXPECT_EQ(records(system_.sent[2]), (std::vector<Record>{{0x11, 0x1D, UP}}));
  // The text fallback sends the same down-and-up pair at the press and at the release.
  EXPECT_EQ(records(system_.sent[3]), records(system_.sent[4]));
  EXPECT_EQ(system_.record_size, 40);
  EXPECT_EQ(system_.sent[0][0].ki.dwExtraInfo, 100u);
}

TEST_F(Win32Records, ExtraInfoFromTheSettings) {
  // Here extra info is 0xABCD rather than the value of the defaults that the other tests see as
  // 100.
  auto keyboard = Clavonel::create({.extra_info = 0xABCD, .release_held_on_drop = true});
  ASSERT_TRUE(keyboard);
  ASSERT_TRUE(keyboard->key(Key::A, KeyDirection::Click));
  EXPECT_EQ(system_.sent[0][0].ki.dwExtraInfo, 0xABCDu);
  EXPECT_EQ(system_.sent[0][1].ki.dwExtraInfo, 0xABCDu);
}

TEST_F(Win32Records, ShortSendInputIsTheUipiFailure) {
  system_.short_by = 1;
  // A short count is the failure whatever GetLastError says, including ERROR_SUCCESS.
  for (DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SUCCESS}}) {
    system_.last_error = error;
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard);
    const InputResult result = keyboard->key(Key::Control, KeyDirection::Press);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, KeyInputError::Kind::Simulation);
    EXPECT_EQ(result.error().message(),
              "simulating input failed: (not all input events were sent. they may have been "
              "blocked by UIPI)");
    // A press that failed to send is not counted as held.
    EXPECT_TRUE(keyboard->held_keys().empty());
  }
}

TEST_F(Win32Records, EmptyListSendsNothing) {
  std::vector<INPUT> none;
  // An empty list succeeds without calling SendInput at all.
  EXPECT_TRUE(send_inputs(none));
  EXPECT_TRUE(system_.sent.empty());
}

// The user's modifiers, as GetAsyncKeyState reports them, go up by virtual key (right Control
// and right Alt, AltGr's half, as extended keys) before anything of ours; nothing presses them
// again.
TEST_F(Win32Records, ModifiersHeldElsewhereGoUpByVirtualKey) {
  // These codes are left Shift, right Control and right Alt. The right-hand pair maps to
  // E0-prefixed scan codes, hence EXT in their records.
  system_.mapping[{0xA0, kMapVkToVscEx}] = 0x2A;
  system_.mapping[{0xA3, kMapVkToVscEx}] = 0xE01D;
  system_.mapping[{0xA5, kMapVkToVscEx}] = 0xE038;
  system_.keys_down = {0xA0, 0xA3, 0xA5, 0x41};  // Shift, AltGr, and a letter key
  {
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard);
    // 0x41 is down too, but only modifiers are listed, in ascending order.
    EXPECT_EQ(keyboard->modifiers_down(), (std::vector<std::uint16_t>{0xA0, 0xA3, 0xA5}));
    ASSERT_TRUE(keyboard->release_modifiers());
    EXPECT_TRUE(keyboard->held_keys().empty());
  }
  // One call per modifier, and the drop adds none because these keys were not held through this
  // keyboard.
  ASSERT_EQ(system_.sent.size(), 3u) << "the drop sent nothing";
  EXPECT_EQ(records(system_.sent[0]), (std::vector<Record>{{0xA0, 0x2A, UP}}));
  EXPECT_EQ(records(system_.sent[1]), (std::vector<Record>{{0xA3, 0xE01D, EXT | UP}}));
  EXPECT_EQ(records(system_.sent[2]), (std::vector<Record>{{0xA5, 0xE038, EXT | UP}}));
  // The fake SendInput took the released modifiers out. The letter key stays down because nothing
  // released it.
  EXPECT_EQ(system_.keys_down, (std::set<int>{0x41}));
}

TEST(Win32System, TextsOfVirtualKeys) {
  EXPECT_EQ(virtual_key_text(0x11), "VIRTUAL_KEY(17)");
  // The 40 that record_size is checked against.
  EXPECT_EQ(sizeof(INPUT), 40u);
}

// A real window of this process in the foreground, recording its keyboard messages.
struct KeyMessage {
  UINT message;
  WPARAM vk;
  friend bool operator==(const KeyMessage&, const KeyMessage&) = default;
};
// The window procedure has no context, so it writes through this global. It is null between cases,
// so only messages sent during a case are kept.
std::vector<KeyMessage>* g_messages = nullptr;

// Only the four key message kinds are kept, whether or not Alt makes them system messages. Every
// message still goes on to DefWindowProcW.
LRESULT CALLBACK record_keys(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (g_messages && (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
                     message == WM_SYSKEYUP))
    g_messages->push_back({message, w});
  return DefWindowProcW(window, message, w, l);
}

// A Ctrl+V through SendInput into a real window of this process: alone, and while the user's
// hand still holds Alt and Shift (sent down here as a keyboard would), which the stroke lets go
// first, so that V comes as a plain key with Control and not as Alt's system key.
TEST(Win32System, RealCtrlVThroughSendInput) {
  // No fixture here, so the real SendInput must be the one in use.
  ASSERT_EQ(api().send_input, system_api().send_input);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = record_keys;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"clavonel-test-window";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"keys", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);
  // The window must be in the foreground and focused for SendInput's events to reach it.
  SetForegroundWindow(window);
  SetFocus(window);
  // Drains this thread's queue and dispatches each message to record_keys.
  auto pump = [] {
    for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  };
  const std::vector<KeyMessage> stroke = {
      {WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'V'}, {WM_KEYUP, 'V'}, {WM_KEYUP, VK_CONTROL}};
  const std::pair<const char*, std::vector<WORD>> cases[] = {
      {"nothing held", {}},
      {"Alt and Shift held", {VK_LMENU, VK_LSHIFT}},
  };
  for (const auto& [name, held] : cases) {
    SCOPED_TRACE(name);
    // Drops messages left over from the window's creation or the last case before recording
    // starts.
    pump();
    std::vector<KeyMessage> messages;
    g_messages = &messages;
    for (WORD vk : held) {
      INPUT down{};
      down.type = INPUT_KEYBOARD;
      down.ki.wVk = vk;
      ASSERT_EQ(SendInput(1, &down, sizeof(INPUT)), 1u);
      // The hold must register before the stroke, or release_modifiers would find nothing to let
      // go.
      ASSERT_TRUE(GetAsyncKeyState(vk) & 0x8000);
    }
    {
      auto keyboard = Clavonel::create(KeyboardSettings::defaults());
      ASSERT_TRUE(keyboard);
      EXPECT_TRUE(keyboard->release_modifiers());
      EXPECT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
      EXPECT_TRUE(keyboard->key(Key::Other(0x56), KeyDirection::Click));
      EXPECT_TRUE(keyboard->key(Key::Control, KeyDirection::Release));
      EXPECT_TRUE(keyboard->held_keys().empty());
    }
    // Each held key gives its own down and up message, plus the four of the stroke. With Alt and
    // Shift held that is 2×2+4 = 8.
    const std::size_t expected = 2 * held.size() + stroke.size();
    // Waits up to about a second (100 × 10 ms) for the messages to arrive.
    for (int i = 0; i < 100 && messages.size() < expected; ++i) {
      pump();
      Sleep(10);
    }
    g_messages = nullptr;
    ASSERT_EQ(messages.size(), expected);
    // The stroke comes last, after the held keys were let go, and V arrives as a plain WM_KEYDOWN,
    // not a system key.
    EXPECT_EQ(std::vector<KeyMessage>(messages.end() - 4, messages.end()), stroke);
    // The release left no held modifier down.
    for (WORD vk : held) EXPECT_FALSE(GetAsyncKeyState(vk) & 0x8000) << vk;
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace clavonel::win32
