#include "records/record_file.h"

#include <map>
#include <mutex>

#include "platform/known_folder.h"
#include "platform/record_storage.h"

namespace tellowisp {

namespace {

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF)
      n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 4;
    else
      return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
      return false;
    i += n;
  }
  return true;
}

// Temporary files are named after the file they replace and the process:
// ".settings.json.1234.tmp".
std::filesystem::path temp_name(const std::filesystem::path& file_name) {
  std::filesystem::path name(".");
  name += file_name;
  name += "." + std::to_string(platform::current_process_id()) + ".tmp";
  return name;
}

std::string lock_name(std::string_view file_name) {
  return "." + std::string(file_name) + ".lock";
}

// Called with the record's lock held across processes: no other save of the record is under
// way, so every temporary file of the record still in the folder was left by a save that died
// (a killed process, a power cut). The rule reads no number out of the names, so no name can
// make it fail; files it cannot remove stay, and the save has succeeded anyway.
void remove_left_temporaries(const std::filesystem::path& folder,
                             const std::filesystem::path& file_name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_temporary_of(it->path().filename(), file_name)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace

struct RecordLock::State {
  std::recursive_mutex mutex;
  std::string name;  // the record file's, set once
  // Touched only by the thread that holds `mutex`.
  int depth = 0;
  std::optional<platform::FileLock> across_processes;
  bool busy = false;  // another process kept the lock file's lock
};

RecordLock::State& RecordLock::state_of(std::string_view file_name) {
  static std::mutex guard;
  static std::map<std::string, State, std::less<>> states;
  std::lock_guard lock(guard);
  auto it = states.find(file_name);
  if (it == states.end()) {
    it = states.try_emplace(std::string(file_name)).first;
    it->second.name = it->first;
  }
  return it->second;
}

RecordLock::RecordLock(std::string_view file_name) : state_(state_of(file_name)) {
  state_.mutex.lock();
  if (state_.depth++ > 0) return;
  // The lock file needs the data folder; the save that follows would create it anyway.
  auto folder = data_folder();
  if (!folder || !platform::create_folders(*folder)) return;
  auto taken = platform::lock_file(*folder / lock_name(file_name), record_lock_patience);
  if (!taken) return;
  state_.busy = !taken->has_value();
  state_.across_processes = std::move(*taken);
}

RecordLock::~RecordLock() {
  if (--state_.depth == 0) {
    state_.across_processes.reset();
    state_.busy = false;
  }
  state_.mutex.unlock();
}

bool RecordLock::across_processes() const {
  return state_.across_processes.has_value();
}

Result<void> RecordLock::held() const {
  if (!state_.busy) return {};
  return fail("Le fichier " + state_.name +
              " est verrouillé par un autre programme ; rien n'a été enregistré.");
}

bool is_temporary_of(const std::filesystem::path& name, const std::filesystem::path& file_name) {
  // Compared in the system's own form of names, which no name can fail to convert to.
  using Native = std::filesystem::path::string_type;
  const Native dot = std::filesystem::path(".").native();
  const Native prefix = dot + file_name.native() + dot;
  const Native suffix = std::filesystem::path(".tmp").native();
  const Native& text = name.native();
  return text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) &&
         text.ends_with(suffix);
}

std::optional<std::filesystem::path> data_folder() {
  auto base = platform::roaming_app_data();
  if (!base) return std::nullopt;
  return *base / "tellowisp";
}

std::optional<std::filesystem::path> record_path(std::string_view file_name) {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  return *folder / file_name;
}

std::optional<std::string> read_record_file(std::string_view file_name) {
  auto path = record_path(file_name);
  if (!path) return std::nullopt;
  auto text = platform::read_whole_file(*path);
  if (!text || !is_utf8(*text)) return std::nullopt;
  return text;
}

Result<void> write_record_file(std::string_view file_name, std::string_view text) {
  RecordLock lock(file_name);
  if (auto held = lock.held(); !held) return held;
  auto folder = data_folder();
  if (!folder) return fail("no config dir");
  if (auto made = platform::create_folders(*folder); !made) return made;
  // A record kept elsewhere through a link (a dotfiles folder) is replaced where it lies, with
  // its temporary file beside it so that the rename stays one step, and the link stays.
  auto end = platform::follow_links(*folder / file_name);
  if (!end) return fail(end.error());
  // Neither written into nor replaced: a device or a FIFO a link leads to is not ours.
  if (end->through_link && end->special)
    return fail("Le fichier " + std::string(file_name) +
                " mène à un fichier spécial ; rien n'a été enregistré.");
  const std::filesystem::path target_folder = end->path.parent_path();
  const std::filesystem::path target_name = end->path.filename();
  auto replaced = platform::replace_file(end->path, target_folder / temp_name(target_name), text);
  if (replaced && lock.across_processes()) remove_left_temporaries(target_folder, target_name);
  return replaced;
}

}  // namespace tellowisp
