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

std::string LastError(std::string_view step) {
  return std::string(step) + ": " + SystemError{errno}.Message();
}

Listener ListenTcp(const std::string& address) {
  Listener listener;
  const std::string prefix = "listen tcp " + address + ": ";
  const HostAndPort split = SplitHostAndPort(address);
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  if (split.port < 0) {
    listener.error = prefix + "invalid port";
    return listener;
  }
  if (::inet_pton(AF_INET, split.host.c_str(), &socketAddress.sin_addr) != 1) {
    listener.error = prefix + "invalid address";
    return listener;
  }
  socketAddress.sin_port = htons(static_cast<uint16_t>(split.port));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    listener.error = prefix + LastError("socket");
    return listener;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
    listener.error = prefix + LastError("bind");
    ::close(fd);
    return listener;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    listener.error = prefix + LastError("listen");
    ::close(fd);
    return listener;
  }
  return Listener(fd);
}

void SocketTraits::Close(NativeSocket socket) {
  ::close(socket);
}

int SendFlagMoreFollows() {
  return MSG_MORE;
}

FileSend SendFileBytes(int socket, const FileHandle& file, std::int64_t offset,
                       std::int64_t length) {
  off_t position = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t sent = ::sendfile(socket, file.get(), &position,
                                    static_cast<size_t>(std::min<std::int64_t>(length, 1 << 30)));
    if (sent > 0) return {sent, false, false};
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {0, true, false};
    return {0, false, true};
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
