/*
 * Checks how the settings record is read from and written to settings.json in a temporary data
 * folder. load_settings is all or nothing: text that reads as one Settings value gives that
 * record, and any other text gives default_settings() while the file is left exactly as it was.
 * read_settings and json::from_text are checked for the reader's exact messages. save_settings is
 * checked for the byte-exact pretty file it writes and for dropping content it does not know.
 * settings_json is checked for its one-line form, and settings_path for following the environment
 * on each call.
 */
#include "records/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "data_folder.h"
#include "json/reader.h"

namespace tellowisp {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDataFolder;

// The exact bytes save_settings writes for default_settings(): two-space indent, the nine keys in
// this fixed order, mic_device_id written as null when unset, and no newline after the closing
// brace.
const std::string kDefaultPretty =
    "{\n"
    "  \"shortcut\": \"Ctrl+Alt+Space\",\n"
    "  \"mode\": \"transcribe\",\n"
    "  \"language\": \"fr\",\n"
    "  \"mic_device_id\": null,\n"
    "  \"autostart\": true,\n"
    "  \"wave_style\": \"bars\",\n"
    "  \"shortcut_mode\": \"toggle\",\n"
    "  \"share_usage\": false,\n"
    "  \"usage_prompted\": false\n"
    "}";

// The smallest object load_settings accepts: the four keys a record cannot do without. Dropping
// any one of them sends the whole load back to the default, as MissingAutostart shows.
const std::string kFour =
    R"({"shortcut":"Alt+X","mode":"translate","language":"de","autostart":false})";

// A default-constructed Settings carrying kFour's four values. The other five fields keep their
// member defaults, which is what loading a file that omits them must give.
Settings four() {
  Settings s;
  s.shortcut = "Alt+X";
  s.mode = DictationMode::translate;
  s.language = "de";
  s.autostart = false;
  return s;
}

// Starts from four() and applies one lambda's edits, so each case names only the fields that
// differ from kFour. The `auto` parameter makes this a function template, one instance per lambda
// type.
Settings with(auto change) {
  Settings s = four();
  change(s);
  return s;
}

// content set to nullopt means no file is written at all, while an empty string writes an empty
// settings.json; both must load the default.
struct FileCase {
  std::string name;
  std::optional<std::string> content;  // none: no file
  Settings expected;
};

class LoadSettings : public testing::TestWithParam<FileCase> {};

// Each case runs in a fresh temp folder. After loading, the file is compared byte for byte with
// what was written, or must still be absent, so a rejected file is never replaced by the default.
TEST_P(LoadSettings, ReadsTheRecordOrTheWholeDefault) {
  TempDataFolder data;
  const auto& c = GetParam();
  if (c.content) data.write("settings.json", *c.content);
  EXPECT_EQ(load_settings(), c.expected);
  // A load writes nothing.
  EXPECT_EQ(data.read("settings.json"), c.content);
}

// Must stay above INSTANTIATE_TEST_SUITE_P, which reads it during static initialization; within
// one file that runs in order of definition.
const Settings kDefault = default_settings();

// The whole text must be one valid value. ASCII white space around it is allowed, but any of these
// sends the entire record back to the default, not just the one field: a byte order mark, a second
// value, bytes that are not UTF-8, a repeated key, a key in other case, a wrong type or an enum in
// other case. Unknown keys are skipped and a null mic_device_id stays unset. The last lambda names
// each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettings,
    testing::Values(
        FileCase{"NoFile", std::nullopt, kDefault},
        FileCase{"Empty", "", kDefault},
        FileCase{"OnlyWhitespace", " \r\n\t ", kDefault},
        FileCase{"FourRequiredKeys", kFour, four()},
        FileCase{"SurroundingWhitespace", "\n\t " + kFour + " \r\n", four()},
        FileCase{"ByteOrderMark", "\xEF\xBB\xBF" + kFour, kDefault},
        FileCase{"SecondValue", kFour + " {}", kDefault},
        FileCase{"NotUtf8", R"({"shortcut":"\xFF","mode":"translate","language":"de","autostart":false})",
                 kDefault},
        FileCase{"MissingAutostart", R"({"shortcut":"Alt+X","mode":"translate","language":"de"})",
                 kDefault},
        FileCase{"ModeWithCapital",
                 R"({"shortcut":"Alt+X","mode":"Translate","language":"de","autostart":false})",
                 kDefault},
        FileCase{"ModeAsNumber",
                 R"({"shortcut":"Alt+X","mode":1,"language":"de","autostart":false})", kDefault},
        FileCase{"WaveStyleAsMap",
                 R"({"shortcut":"Alt+X","mode":"translate","language":"de","autostart":false,)"
                 R"("wave_style":{"dots":null}})",
                 with([](Settings& s) { s.wave_style = WaveStyle::dots; })},
        FileCase{"WaveStyleAsNumber",
                 R"({"shortcut":"Alt+X","mode":"translate","language":"de","autostart":false,)"
                 R"("wave_style":1})",
                 kDefault},
        FileCase{"EveryKey",
                 R"({"usage_prompted":true,"share_usage":true,"shortcut_mode":"hold",)"
                 R"("wave_style":"filled","autostart":false,"mic_device_id":"mic-2",)"
                 R"("language":"de","mode":"translate","shortcut":"Alt+X"})",
                 with([](Settings& s) {
                   // The keys here come in reverse order and still land in their fields: objects
                   // are read by key name, not by position.
                   s.usage_prompted = s.share_usage = true;
                   s.shortcut_mode = ShortcutMode::hold;
                   s.wave_style = WaveStyle::filled;
                   s.mic_device_id = "mic-2";
                 })},
        FileCase{"MicNull",
                 R"({"shortcut":"Alt+X","mode":"translate","language":"de","autostart":false,)"
                 R"("mic_device_id":null})",
                 four()},
        FileCase{"MicNumber",
                 R"({"shortcut":"Alt+X","mode":"translate","language":"de","autostart":false,)"
                 R"("mic_device_id":5})",
                 kDefault},
        FileCase{"AutostartAsText",
                 R"({"shortcut":"Alt+X","mode":"translate","language":"de","autostart":"no"})",
                 kDefault},
        FileCase{"UnknownKey",
                 R"({"theme":{"dark":[true]},"shortcut":"Alt+X","mode":"translate",)"
                 R"("language":"de","autostart":false})",
                 four()},
        FileCase{"LanguageTwice",
                 R"({"shortcut":"Alt+X","mode":"translate","language":"de","language":"fr",)"
                 R"("autostart":false})",
                 kDefault},
        FileCase{"KeyInOtherCase",
                 R"({"Shortcut":"Alt+X","mode":"translate","language":"de","autostart":false})",
                 kDefault},
        FileCase{"FiveElementArray", R"(["Alt+X","translate","de",null,false])", four()},
        FileCase{"NineElementArray",
                 R"(["Alt+X","translate","de","m",false,"curve","hold",true,true])",
                 with([](Settings& s) {
                   // Array elements fill fields by position in the pretty file's key order, so "m"
                   // is mic_device_id, "curve" is wave_style, "hold" is shortcut_mode and the two
                   // trues are share_usage and usage_prompted. Four or ten elements are refused.
                   s.mic_device_id = "m";
                   s.wave_style = WaveStyle::curve;
                   s.shortcut_mode = ShortcutMode::hold;
                   s.share_usage = s.usage_prompted = true;
                 })},
        FileCase{"FourElementArray", R"(["Alt+X","translate","de",null])", kDefault},
        FileCase{"TenElementArray",
                 R"(["Alt+X","translate","de",null,false,"bars","toggle",false,false,1])",
                 kDefault},
        FileCase{"NotARecord", R"("Alt+X")", kDefault}),
    [](const auto& info) { return info.param.name; });

