#include "index_info.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "common/lenient_json.hpp"
#include "platform/platform.hpp"

const IndexInfo* GlobalInfo = nullptr;

namespace {

// A field of the record and the kind of value that sets it.
using Field = std::variant<std::string IndexInfo::*, std::int64_t IndexInfo::*, bool IndexInfo::*,
                           std::optional<std::vector<std::string>> IndexInfo::*>;

struct KnownKey {
  std::string_view name;  // as the author is told it; matched without regard to letter case
  Field field;
};

// Every key index.json takes: reading, telling unknown keys and their likely meaning all use this
// one list.
const KnownKey kKnownKeys[] = {
    {"title", &IndexInfo::Title},
    {"width", &IndexInfo::Width},
    {"height", &IndexInfo::Height},
    {"port", &IndexInfo::Port},
    {"appid", &IndexInfo::AppId},
    {"version", &IndexInfo::Version},
    {"icon", &IndexInfo::Icon},
    {"resize", &IndexInfo::Resize},
    {"rememberWindow", &IndexInfo::RememberWindow},
    {"singleInstance", &IndexInfo::SingleInstance},
    {"keepBrowserData", &IndexInfo::KeepBrowserData},
    {"programs", &IndexInfo::Programs},
    {"environment", &IndexInfo::Environment},
    {"files", &IndexInfo::Files},
};

// Letter case folded as the JSON decoding of settings has always matched keys: ASCII letters, plus
// the two non-ASCII characters whose case folding lands on an ASCII letter (long s, Kelvin sign).
std::string foldCase(std::string_view key) {
  std::string folded;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (key.compare(i, 2, "\xC5\xBF") == 0) {
      folded.push_back('s');
      ++i;
    } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      folded.push_back('k');
      i += 2;
    } else {
      folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
  }
  return folded;
}

// What a key takes, as the author is told.
std::string_view kindWanted(const KnownKey& key) {
  constexpr std::string_view kinds[] = {"a string", "a whole number", "true or false",
                                        "a list of strings"};
  return kinds[key.field.index()];
}

const KnownKey* keyOf(std::string_view name) {
  const std::string folded = foldCase(name);
  for (const KnownKey& key : kKnownKeys)
    if (foldCase(key.name) == folded) return &key;
  return nullptr;
}

// How many single-character edits turn one text into the other: a character put in, taken out,
// changed, or two neighbours swapped.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known key an unknown one was likely meant to be: the nearest within two edits, letter case
// aside, when that is less than a third of it.
const KnownKey* likelyMeant(std::string_view name) {
  const std::string folded = foldCase(name);
  const KnownKey* nearest = nullptr;
  std::size_t best = 3;
  for (const KnownKey& key : kKnownKeys) {
    const std::size_t longer = std::max(folded.size(), key.name.size());
    if (longer - std::min(folded.size(), key.name.size()) >= best) continue;
    const std::size_t distance = editDistance(folded, foldCase(key.name));
    if (distance < best && distance * 3 < key.name.size()) {
      best = distance;
      nearest = &key;
    }
  }
  return nearest;
}

// Where each key of a top-level object opens, in order: its opening quote. Read only where the
// parser has found the text well-formed.
std::vector<std::size_t> topLevelKeyOffsets(std::string_view content) {
  std::vector<std::size_t> offsets;
  int depth = 0;
  bool keyNext = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '"') {
      if (depth == 1 && keyNext) offsets.push_back(i);
      keyNext = false;
      for (++i; i < content.size() && content[i] != '"'; ++i)
        if (content[i] == '\\') ++i;
    } else if (c == '{' || c == '[') {
      keyNext = ++depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      keyNext = true;
    }
  }
  return offsets;
}

}  // namespace

