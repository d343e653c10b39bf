// The app configuration record and the rules that lay "index.json" over its defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/archive_source.hpp"
#include "platform/result.hpp"

struct IndexInfo {
  std::string Title = "Velmora";
  std::int64_t Width = 800;
  std::int64_t Height = 600;
  std::int64_t Port = 8888;
  std::string AppId;
  // The application's own version, as its author writes it ("2.1", "2024.3 beta"); empty when
  // the settings name none.
  std::string Version;
  // The application's icon for a program packed for Windows: a .ico file's path in its folder;
  // empty for the folder's icon.ico, when it has one.
  std::string Icon;
  bool Resize = false;
  // A desktop program's memory, each off unless the settings turn it on: the window's place, size
  // and state kept from one start to the next; a second start of the application brings the
  // running window forward instead of opening another; the page's storage (localStorage,
  // IndexedDB, cookies) kept in a browser profile of the application's own.
  bool RememberWindow = false;
  bool SingleInstance = false;
  bool KeepBrowserData = false;
  // What the page may use, each entry a name or a path with "*" and "?" as wildcards: the programs
  // it may start, and the environment variables it may see and set. Absent, everything.
  std::optional<std::vector<std::string>> Programs;
  std::optional<std::vector<std::string>> Environment;
  // The files the page's file functions may reach besides those the user chose: paths with "*",
  // "?" and "**" as wildcards and "~" for the home. Absent, only what the user chose.
  std::optional<std::vector<std::string>> Files;

  // Two launchers cannot share one browser profile, so keeping the page's storage means one
  // instance.
  bool OneInstance() const { return SingleInstance || KeepBrowserData; }
};

// The settled record, published once at start-up before any other task starts; null before.
extern const IndexInfo* GlobalInfo;

// What reading the settings found to tell their author.
struct SettingsFinding {
  enum class Kind { NotJson, NotAnObject, WrongKind, UnknownKey };
  Kind kind = Kind::NotJson;
  std::size_t offset = 0;  // in the text: where it stops being JSON, else the key's opening quote
  std::string what;        // "\"width\" is a string, not a whole number"
};

// "line L, column C" of a byte offset in a text; columns count characters, not bytes of UTF-8.
std::string PositionIn(std::string_view content, std::size_t offset);

// Lays the settings text over the record. Content that is not exactly one well-formed JSON value,
// or whose value is not an object, changes nothing. Otherwise the members apply in order: keys
// match the known keys' names without regard to letter case, a value of the right kind sets its
// field, null and values of any other kind leave it, and the last occurrence of a key decides.
// The result is what the author should hear: one finding when the content is not a JSON object
// (for a syntax error: where, by line and column, and why), else one for each member whose value
// its key does not take and one for each key that is none of the known ones (with the known key
// it was likely meant to be, when one is close).
std::vector<SettingsFinding> ReadSettings(IndexInfo& info, std::string_view content);

// ReadSettings, its findings as texts to follow the file's name and a colon, each saying what
// became of the setting ("; it is ignored", "; the defaults are used").
std::vector<std::string> ApplyIndexJson(IndexInfo& info, std::string_view content);

// The application's settings: its index.json laid over the defaults, read from the application
// packed into the program when one is given, else from the folder. Each of ApplyIndexJson's
// complaints goes to `complain` after the file's name and a colon.
struct SettingsRead {
  IndexInfo info;
  bool found = false;  // whether there was a file to read
};
SettingsRead LoadSettings(const std::string& folder, const http::ArchiveSource* packed,
                          const std::function<void(const std::string&)>& complain);

// The settings of a folder about to be packed, held to the letter, since its packed program will
// read them at every start and the author, not the user, is the one to mend them: the defaults
// without an index.json; a failure naming each mistake by line and column when the file is not
// one JSON object or a key holds a value of the wrong kind. A key the launcher does not know goes
// to `warn` and is packed.
platform::Result<IndexInfo> CheckSettingsToPack(
    const std::string& folder, const std::function<void(const std::string&)>& warn);