TEST(LoadSettings, FileMessagesNameTheRecord) {
  EXPECT_EQ(json::from_text<Settings>(R"(["Alt+X","translate","de"])").error(),
            "invalid length 3, expected struct Settings with 9 elements at line 1 column 26");
  EXPECT_EQ(json::from_text<Settings>(R"({"shortcut":"a","language":"de","autostart":true})")
                .error(),
            "missing field `mode` at line 1 column 49");
  EXPECT_EQ(json::from_text<Settings>(kFour + "\n[]").error(),
            "trailing characters at line 2 column 1");
}

struct ArgumentCase {
  std::string json;
  std::string message;  // empty: reads
};

class ReadSettingsArgument : public testing::TestWithParam<ArgumentCase> {};

// Parsing first means any error can only come from read_settings, and its message carries no
// position. A case that expects an error but reads fine shows "(read)" in the failure.
TEST_P(ReadSettingsArgument, GivesTheReadersMessage) {
  const auto& c = GetParam();
  auto value = json::parse(c.json);
  ASSERT_TRUE(value) << value.error();
  auto s = read_settings(*value);
  if (c.message.empty())
    EXPECT_TRUE(s.has_value()) << s.error();
  else
    EXPECT_EQ(s.has_value() ? std::string("(read)") : s.error(), c.message);
}

