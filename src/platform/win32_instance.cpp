// The single-instance channel on Windows: a named pipe that only the user may open, its name
// holding the user's security id, each peer's user checked through its process's token.
#include <windows.h>
// After windows.h, whose macros it uses.
#include <sddl.h>
#include <tlhelp32.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/backend.hpp"
#include "platform/instance.hpp"
#include "platform/platform.hpp"
#include "platform/program_rules.hpp"
#include "platform/win32_internal.hpp"

namespace platform {
namespace {

using Handle = OwnedHandle<FileHandleTraits>;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRequestTime{1000};

// The security id of a process's user; empty when it cannot be read.
std::vector<unsigned char> userOfProcess(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return {};
  const Handle token(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return {bytes, bytes + ::GetLengthSid(sid)};
}

const std::vector<unsigned char>& thisUser() {
  static const std::vector<unsigned char> user = userOfProcess(::GetCurrentProcess());
  return user;
}

bool processIsThisUser(ULONG processId) {
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  return process && !thisUser().empty() && userOfProcess(process.get()) == thisUser();
}

DWORD sessionOf(DWORD processId) {
  DWORD session = 0;
  return ::ProcessIdToSessionId(processId, &session) ? session : ~DWORD{0};
}

std::wstring pipeName(std::string_view key) {
  std::wstring sidText = L"unknown";
  wchar_t* text = nullptr;
  if (!thisUser().empty() &&
      ::ConvertSidToStringSidW(const_cast<unsigned char*>(thisUser().data()), &text)) {
    sidText = text;
    ::LocalFree(text);
  }
  return Wide(InstancePipeName(key, Narrow(sidText), sessionOf(::GetCurrentProcessId())));
}

// The path of a process's program; empty when it cannot be read.
std::string programOf(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return Narrow(path);
}

// Whether the pipe's server is a launcher of this user in this session, as the system knows it.
bool serverIsLauncher(HANDLE pipe, ULONG server, const LauncherTest& isLauncher) {
  ULONG session = 0;
  if (!::GetNamedPipeServerSessionId(pipe, &session) ||
      session != sessionOf(::GetCurrentProcessId()) || !processIsThisUser(server))
    return false;
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  return process &&
         HolderIsLauncher(programOf(process.get()), programOf(::GetCurrentProcess()), isLauncher);
}

// Waits until the pipe holds a whole line, within the time; the line, empty when none came.
std::string readLine(HANDLE pipe, std::chrono::milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  std::string line;
  while (line.size() < 64 && Clock::now() < deadline) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return {};
    if (available == 0) {
      ::Sleep(5);
      continue;
    }
    char c = 0;
    DWORD got = 0;
    if (!::ReadFile(pipe, &c, 1, &got, nullptr) || got != 1) return {};
    line.push_back(c);
    if (c == '\n') return line;
  }
  return {};
}

// Waits, within the time, until the client has closed its end, so that nothing it has still to
// read is lost when the server's end disconnects.
void awaitClientEnd(HANDLE pipe) {
  const Clock::time_point deadline = Clock::now() + kRequestTime;
  DWORD available = 0;
  while (Clock::now() < deadline && ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
    ::Sleep(5);
}

struct Security {
  SECURITY_DESCRIPTOR descriptor{};
  std::vector<unsigned char> acl;
  SECURITY_ATTRIBUTES attributes{};
};

// Only the user may open the pipe, for anything.
bool userOnly(Security& security) {
  PSID user = const_cast<unsigned char*>(thisUser().data());
  if (thisUser().empty()) return false;
  security.acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user));
  auto* acl = reinterpret_cast<ACL*>(security.acl.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(security.acl.size()), ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user) ||
      !::InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&security.descriptor, TRUE, acl, FALSE))
    return false;
  security.attributes = {sizeof security.attributes, &security.descriptor, FALSE};
  return true;
}

Handle createFirstInstance(const std::wstring& name, Security& security) {
  return Handle(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 512, 512, 0,
      &security.attributes));
}

// A client's end of the pipe, opened so that the server may learn who the client is but never
// act as the client.
Handle openClientEnd(const std::wstring& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) return pipe;
    pipe.Release();
    if (::GetLastError() != ERROR_PIPE_BUSY) break;
    ::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(kInstanceAnswerTime.count()));
  }
  return Handle();
}

