// TCP listeners on POSIX.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

Result<Listener> ListenTcp(const std::string& address) {
  const std::string operation = "listen tcp " + address;
  const HostAndPort split = SplitHostAndPort(address);
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  if (split.port < 0) return Failure(operation, "invalid port");
  if (::inet_pton(AF_INET, split.host.c_str(), &socketAddress.sin_addr) != 1)
    return Failure(operation, "invalid address");
  socketAddress.sin_port = htons(static_cast<uint16_t>(split.port));
  Listener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return LastSystemFailure(operation + ": socket");
  const int on = 1;
  ::setsockopt(listener.Native(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.Native(), reinterpret_cast<sockaddr*>(&socketAddress),
             sizeof socketAddress) != 0)
    return LastSystemFailure(operation + ": bind");
  if (::listen(listener.Native(), SOMAXCONN) != 0) return LastSystemFailure(operation + ": listen");
  return listener;
}

void SocketTraits::Close(NativeSocket socket) {
  ::close(socket);
}

int SendFlagMoreFollows() {
  return MSG_MORE;
}

Result<FileSend> SendFileBytes(int socket, const FileHandle& file, std::int64_t offset,
                               std::int64_t length) {
  off_t position = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t sent = ::sendfile(socket, file.get(), &position,
                                    static_cast<size_t>(std::min<std::int64_t>(length, 1 << 30)));
    if (sent > 0) return FileSend{sent, false};
    if (sent == 0) return Failure("sendfile", "the file ended early");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return FileSend{0, true};
    return LastSystemFailure("sendfile");
  }
}

bool LocalIpv4Address(NativeSocket socket, std::uint32_t& address, std::uint16_t& port) {
  sockaddr_in socketAddress{};
  socklen_t length = sizeof socketAddress;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0 ||
      socketAddress.sin_family != AF_INET)
    return false;
  address = ntohl(socketAddress.sin_addr.s_addr);
  port = ntohs(socketAddress.sin_port);
  return true;
}

}  // namespace platform