// An enum field takes the bare variant name or a one-key map such as {"translate":null}. An empty
// map, a number or null is refused with "expected string or map". Variant names are
// case-sensitive. A short array is told the full count of 9, and an over-long one is told "fewer
// elements".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettingsArgument,
    testing::Values(
        ArgumentCase{kFour, ""},
        ArgumentCase{R"(["Alt+X","translate","de",null,false])", ""},
        ArgumentCase{R"({"mode":"translate","autostart":false})", "missing field `shortcut`"},
        ArgumentCase{R"({"shortcut":"a","language":"de","autostart":true})", "missing field `mode`"},
        ArgumentCase{R"({"shortcut":"a","mode":"Translate","language":"de","autostart":true})",
                     "unknown variant `Translate`, expected `transcribe` or `translate`"},
        ArgumentCase{R"({"shortcut":"a","mode":"translate","language":"de","autostart":true,)"
                     R"("shortcut_mode":"Hold"})",
                     "unknown variant `Hold`, expected `toggle` or `hold`"},
        ArgumentCase{R"({"shortcut":"a","mode":"translate","language":"de","autostart":true,)"
                     R"("wave_style":"wave"})",
                     "unknown variant `wave`, expected one of `bars`, `dots`, `curve`, `filled`"},
        ArgumentCase{R"({"shortcut":"a","mode":{"translate":null},"language":"de","autostart":true})",
                     ""},
        ArgumentCase{R"({"shortcut":"a","mode":{},"language":"de","autostart":true})",
                     "invalid value: map, expected map with a single key"},
        ArgumentCase{R"({"shortcut":"a","mode":1,"language":"de","autostart":true})",
                     "invalid type: integer `1`, expected string or map"},
        ArgumentCase{R"({"shortcut":"a","mode":null,"language":"de","autostart":true})",
                     "invalid type: null, expected string or map"},
        ArgumentCase{R"({"shortcut":"a","mode":"translate","language":"de","autostart":"yes"})",
                     "invalid type: string \"yes\", expected a boolean"},
        ArgumentCase{R"({"shortcut":3,"mode":"translate","language":"de","autostart":true})",
                     "invalid type: integer `3`, expected a string"},
        ArgumentCase{R"(["Alt+X","translate","de"])",
                     "invalid length 3, expected struct Settings with 9 elements"},
        ArgumentCase{R"(["Alt+X","translate","de",null,false,"bars","toggle",false,false,1])",
                     "invalid length 10, expected fewer elements in array"},
        ArgumentCase{R"("Alt+X")", "invalid type: string \"Alt+X\", expected struct Settings"},
        ArgumentCase{"null", "invalid type: null, expected struct Settings"}));

TEST(SaveSettings, WritesThePrettyRecordByteForByte) {
  TempDataFolder data;
  ASSERT_FALSE(std::filesystem::exists(data.folder()));
  ASSERT_TRUE(save_settings(default_settings()));
  EXPECT_EQ(data.read("settings.json"), kDefaultPretty);

  Settings s;
  s.shortcut = "Ctrl+\xC3\xA9/\x1B";
  s.mic_device_id = "usb\"mic\"";
  ASSERT_TRUE(save_settings(s));  // the folder is there now
  EXPECT_EQ(data.read("settings.json"),
            "{\n"
            "  \"shortcut\": \"Ctrl+\xC3\xA9/\\u001b\",\n"
            "  \"mode\": \"transcribe\",\n"
            "  \"language\": \"fr\",\n"
            "  \"mic_device_id\": \"usb\\\"mic\\\"\",\n"
            "  \"autostart\": true,\n"
            "  \"wave_style\": \"bars\",\n"
            "  \"shortcut_mode\": \"toggle\",\n"
            "  \"share_usage\": false,\n"
            "  \"usage_prompted\": false\n"
            "}");
  EXPECT_EQ(load_settings(), s);
}

// The unknown key and the 5000-space tail are both gone after the save, so the file is written
// whole from the record, not patched. back() being '}' shows nothing of the longer old file is
// left after it.
TEST(SaveSettings, ReplacesTheWholeFile) {
  TempDataFolder data;
  data.write("settings.json", R"({"theme":"dark","shortcut":"Alt+X","mode":"translate",)"
                              R"("language":"de","autostart":false})" +
                                  std::string(5000, ' '));
  Settings s = load_settings();
  EXPECT_EQ(s, four());
  ASSERT_TRUE(save_settings(s));
  auto text = data.read("settings.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("theme"), std::string::npos);
  EXPECT_EQ(text->back(), '}');
  EXPECT_EQ(load_settings(), four());
  // Nothing but the record is left in the folder.
  EXPECT_EQ(data.files_but_locks(), 1u);
}

// settings_json uses the same keys and order as the saved file, on one line with no spaces.
// Parsing it and passing it through read_settings restores the record, a set mic_device_id
// included.
TEST(SaveSettings, CompactFormForRepliesAndEvents) {
  EXPECT_EQ(settings_json(default_settings()),
            R"({"shortcut":"Ctrl+Alt+Space","mode":"transcribe","language":"fr",)"
            R"("mic_device_id":null,"autostart":true,"wave_style":"bars","shortcut_mode":"toggle",)"
            R"("share_usage":false,"usage_prompted":false})");
  Settings s = four();
  s.mic_device_id = "m";
  auto back = read_settings(*json::parse(settings_json(s)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

// settings_path is worked out again on every call. Inside TempDataFolder it is that folder. With
// XDG_CONFIG_HOME empty it falls back to $HOME/.config followed by the app folder. With both
// variables unset there is no path: load gives the default and save fails with "no config dir".
TEST(SettingsPath, FollowsTheRoamingFolderAtEveryCall) {
  TempDataFolder data;
  EXPECT_EQ(settings_path(), data.folder() / "settings.json");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(settings_path(), std::filesystem::path("/home/someone/.config/tellowisp/settings.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(settings_path(), std::nullopt);
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_EQ(save_settings(default_settings()).error(), "no config dir");
  }
}

}  // namespace
}  // namespace tellowisp