enum class Holder { Answered, None, Silent };

Holder askToComeForward(const std::wstring& name, const LauncherTest& isLauncher,
                        unsigned long& answeredBy) {
  const Handle pipe = openClientEnd(name);
  if (!pipe) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Holder::None : Holder::Silent;
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server) ||
      !serverIsLauncher(pipe.get(), server, isLauncher))
    return Holder::Silent;
  // Only the foreground process may hand the foreground on: this start, which the user just made,
  // lets the running launcher take it, and that one lets its browser.
  ::AllowSetForegroundWindow(server);
  if (!WriteAll(pipe.get(), kInstanceRequest)) return Holder::Silent;
  const std::string answer = readLine(pipe.get(), kInstanceAnswerTime);
  if (!answer.starts_with(kInstanceAnswer)) return Holder::Silent;
  answeredBy = server;
  return Holder::Answered;
}

// Lets the processes this launcher started (its browser) take the foreground it was given.
void passTheForegroundOn() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::vector<JobMember> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry))
    processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  ::CloseHandle(snapshot);
  for (const unsigned long child : ChildrenOf(processes, ::GetCurrentProcessId()))
    ::AllowSetForegroundWindow(child);
}

}  // namespace

struct InstanceChannel::Listening {
  std::wstring name;
  Security security;
  Handle pipe;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::function<void()> handler;
  std::thread thread;

  ~Listening() {
    if (!thread.joinable()) return;
    stopping = true;
    // Wakes the wait for a client: a client of its own, once the one being served has gone.
    for (;;) {
      Handle waker = openClientEnd(name);
      if (waker || ::GetLastError() != ERROR_PIPE_BUSY) break;
    }
    thread.join();
  }

  void serve() {
    for (;;) {
      const bool connected =
          ::ConnectNamedPipe(pipe.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
      if (stopping) return;
      if (connected) answer();
      ::DisconnectNamedPipe(pipe.get());
    }
  }

  void answer() {
    ULONG client = 0;
    if (!::GetNamedPipeClientProcessId(pipe.get(), &client) || !processIsThisUser(client)) return;
    if (readLine(pipe.get(), kRequestTime) != kInstanceRequest) return;
    WriteAll(pipe.get(),
             std::string(kInstanceAnswer) + std::to_string(::GetCurrentProcessId()) + "\n");
    awaitClientEnd(pipe.get());
    passTheForegroundOn();
    std::lock_guard guard(lock);
    if (handler) handler();
  }
};

InstanceChannel::InstanceChannel(std::unique_ptr<Listening> listening)
    : listening_(std::move(listening)) {}
InstanceChannel::~InstanceChannel() = default;

void InstanceChannel::OnRequest(std::function<void()> handler) {
  std::lock_guard guard(listening_->lock);
  listening_->handler = std::move(handler);
}

Result<InstanceClaim> ClaimInstance(std::string_view key, const LauncherTest& isLauncher) {
  auto listening = std::make_unique<InstanceChannel::Listening>();
  listening->name = pipeName(key);
  if (!userOnly(listening->security)) return LastSystemFailure("instance pipe security");
  InstanceClaim claimed;
  // Twice: a holder may end between the attempt to create the pipe and the request.
  for (int attempt = 0; attempt < 2; ++attempt) {
    listening->pipe = createFirstInstance(listening->name, listening->security);
    if (listening->pipe.get() != INVALID_HANDLE_VALUE) {
      InstanceChannel::Listening& serving = *listening;
      listening->thread = std::thread([&serving] { serving.serve(); });
      claimed.channel = std::make_unique<InstanceChannel>(std::move(listening));
      return claimed;
    }
    listening->pipe.Release();
    const Holder holder = askToComeForward(listening->name, isLauncher, claimed.answeredBy);
    if (holder == Holder::Answered) return claimed;
    // The system keeps the name for a holder that hangs, or for a pipe that is no launcher's:
    // this start goes on without the channel.
    if (holder == Holder::Silent) return claimed;
  }
  return claimed;
}

}  // namespace platform