std::string PositionIn(std::string_view content, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < content.size(); ++i) {
    const auto byte = static_cast<unsigned char>(content[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

namespace {

// Applies top-level members as the parser meets them; values inside nested containers are skipped.
class SettingsHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  SettingsHandler(IndexInfo& info, std::vector<std::size_t> keyOffsets)
      : info_(info), keyOffsets_(std::move(keyOffsets)) {}

  bool sawTopLevelObject() const { return topLevelObject_; }
  std::vector<SettingsFinding>& findings() { return findings_; }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code&) {
    if (depth_ == 1) {
      if (takesList())
        list_.emplace();
      else
        wrongKind("an array");
    } else if (depth_ == 2) {
      listHoldsOther_ = true;
    }
    return enterContainer(false);
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    if (depth_ == 2 && list_) endList();
    return leaveContainer();
  }
  bool on_object_begin(boost::json::error_code&) {
    if (depth_ == 1) wrongKind("an object");
    if (depth_ == 2) listHoldsOther_ = true;
    return enterContainer(true);
  }
  bool on_object_end(std::size_t, boost::json::error_code&) { return leaveContainer(); }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1 || (depth_ == 2 && list_)) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 2 && list_) {
      text_.append(s.data(), s.size());
      list_->push_back(std::move(text_));
      text_.clear();
      return true;
    }
    if (depth_ != 1) return true;
    text_.append(s.data(), s.size());
    set<std::string>(std::move(text_), "a string");
    text_.clear();
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1) text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ != 1) return true;
    text_.append(s.data(), s.size());
    key_ = keyOf(text_);
    keyAsWritten_ = std::move(text_);
    text_.clear();
    ++keysSeen_;
    if (!key_) {
      const KnownKey* meant = likelyMeant(keyAsWritten_);
      tell(SettingsFinding::Kind::UnknownKey,
           "unknown key \"" + keyAsWritten_ + "\"" +
               (meant ? " (did you mean \"" + std::string(meant->name) + "\"?)" : ""));
    }
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code&) {
    if (depth_ == 2) listHoldsOther_ = true;
    if (depth_ != 1) return true;
    set<std::int64_t>(value, "a number");
    return true;
  }
  // Beyond the signed 64-bit range, or written with a fraction or exponent: the wrong kind.
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) {
    if (depth_ == 2) listHoldsOther_ = true;
    if (depth_ == 1) wrongKind("a number that is no whole number in the 64-bit signed range");
    return true;
  }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) {
    if (depth_ == 2) listHoldsOther_ = true;
    if (depth_ == 1) wrongKind("a number that is no whole number in the 64-bit signed range");
    return true;
  }
  bool on_bool(bool value, boost::json::error_code&) {
    if (depth_ == 2) listHoldsOther_ = true;
    if (depth_ != 1) return true;
    set<bool>(value, value ? "true" : "false");
    return true;
  }
  bool on_null(boost::json::error_code&) {
    if (depth_ == 2) listHoldsOther_ = true;
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  using List = std::optional<std::vector<std::string>>;
  bool takesList() const { return key_ && std::holds_alternative<List IndexInfo::*>(key_->field); }
  // A value of the current key's: it sets the field when the field takes its kind.
  template <typename T, typename V>
  void set(V&& value, std::string_view found) {
    if (!key_) return;
    if (const auto field = std::get_if<T IndexInfo::*>(&key_->field))
      info_.** field = std::forward<V>(value);
    else
      wrongKind(found);
  }
  // A list of the key's: it sets the field when it holds texts alone.
  void endList() {
    if (listHoldsOther_)
      wrongKind("a list holding other than strings");
    else
      set<List>(std::move(list_), "a list");
    list_.reset();
    listHoldsOther_ = false;
  }
  bool enterContainer(bool isObject) {
    if (depth_ == 0 && isObject) topLevelObject_ = true;
    ++depth_;
    return true;
  }
  bool leaveContainer() {
    --depth_;
    return true;
  }
  // A value the key does not take: the field keeps what it had, and the author hears of it.
  void wrongKind(std::string_view found) {
    if (!key_) return;
    tell(SettingsFinding::Kind::WrongKind, "\"" + keyAsWritten_ + "\" is " + std::string(found) +
                                               ", not " + std::string(kindWanted(*key_)));
  }
  // A finding about the current key, placed where the key opens.
  void tell(SettingsFinding::Kind kind, std::string what) {
    const std::size_t at = keysSeen_ - 1;
    findings_.push_back({kind, at < keyOffsets_.size() ? keyOffsets_[at] : 0, std::move(what)});
  }

  IndexInfo& info_;
  int depth_ = 0;
  bool topLevelObject_ = false;
  const KnownKey* key_ = nullptr;
  std::string keyAsWritten_;
  std::vector<std::size_t> keyOffsets_;
  std::size_t keysSeen_ = 0;
  std::string text_;
  std::optional<std::vector<std::string>> list_;  // the key's list being read
  bool listHoldsOther_ = false;
  std::vector<SettingsFinding> findings_;
};

}  // namespace

