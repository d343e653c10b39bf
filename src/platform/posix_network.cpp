// TCP listeners on POSIX.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>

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

namespace {

// A socket's two ends as the kernel's tables know it: its own address and the one it is connected
// to.
struct SocketEnds {
  sockaddr_in own{}, remote{};
};

// The owner of the socket by the kernel's socket diagnostics: one exact look-up, no table walked.
// Empty when the kernel cannot be asked or knows no such socket.
std::optional<uid_t> ownerByDiagnostics(const SocketEnds& ends) {
  // One channel to the kernel per thread, kept: the question and its answer are one exchange.
  thread_local const FileHandle channel(
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!channel) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } question{};
  question.header.nlmsg_len = sizeof question;
  question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  question.header.nlmsg_flags = NLM_F_REQUEST;
  question.request.sdiag_family = AF_INET;
  question.request.sdiag_protocol = IPPROTO_TCP;
  question.request.idiag_states = ~0u;
  question.request.id.idiag_sport = ends.own.sin_port;
  question.request.id.idiag_dport = ends.remote.sin_port;
  question.request.id.idiag_src[0] = ends.own.sin_addr.s_addr;
  question.request.id.idiag_dst[0] = ends.remote.sin_addr.s_addr;
  question.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(channel.get(), &question, sizeof question, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof question))
    return std::nullopt;
  alignas(nlmsghdr) char answer[8192];
  const ssize_t n = ::recv(channel.get(), answer, sizeof answer, 0);
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (n < 0 || !NLMSG_OK(header, static_cast<unsigned>(n)) ||
      header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // A look-up falls back to a listening socket: only the connection itself counts.
  if (found->id.idiag_sport != ends.own.sin_port || found->id.idiag_dport != ends.remote.sin_port ||
      found->id.idiag_dst[0] != ends.remote.sin_addr.s_addr)
    return std::nullopt;
  return found->idiag_uid;
}

// The owner of the socket by the kernel's table of TCP sockets, where the diagnostics cannot be
// asked.
std::optional<uid_t> ownerByTable(const SocketEnds& ends) {
  const Result<std::string> table = ReadFileWhole("/proc/net/tcp");
  if (!table) return std::nullopt;
  // Addresses as the table writes them: the address's bytes as one number, and the port.
  auto text = [](const sockaddr_in& address) {
    char written[16];
    std::snprintf(written, sizeof written, "%08X:%04X", address.sin_addr.s_addr,
                  ntohs(address.sin_port));
    return std::string(written);
  };
  const std::string own = text(ends.own), remote = text(ends.remote);
  std::istringstream lines(*table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, connectedTo, state, queues, timer, retransmits;
    uid_t owner = 0;
    if (fields >> slot >> local >> connectedTo >> state >> queues >> timer >> retransmits >>
            owner &&
        local == own && connectedTo == remote)
      return owner;
  }
  return std::nullopt;
}

}  // namespace

bool PeerIsThisUser(NativeSocket connection) {
  // The peer's socket is the one whose own address is this connection's remote one.
  SocketEnds peer;
  socklen_t length = sizeof peer.own;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer.own), &length) != 0 ||
      peer.own.sin_family != AF_INET)
    return false;
  length = sizeof peer.remote;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&peer.remote), &length) != 0)
    return false;
  std::optional<uid_t> owner = ownerByDiagnostics(peer);
  if (!owner) owner = ownerByTable(peer);
  return owner && *owner == ::geteuid();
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
