// Listening on TCP, and sending a file's bytes on a connection.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"

namespace platform {

// A listening TCP socket, closed when its owner lets it go.
class Listener {
 public:
  Listener() = default;
  explicit Listener(NativeSocket handle) : socket_(handle) {}
  explicit operator bool() const { return static_cast<bool>(socket_); }
  NativeSocket Native() const { return socket_.get(); }
  std::string LocalAddress() const;  // "a.b.c.d:port", empty on failure
  // Hands the socket to a new owner, which closes it.
  NativeSocket Release() { return socket_.Release(); }

 private:
  OwnedHandle<SocketTraits> socket_;
};
// A listener on an IPv4 address text "a.b.c.d:port", opened as a server socket is on the system:
// with address reuse on POSIX, without it on Windows (where it would let others bind over it). The
// failure names the step: "listen tcp ADDR: bind: reason".
Result<Listener> ListenTcp(const std::string& address);

// Whether the other end of a connection accepted on this machine's loopback was made by the user
// this process runs as, as the system's table of connections tells: on Linux the owner of the
// peer's socket, on Windows the user of the process that owns the peer's end. False when the peer
// cannot be found or its owner not known.
bool PeerIsThisUser(NativeSocket connection);

// Sending on a connected, non-blocking socket of a listener's connection, for the HTTP layer.
// The send flag that tells the system more bytes follow at once, so that small pieces can share a
// segment; 0 where the system has none.
int SendFlagMoreFollows();
// Sends up to `length` bytes of a file from `offset`, straight from the file where the system can.
// Fails when the connection fails or the file ends early.
struct FileSend {
  std::int64_t sent = 0;
  bool wouldBlock = false;  // the socket takes nothing more now; wait until it is writable
};
Result<FileSend> SendFileBytes(NativeSocket socket, const FileHandle& file, std::int64_t offset,
                               std::int64_t length);

}  // namespace platform
