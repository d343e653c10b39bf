// TCP listeners on Windows, through Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come before windows.h.
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/backend.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {

// Winsock is started once, before the first socket, and stays up for the life of the process.
bool winsockStarted() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

Failure lastSocketFailure(std::string operation) {
  return Failure(std::move(operation), SystemError{::WSAGetLastError()});
}

}  // namespace

Result<Listener> ListenTcp(const std::string& address) {
  const std::string operation = "listen tcp " + address;
  const HostAndPort split = SplitHostAndPort(address);
  if (split.port < 0) return Failure(operation, "invalid port");
  if (!winsockStarted()) return Failure(operation + ": socket", "Winsock cannot start");
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  if (::inet_pton(AF_INET, split.host.c_str(), &socketAddress.sin_addr) != 1)
    return Failure(operation, "invalid address");
  socketAddress.sin_port = htons(static_cast<u_short>(split.port));
  Listener listener(
      static_cast<NativeSocket>(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!listener) return lastSocketFailure(operation + ": socket");
  const SOCKET handle = static_cast<SOCKET>(listener.Native());
  // No address reuse: on Windows it would let another socket bind the same port over this one.
  // Without it the system already keeps other users' sockets off the port, and a port whose last
  // connections still wait out their close can be bound again at once.
  if (::bind(handle, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0)
    return lastSocketFailure(operation + ": bind");
  if (::listen(handle, SOMAXCONN) != 0) return lastSocketFailure(operation + ": listen");
  return listener;
}

bool LocalIpv4Address(NativeSocket socket, std::uint32_t& address, std::uint16_t& port) {
  sockaddr_in socketAddress{};
  int length = sizeof socketAddress;
  if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&socketAddress),
                    &length) != 0 ||
      socketAddress.sin_family != AF_INET)
    return false;
  address = ntohl(socketAddress.sin_addr.s_addr);
  port = ntohs(socketAddress.sin_port);
  return true;
}

int SendFlagMoreFollows() {
  return 0;
}

// Windows sends a file straight only through overlapped TransmitFile; here the bytes are read
// into memory and sent without blocking, a piece at a time. Bytes read but not taken by the
// socket are read again at the next call.
Result<FileSend> SendFileBytes(NativeSocket socket, const FileHandle& file, std::int64_t offset,
                               std::int64_t length) {
  constexpr std::int64_t kPiece = 256 * 1024;
  const std::string piece =
      ReadAt(file, static_cast<std::size_t>(std::min(length, kPiece)), offset);
  if (piece.empty()) return Failure("send", "the file ended early");
  const SOCKET handle = static_cast<SOCKET>(socket);
  // Non-blocking for this send only; the event loop's own operations are overlapped.
  u_long mode = 1;
  ::ioctlsocket(handle, FIONBIO, &mode);
  const int sent = ::send(handle, piece.data(), static_cast<int>(piece.size()), 0);
  const int error = sent == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  mode = 0;
  ::ioctlsocket(handle, FIONBIO, &mode);
  if (sent > 0) return FileSend{sent, false};
  if (error == WSAEWOULDBLOCK) return FileSend{0, true};
  return Failure("send", SystemError{error});
}

namespace {

// The processes that own a TCP connection's two ends, as the system's table names them, by the
// one end's own address and the one it is connected to.
struct EndOwners {
  std::optional<DWORD> given, connected;  // of the end given, and of the end it is connected to
};
EndOwners owningProcesses(const sockaddr_in& own, const sockaddr_in& remote) {
  std::vector<char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int tries = 0; result == ERROR_INSUFFICIENT_BUFFER && tries < 4; ++tries) {
    buffer.resize(size);
    result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  EndOwners owners;
  if (result != NO_ERROR) return owners;
  // Ports stand in the low two bytes, in network order, as in a socket address.
  const auto is = [](const MIB_TCPROW_OWNER_PID& row, const sockaddr_in& local,
                     const sockaddr_in& connectedTo) {
    return row.dwLocalAddr == local.sin_addr.s_addr &&
           static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
           row.dwRemoteAddr == connectedTo.sin_addr.s_addr &&
           static_cast<u_short>(row.dwRemotePort) == connectedTo.sin_port;
  };
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (is(row, own, remote)) owners.given = row.dwOwningPid;
    if (is(row, remote, own)) owners.connected = row.dwOwningPid;
  }
  return owners;
}

// The user a process runs as, as the bytes of its security identifier.
std::optional<std::vector<BYTE>> userOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  std::unique_ptr<void, decltype(&::CloseHandle)> owned(token, &::CloseHandle);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> information(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, information.data(), size, &size))
    return std::nullopt;
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(information.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

}  // namespace

bool PeerIsThisUser(NativeSocket connection) {
  sockaddr_in peer{}, own{};
  int length = sizeof peer;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET)
    return false;
  length = sizeof own;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&own), &length) != 0) return false;
  const EndOwners owners = owningProcesses(peer, own);
  // A table that gives this process's own end no owner names none at all (Wine's gives 0 for
  // every connection): the connection is answered as it always was.
  if (owners.connected == 0) return true;
  const std::optional<DWORD> id = owners.given;
  if (owners.connected != ::GetCurrentProcessId() || !id) return false;
  if (*id == ::GetCurrentProcessId()) return true;
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *id);
  if (!process) return false;
  const std::optional<std::vector<BYTE>> theirs = userOf(process);
  ::CloseHandle(process);
  static const std::optional<std::vector<BYTE>> mine = userOf(::GetCurrentProcess());
  return theirs && mine && *theirs == *mine;
}

}  // namespace platform
