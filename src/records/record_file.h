#pragma once

// The data folder and the rules shared by every record file (settings.json, history.json,
// dictionary.json, usage.json):
// - a load never fails and never writes: no data folder, a missing or unreadable file, text that
//   is not UTF-8 or that the strict reader rejects all give the record's default (T{});
// - a save writes the record's pretty JSON to a temporary file in the data folder, flushes it to
//   disk and renames it over the record, so a reader (or a crash) sees the old record or the new
//   one, never a part of one; a failed save leaves the previous record as it was, and so does a
//   save into a record that may not be written (read-only), which fails as a write into it would;
// - a record that is a symbolic link is saved where the link leads (the temporary file beside
//   that file), and the link stays; a link that leads to a device or a FIFO is not saved through;
// - where the folder refuses the temporary file but the record may be written (a read-only
//   folder of writable files), the save writes the record in place;
// - one lock per record file serialises saves and load-change-save sequences (update_record /
//   with_record_lock), within the process and across processes (a lock file beside the record,
//   ".usage.json.lock"), so changes made at once by two threads or two processes are all kept;
// - a save removes the temporary files of the record that saves which died left behind.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.h"
#include "json/result.h"

namespace tellowisp {

// The roaming application-data folder joined with "tellowisp"; none when the system gives no
// such folder. Asked afresh at every call.
std::optional<std::filesystem::path> data_folder();

// The path of a record file directly inside the data folder ("settings.json").
std::optional<std::filesystem::path> record_path(std::string_view file_name);

// The whole text of a record file; none when there is no data folder, the file is missing or
// cannot be read, or its content is not valid UTF-8.
std::optional<std::string> read_record_file(std::string_view file_name);

// Saves the text as the record file: "no config dir" without a data folder; otherwise the
// folder is created (with its ancestors), the text goes to a temporary file beside the record,
// is flushed, and replaces the record in one step. Failures read "{message} (os error {code})".
// Takes the file's lock; fails, writing nothing, when another process keeps it (RecordLock).
Result<void> write_record_file(std::string_view file_name, std::string_view text);

// Whether a file name is one of the temporary files of the file named `file_name`
// (".history.json.1234.tmp", or any other text between that name and ".tmp").
bool is_temporary_of(const std::filesystem::path& name, const std::filesystem::path& file_name);

// How long a change of a record waits for another process that holds the record's lock.
inline constexpr std::chrono::milliseconds record_lock_patience{3000};

// Holds one record file's lock while it lives: the in-process lock, and around the outermost
// hold the lock file beside the record, so that other processes wait as well. Re-entrant, so a
// save inside a held lock is fine. Without a data folder (or where the lock file cannot be
// made) only the in-process lock is held. Another process that keeps the lock file's lock for
// longer than record_lock_patience makes the hold "busy": every save under it then fails.
class RecordLock {
 public:
  explicit RecordLock(std::string_view file_name);
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  ~RecordLock();

  // Whether other processes are kept out too.
  bool across_processes() const;
  // Fails, with a text that names the record, when another process kept the lock.
  Result<void> held() const;

 private:
  struct State;
  static State& state_of(std::string_view file_name);
  State& state_;
};

// The record in the file, or T{} (see above).
template <class T>
T load_record(std::string_view file_name) {
  auto text = read_record_file(file_name);
  if (!text) return T{};
  auto record = json::from_text<T>(*text);
  return record ? std::move(*record) : T{};
}

// Writes the record as pretty JSON (two-space indentation, no final line feed).
template <class T>
Result<void> save_record(std::string_view file_name, const T& record) {
  return write_record_file(file_name, json::to_pretty(record));
}

// Runs fn() while holding the file's lock and gives its result.
template <class Fn>
decltype(auto) with_record_lock(std::string_view file_name, Fn&& fn) {
  RecordLock lock(file_name);
  return std::forward<Fn>(fn)();
}

template <class T>
struct Updated {
  T record;            // the record as changed, whether or not it could be saved
  Result<void> saved;  // the save's result
};

// Load, change, save under the file's lock: change(T&) edits the loaded record (or T{}). When
// another process keeps the lock, the change is made on the record as read and not saved.
template <class T, class Change>
Updated<T> update_record(std::string_view file_name, Change&& change) {
  return with_record_lock(file_name, [&] {
    T record = load_record<T>(file_name);
    std::forward<Change>(change)(record);
    auto saved = save_record(file_name, record);
    return Updated<T>{std::move(record), std::move(saved)};
  });
}

}  // namespace tellowisp
