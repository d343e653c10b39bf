// A stand-in for the desktop portal's file chooser on a test's own session bus. It takes the
// name org.freedesktop.portal.Desktop, says "ready" on standard output, and answers one OpenFile
// or SaveFile call: it writes what the call carried to the record file, replies with the request
// object, and then, as told, sends the Response signal (answer URI...: response 0 with the URIs;
// cancel: 1; other: 2) or ends without one (vanish).
//   portal_standin BUS-ADDRESS RECORD-FILE answer|cancel|other|vanish [URI...]
#include <dbus/dbus.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Both the fallback path and the path built from the caller's token start with this prefix.
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Reads the string under the iterator without moving it, so callers step on themselves. Any other
// type, including the invalid type libdbus reports past the last argument, skips the read and
// gives empty text. The pointer libdbus hands out belongs to the message, and returning a
// std::string makes a copy that outlives it.
std::string readString(DBusMessageIter& it) {
  const char* text = "";
  if (::dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
    ::dbus_message_iter_get_basic(&it, &text);
  return text;
}

// A variant's value as a line of the record: a string, a boolean, or a filter list
// "Name:kind pattern,kind pattern;...".
std::string describe(DBusMessageIter& variant) {
  // The iterator must already stand inside the variant, as record leaves it. A type without a case
  // of its own, such as a lone struct, becomes "?".
  switch (::dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_STRING:
      return readString(variant);
    case DBUS_TYPE_BOOLEAN: {
      dbus_bool_t yes = FALSE;
      ::dbus_message_iter_get_basic(&variant, &yes);
      return yes ? "true" : "false";
    }
    case DBUS_TYPE_ARRAY: {
      std::string text;
      DBusMessageIter lines, line, patterns, pattern;
      // The type check also ends the loop, because past the last element the type is no longer a
      // struct. An empty array, or one of plain bytes, therefore gives empty text.
      for (::dbus_message_iter_recurse(&variant, &lines);
           ::dbus_message_iter_get_arg_type(&lines) == DBUS_TYPE_STRUCT;
           ::dbus_message_iter_next(&lines)) {
        ::dbus_message_iter_recurse(&lines, &line);
        // Empty text marks the first filter. Each filter adds at least its ":", so the ";" comes
        // before every later one even when a name is empty. Two filters read like "Images:0
        // *.png,1 image/png;All:0 *".
        text += (text.empty() ? "" : ";") + readString(line) + ":";
        ::dbus_message_iter_next(&line);
        bool first = true;
        for (::dbus_message_iter_recurse(&line, &patterns);
             ::dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT;
             ::dbus_message_iter_next(&patterns), first = false) {
          ::dbus_message_iter_recurse(&patterns, &pattern);
          dbus_uint32_t kind = 99;
          ::dbus_message_iter_get_basic(&pattern, &kind);
          ::dbus_message_iter_next(&pattern);
          text += (first ? "" : ",") + std::to_string(kind) + " " + readString(pattern);
        }
      }
      return text;
    }
    default:
      return "?";
  }
}

// Records the call and gives the request object its token names.
std::string record(DBusMessage* call, const std::string& recordFile) {
  // Opening the file drops what it held. The stream closes when this function returns, before main
  // sends the reply, so a caller that has its reply finds the record written.
  std::ofstream out(recordFile);
  out << ::dbus_message_get_member(call) << "\n";
  DBusMessageIter args, options, entry, variant;
  ::dbus_message_iter_init(call, &args);
  out << "parent=" << readString(args) << "\n";
  ::dbus_message_iter_next(&args);
  out << "title=" << readString(args) << "\n";
  ::dbus_message_iter_next(&args);
  // A unique bus name such as ":1.42" becomes "1_42": the + 1 steps over the colon, and the loop
  // replaces the dots, because an object path element takes only letters, digits and underscores.
  std::string sender = ::dbus_message_get_sender(call) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  // Kept when the options carry no handle_token; otherwise the loop below replaces it.
  std::string path = std::string(kPortalPath) + "/request/" + sender + "/untokened";
  for (::dbus_message_iter_recurse(&args, &options);
       ::dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY;
       ::dbus_message_iter_next(&options)) {
    ::dbus_message_iter_recurse(&options, &entry);
    const std::string key = readString(entry);
    ::dbus_message_iter_next(&entry);
    ::dbus_message_iter_recurse(&entry, &variant);
    const std::string value = describe(variant);
    if (key == "handle_token") {
      // With the token "t7" from ":1.42" the path ends in "/request/1_42/t7".
      path = std::string(kPortalPath) + "/request/" + sender + "/" + value;
      out << key << "\n";  // its value differs from call to call
    } else {
      out << key << "=" << value << "\n";
    }
  }
  return path;
}

void sendResponse(DBusConnection* bus, const std::string& path, dbus_uint32_t code,
                  const std::vector<std::string>& uris) {
  // The signal names no destination, so the bus passes it to the connections whose match rules ask
  // for it. A caller has to be listening on this path.
  DBusMessage* signal =
      ::dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
  DBusMessageIter args, results, entry, variant, list;
  ::dbus_message_iter_init_append(signal, &args);
  ::dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &code);
  ::dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
  // For other codes the dictionary is still opened and closed, only empty, so the signal has the
  // same signature whatever the outcome.
  if (code == 0) {
    // libdbus takes the address of a string pointer, hence the named variables here and in the
    // loop. The containers must be closed in the reverse order of opening: list, variant, entry,
    // then results.
    const char* key = "uris";
    ::dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    ::dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    ::dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    ::dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
    for (const std::string& uri : uris) {
      const char* text = uri.c_str();
      ::dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
    }
    ::dbus_message_iter_close_container(&variant, &list);
    ::dbus_message_iter_close_container(&entry, &variant);
    ::dbus_message_iter_close_container(&results, &entry);
  }
  ::dbus_message_iter_close_container(&args, &results);
  ::dbus_connection_send(bus, signal, nullptr);
  ::dbus_message_unref(signal);
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for missing arguments, 1 when the bus or the name cannot be had or the
  // connection ends early, 0 after one answered call.
  if (argc < 4) return 2;
  const std::string behaviour = argv[3];
  // Empty when no URI follows the behaviour; "answer" then sends an empty list.
  const std::vector<std::string> uris(argv + 4, argv + argc);
  DBusError error;
  ::dbus_error_init(&error);
  // A private connection, since libdbus lets a program close only that kind itself. It is not yet
  // known to the bus, so it has to be registered before it can ask for a name.
  DBusConnection* bus = ::dbus_connection_open_private(argv[1], &error);
  // With no queueing, a name that is already taken gives another reply code and leaves the error
  // unset, which is why the message below has a text of its own.
  if (!bus || !::dbus_bus_register(bus, &error) ||
      ::dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "portal_standin: %s\n", error.message ? error.message : "no name");
    return 1;
  }
  // Said only once the name is owned, so whoever waits for it can call at once. The flush is
  // needed because output to a pipe is buffered.
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    DBusMessage* call = ::dbus_connection_pop_message(bus);
    // An empty queue: block without a time limit until something arrives, then look again. A false
    // result means that the connection is gone.
    if (!call) {
      if (!::dbus_connection_read_write(bus, -1)) return 1;
      continue;
    }
    // Whatever else arrives, such as the bus's own signal about the acquired name, is dropped
    // without an answer.
    if (!::dbus_message_is_method_call(call, "org.freedesktop.portal.FileChooser", "OpenFile") &&
        !::dbus_message_is_method_call(call, "org.freedesktop.portal.FileChooser", "SaveFile")) {
      ::dbus_message_unref(call);
      continue;
    }
    const std::string path = record(call, argv[2]);
    DBusMessage* reply = ::dbus_message_new_method_return(call);
    // Points into path, which therefore has to live until the reply has been filled.
    const char* handle = path.c_str();
    ::dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
    ::dbus_connection_send(bus, reply, nullptr);
    ::dbus_message_unref(reply);
    ::dbus_message_unref(call);
    // The reply is queued first, so the caller learns the request's path before its Response
    // arrives. Any word besides "answer", "cancel" and "vanish" gives code 2. The flush must come
    // before the close, or queued messages could be lost.
    if (behaviour != "vanish")
      sendResponse(bus, path, behaviour == "answer" ? 0 : behaviour == "cancel" ? 1 : 2, uris);
    ::dbus_connection_flush(bus);
    ::dbus_connection_close(bus);
    ::dbus_connection_unref(bus);
    return 0;
  }
}
