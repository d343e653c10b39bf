// The app configuration record and the rules that lay "index.json" over its defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IndexInfo {
  std::string Title = "Velmora";
  std::int64_t Width = 800;
  std::int64_t Height = 600;
  std::int64_t Port = 8888;
  std::string AppId;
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

// Lays the settings text over the record. Content that is not exactly one well-formed JSON value,
// or whose value is not an object, changes nothing. Otherwise the members apply in order: keys
// match the field names without regard to letter case, a value of the right kind sets its
// field, null and values of any other kind leave it, and the last occurrence of a key decides.
// The result is what the author should hear, each text to follow the file's name and a colon: one
// when the content is not a JSON object (for a syntax error: where, by line and column, and why),
// else one for each member whose value the key does not take, naming the key.
std::vector<std::string> ApplyIndexJson(IndexInfo& info, std::string_view content);
