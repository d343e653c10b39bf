// One running launcher per application and user: a channel of the user's alone through which a
// later start asks the running one to come forward.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The running launcher's end of the channel. Each request, from a process of the same user only
// (the peer's identity is checked by the system, not taken from what it sends), is answered at
// once and then handed to the handler on a thread of the channel's own; requests from anyone else
// are dropped unanswered. Closed, its thread joined, when the owner goes.
class InstanceChannel {
 public:
  struct Listening;
  explicit InstanceChannel(std::unique_ptr<Listening> listening);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // The handler of the requests that come from now on; until one is set, they are answered and
  // dropped.
  void OnRequest(std::function<void()> handler);

 private:
  std::unique_ptr<Listening> listening_;
};

struct InstanceClaim {
  // Held when this process is the running launcher now.
  std::unique_ptr<InstanceChannel> channel;
  // When another running launcher answered the request to come forward: its process id.
  unsigned long answeredBy = 0;
};

// How long a start waits for the running launcher's answer before it takes it for hung.
inline constexpr std::chrono::milliseconds kInstanceAnswerTime{700};

// Whether a program file is a launcher (this program, or one packed from a launcher): the test of
// the channel's holder on systems that name it (Windows), given its program's path.
using LauncherTest = std::function<bool(const std::string& program)>;

// Claims the instance of the key (an application's identity, any text) for the current user (on
// Windows, for the user's session: each Remote Desktop session of one user runs its own). When
// another launcher of the user holds it and answers, it has been asked to come forward and its
// process id is given. When none holds it, or the holder has ended without a word (killed, its
// socket left behind), this process takes the channel. A holder that does not answer within
// kInstanceAnswerTime is taken for hung and never blocks a start: on POSIX its channel is taken
// over; where the system keeps the name for its holder as long as it lives (Windows), this start
// goes on without a channel (neither field set). Fails when the channel cannot be made private
// to the user; the caller then runs without one. Where the system names the holder's process
// (Windows), a holder is trusted only when it runs this program or one that isLauncher accepts,
// in the same session; the process id given is the system's, never the holder's word. A holder
// that is not trusted is treated as one that does not answer.
Result<InstanceClaim> ClaimInstance(std::string_view key, const LauncherTest& isLauncher = {});

// The request's wire form, and the answer's start before the process id.
inline constexpr std::string_view kInstanceRequest = "come forward\n";
inline constexpr std::string_view kInstanceAnswer = "coming ";

// The channel's name for a key: a short hash in hexadecimal, so that any key fits the system's
// limits on socket and pipe names.
std::string InstanceName(std::string_view key);

// The Windows pipe's name for a key, a user (the text of the security id) and a session: named
// pipes are seen from every session, so each session's launcher needs a name of its own.
std::string InstancePipeName(std::string_view key, std::string_view user, unsigned long session);

// Whether the holder's program is the caller's own (paths compared as Windows compares them,
// without regard to ASCII case) or one the test accepts.
bool HolderIsLauncher(const std::string& holder, const std::string& own,
                      const LauncherTest& isLauncher);

}  // namespace platform
