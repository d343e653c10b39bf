#include "index_info.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <optional>
#include <vector>

#include "common/lenient_json.hpp"

const IndexInfo* GlobalInfo = nullptr;

namespace {

enum class Key {
  None,
  Title,
  Width,
  Height,
  Port,
  AppId,
  Resize,
  RememberWindow,
  SingleInstance,
  KeepBrowserData,
  Programs,
  Environment,
  Files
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
std::string_view kindWanted(Key key) {
  switch (key) {
    case Key::Title:
    case Key::AppId:
      return "a string";
    case Key::Width:
    case Key::Height:
    case Key::Port:
      return "a whole number";
    case Key::Resize:
    case Key::RememberWindow:
    case Key::SingleInstance:
    case Key::KeepBrowserData:
      return "true or false";
    case Key::Programs:
    case Key::Environment:
    case Key::Files:
      return "a list of strings";
    case Key::None:
      break;
  }
  return "";
}

// "line L, column C" of a byte offset; columns count characters, not the bytes of UTF-8.
std::string positionOf(std::string_view content, std::size_t offset) {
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

Key keyOf(std::string_view name) {
  const std::string folded = foldCase(name);
  if (folded == "title") return Key::Title;
  if (folded == "width") return Key::Width;
  if (folded == "height") return Key::Height;
  if (folded == "port") return Key::Port;
  if (folded == "appid") return Key::AppId;
  if (folded == "resize") return Key::Resize;
  if (folded == "rememberwindow") return Key::RememberWindow;
  if (folded == "singleinstance") return Key::SingleInstance;
  if (folded == "keepbrowserdata") return Key::KeepBrowserData;
  if (folded == "programs") return Key::Programs;
  if (folded == "environment") return Key::Environment;
  if (folded == "files") return Key::Files;
  return Key::None;
}

// Applies top-level members as the parser meets them; values inside nested containers are skipped.
class SettingsHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit SettingsHandler(IndexInfo& info) : info_(info) {}

  bool sawTopLevelObject() const { return topLevelObject_; }
  std::vector<std::string>& complaints() { return complaints_; }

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
    if (key_ == Key::Title)
      info_.Title = text_;
    else if (key_ == Key::AppId)
      info_.AppId = text_;
    else
      wrongKind("a string");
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
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code&) {
    if (depth_ == 2) listHoldsOther_ = true;
    if (depth_ != 1) return true;
    if (key_ == Key::Width)
      info_.Width = value;
    else if (key_ == Key::Height)
      info_.Height = value;
    else if (key_ == Key::Port)
      info_.Port = value;
    else
      wrongKind("a number");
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
    if (key_ == Key::Resize)
      info_.Resize = value;
    else if (key_ == Key::RememberWindow)
      info_.RememberWindow = value;
    else if (key_ == Key::SingleInstance)
      info_.SingleInstance = value;
    else if (key_ == Key::KeepBrowserData)
      info_.KeepBrowserData = value;
    else
      wrongKind(value ? "true" : "false");
    return true;
  }
  bool on_null(boost::json::error_code&) {
    if (depth_ == 2) listHoldsOther_ = true;
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  bool takesList() const {
    return key_ == Key::Programs || key_ == Key::Environment || key_ == Key::Files;
  }
  // A list of the key's: it sets the field when it holds texts alone.
  void endList() {
    if (listHoldsOther_)
      wrongKind("a list holding other than strings");
    else
      (key_ == Key::Programs      ? info_.Programs
       : key_ == Key::Environment ? info_.Environment
                                  : info_.Files) = std::move(list_);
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
    if (key_ == Key::None) return;
    std::string complaint = "\"";
    complaint += keyAsWritten_;
    complaint += "\" is ";
    complaint += found;
    complaint += ", not ";
    complaint += kindWanted(key_);
    complaint += "; it is ignored";
    complaints_.push_back(std::move(complaint));
  }

  IndexInfo& info_;
  int depth_ = 0;
  bool topLevelObject_ = false;
  Key key_ = Key::None;
  std::string keyAsWritten_;
  std::string text_;
  std::optional<std::vector<std::string>> list_;  // the key's list being read
  bool listHoldsOther_ = false;
  std::vector<std::string> complaints_;
};

}  // namespace

std::vector<std::string> ApplyIndexJson(IndexInfo& info, std::string_view content) {
  IndexInfo candidate = info;
  boost::json::basic_parser<SettingsHandler> parser(LenientJsonOptions(), candidate);
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, content.data(), content.size(), ec);
  if (ec || used != content.size() || !parser.done()) {
    const std::string reason = ec ? ec.message() : "more text after the value";
    return {"not valid JSON (" + positionOf(content, used) + ": " + reason +
            "); the defaults are used"};
  }
  if (!parser.handler().sawTopLevelObject()) return {"no JSON object; the defaults are used"};
  info = std::move(candidate);
  return std::move(parser.handler().complaints());
}