std::vector<SettingsFinding> ReadSettings(IndexInfo& info, std::string_view content) {
  IndexInfo candidate = info;
  boost::json::basic_parser<SettingsHandler> parser(LenientJsonOptions(), candidate,
                                                    topLevelKeyOffsets(content));
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, content.data(), content.size(), ec);
  if (ec || used != content.size() || !parser.done()) {
    const std::string reason = ec ? ec.message() : "more text after the value";
    return {{SettingsFinding::Kind::NotJson, used,
             "not valid JSON (" + PositionIn(content, used) + ": " + reason + ")"}};
  }
  if (!parser.handler().sawTopLevelObject())
    return {{SettingsFinding::Kind::NotAnObject, content.find_first_not_of(" \t\r\n"),
             "no JSON object"}};
  info = std::move(candidate);
  return std::move(parser.handler().findings());
}

std::vector<std::string> ApplyIndexJson(IndexInfo& info, std::string_view content) {
  std::vector<std::string> complaints;
  for (const SettingsFinding& finding : ReadSettings(info, content)) {
    const bool whole = finding.kind == SettingsFinding::Kind::NotJson ||
                       finding.kind == SettingsFinding::Kind::NotAnObject;
    complaints.push_back(finding.what + (whole ? "; the defaults are used" : "; it is ignored"));
  }
  return complaints;
}

SettingsRead LoadSettings(const std::string& folder, const http::ArchiveSource* packed,
                          const std::function<void(const std::string&)>& complain) {
  const std::string path = packed ? "index.json in " + platform::ExecutablePath()
                                  : platform::JoinPath({folder, "index.json"});
  const platform::Result<std::string> text =
      packed ? packed->ReadFile("index.json") : platform::ReadFileWhole(path);
  SettingsRead read;
  read.found = text.has_value();
  if (text)
    for (const std::string& complaint : ApplyIndexJson(read.info, *text))
      complain(path + ": " + complaint);
  return read;
}

platform::Result<IndexInfo> CheckSettingsToPack(
    const std::string& folder, const std::function<void(const std::string&)>& warn) {
  IndexInfo settings;
  const std::string path = platform::JoinPath({folder, "index.json"});
  if (!platform::Exists(path)) return settings;
  const platform::Result<std::string> text = platform::ReadFileWhole(path);
  if (!text) return platform::Failed("cannot read " + path + ": " + text.error().Message());
  std::string refused;
  for (const SettingsFinding& finding : ReadSettings(settings, *text)) {
    const std::string where = finding.kind == SettingsFinding::Kind::NotJson
                                  ? ""
                                  : PositionIn(*text, finding.offset) + ": ";
    const std::string told = path + ": " + where + finding.what;
    if (finding.kind == SettingsFinding::Kind::UnknownKey)
      warn(told + "; it is ignored");
    else
      refused += (refused.empty() ? "" : "\n") + told;
  }
  if (!refused.empty()) return platform::Failed(refused);
  return settings;
}
