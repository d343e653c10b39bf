// The desktop portal's file chooser (org.freedesktop.portal.FileChooser) over the session bus,
// through libdbus: the call, then the Request's Response signal that carries the user's answer.
#include <dbus/dbus.h>

#include <atomic>
#include <memory>

#include "platform/environment.hpp"
#include "platform/file_dialog_rules.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// How long the portal may take to accept the call (it may be started for it); the user's answer
// comes later, in a signal, and is waited for without a bound.
constexpr int kPortalReplyMilliseconds = 10000;
// The glob kind of a pattern in a filter's list.
constexpr dbus_uint32_t kGlobPattern = 0;

struct ConnectionClose {
  void operator()(DBusConnection* connection) const {
    ::dbus_connection_close(connection);
    ::dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;

struct MessageUnref {
  void operator()(DBusMessage* message) const { ::dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// An error filled in by a libdbus call, freed with it.
struct BusError : DBusError {
  BusError() { ::dbus_error_init(this); }
  ~BusError() { ::dbus_error_free(this); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
};

// libdbus ends the process on a string that is not UTF-8.
void appendString(DBusMessageIter& to, const std::string& text) {
  const std::string valid = ValidUtf8(text);
  const char* chars = valid.c_str();
  ::dbus_message_iter_append_basic(&to, DBUS_TYPE_STRING, &chars);
}

// One entry of an a{sv} option dictionary; fill writes the value into the variant.
template <typename Fill>
void appendOption(DBusMessageIter& dictionary, const char* key, const char* signature, Fill fill) {
  DBusMessageIter entry, variant;
  ::dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  ::dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  ::dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  fill(variant);
  ::dbus_message_iter_close_container(&entry, &variant);
  ::dbus_message_iter_close_container(&dictionary, &entry);
}

void appendTrue(DBusMessageIter& dictionary, const char* key) {
  appendOption(dictionary, key, "b", [](DBusMessageIter& variant) {
    const dbus_bool_t yes = TRUE;
    ::dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &yes);
  });
}

// filters a(sa(us)): each line's name and its patterns, as globs.
void appendFilters(DBusMessageIter& dictionary, const std::vector<FileFilter>& filters) {
  appendOption(dictionary, "filters", "a(sa(us))", [&](DBusMessageIter& variant) {
    DBusMessageIter list;
    ::dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list);
    for (const FileFilter& filter : filters) {
      DBusMessageIter line, patterns;
      ::dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &line);
      appendString(line, filter.name);
      ::dbus_message_iter_open_container(&line, DBUS_TYPE_ARRAY, "(us)", &patterns);
      for (const std::string& pattern : filter.patterns) {
        DBusMessageIter one;
        ::dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &one);
        ::dbus_message_iter_append_basic(&one, DBUS_TYPE_UINT32, &kGlobPattern);
        appendString(one, pattern);
        ::dbus_message_iter_close_container(&patterns, &one);
      }
      ::dbus_message_iter_close_container(&line, &patterns);
      ::dbus_message_iter_close_container(&list, &line);
    }
    ::dbus_message_iter_close_container(&variant, &list);
  });
}

// OpenFile or SaveFile (parent window, title, options) for the request, its answer to come on the
// request object that the handle token names.
Message chooserCall(const FileDialogRequest& request, const std::string& token) {
  const bool save = request.mode == DialogMode::Save;
  Message call(::dbus_message_new_method_call(kPortalName, kPortalPath, kChooserInterface,
                                              save ? "SaveFile" : "OpenFile"));
  DBusMessageIter args, options;
  ::dbus_message_iter_init_append(call.get(), &args);
  appendString(args, "");  // no parent window the portal could place the dialog over
  appendString(args, request.title);
  ::dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  appendOption(options, "handle_token", "s",
               [&](DBusMessageIter& variant) { appendString(variant, token); });
  if (request.mode == DialogMode::Open && request.multiple) appendTrue(options, "multiple");
  if (request.mode == DialogMode::Folder) appendTrue(options, "directory");
  if (request.mode != DialogMode::Folder && !request.filters.empty())
    appendFilters(options, request.filters);
  if (save && !request.suggestedName.empty())
    appendOption(options, "current_name", "s",
                 [&](DBusMessageIter& variant) { appendString(variant, request.suggestedName); });
  ::dbus_message_iter_close_container(&args, &options);
  return call;
}

// The request object the portal makes for a caller's token: its unique name without the colon,
// dots as underscores.
std::string requestPath(std::string_view uniqueName, const std::string& token) {
  std::string sender(uniqueName.substr(uniqueName.rfind(':') + 1));
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

bool watchResponse(DBusConnection* connection, const std::string& path) {
  const std::string rule = "type='signal',interface='" + std::string(kRequestInterface) +
                           "',member='Response',path='" + path + "'";
  BusError error;
  ::dbus_bus_add_match(connection, rule.c_str(), &error);
  return !::dbus_error_is_set(&error);
}

// The user's answer in a Response signal: (u response, a{sv} results), with "uris" in results.
Result<std::vector<std::string>> chosenPaths(DBusMessage* response) {
  DBusMessageIter args;
  dbus_uint32_t code = 2;
  if (!::dbus_message_iter_init(response, &args) ||
      ::dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32)
    return Failure("choose", "the desktop portal's answer has no response code");
  ::dbus_message_iter_get_basic(&args, &code);
  if (code == 1) return std::vector<std::string>();
  if (code != 0) return Failure("choose", "the desktop portal's dialog failed");
  std::vector<std::string> paths;
  DBusMessageIter results, entry, variant, uris;
  if (!::dbus_message_iter_next(&args) ||
      ::dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
    return paths;
  for (::dbus_message_iter_recurse(&args, &results);
       ::dbus_message_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY;
       ::dbus_message_iter_next(&results)) {
    ::dbus_message_iter_recurse(&results, &entry);
    const char* key = nullptr;
    ::dbus_message_iter_get_basic(&entry, &key);
    if (std::string_view(key) != "uris" || !::dbus_message_iter_next(&entry)) continue;
    ::dbus_message_iter_recurse(&entry, &variant);
    if (::dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    for (::dbus_message_iter_recurse(&variant, &uris);
         ::dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING;
         ::dbus_message_iter_next(&uris)) {
      const char* uri = nullptr;
      ::dbus_message_iter_get_basic(&uris, &uri);
      std::optional<std::string> path = PathOfFileUri(uri);
      if (!path)
        return Failure("choose", "the desktop portal gave no local path: " + std::string(uri));
      paths.push_back(std::move(*path));
    }
  }
  return paths;
}

// Waits for the Response signal on the request object; a closed bus or a portal that left it
// ends the wait.
Result<std::vector<std::string>> awaitResponse(DBusConnection* connection,
                                               const std::string& path) {
  for (;;) {
    Message message(::dbus_connection_pop_message(connection));
    if (!message) {
      if (!::dbus_connection_read_write(connection, -1))
        return Failure("choose", "the session bus closed before the dialog answered");
      continue;
    }
    if (::dbus_message_is_signal(message.get(), kRequestInterface, "Response") &&
        path == ::dbus_message_get_path(message.get()))
      return chosenPaths(message.get());
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (::dbus_message_is_signal(message.get(), DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
        ::dbus_message_get_args(message.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                &oldOwner, DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
        std::string_view(name) == kPortalName && *newOwner == '\0')
      return Failure("choose", "the desktop portal ended before the dialog answered");
  }
}

}  // namespace

std::optional<Result<std::vector<std::string>>> ChooseThroughPortal(
    const FileDialogRequest& request) {
  const std::string address = GetEnvOrEmpty("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) return std::nullopt;
  BusError error;
  Connection connection(::dbus_connection_open_private(address.c_str(), &error));
  if (!connection) return std::nullopt;
  ::dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  if (!::dbus_bus_register(connection.get(), &error)) return std::nullopt;

  static std::atomic<unsigned> requests{0};
  const std::string token = "velmora" + std::to_string(++requests);
  std::string path = requestPath(::dbus_bus_get_unique_name(connection.get()), token);
  const std::string portalGone = "type='signal',sender='" DBUS_SERVICE_DBUS
                                 "',interface='" DBUS_INTERFACE_DBUS
                                 "',member='NameOwnerChanged',arg0='" +
                                 std::string(kPortalName) + "'";
  ::dbus_bus_add_match(connection.get(), portalGone.c_str(), &error);
  if (::dbus_error_is_set(&error) || !watchResponse(connection.get(), path)) return std::nullopt;

  Message call = chooserCall(request, token);
  Message reply(::dbus_connection_send_with_reply_and_block(connection.get(), call.get(),
                                                            kPortalReplyMilliseconds, &error));
  const char* handle = nullptr;
  if (!reply || !::dbus_message_get_args(reply.get(), &error, DBUS_TYPE_OBJECT_PATH, &handle,
                                         DBUS_TYPE_INVALID))
    return std::nullopt;
  // A portal older than handle tokens names a request object of its own.
  if (path != handle) {
    path = handle;
    if (!watchResponse(connection.get(), path)) return std::nullopt;
  }
  return awaitResponse(connection.get(), path);
}

}  // namespace platform
