// Ctrl+C and stop requests on POSIX: the signals are taken by a thread of their own.
#include <signal.h>

#include "platform/backend.hpp"
#include "platform/platform.hpp"

namespace platform {

void WatchInterrupts() {
  // A peer that goes away mid-write fails that write; it does not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Waits for signals for as long as the process lives; it owns nothing, so it may simply end with
  // the process.
  StartThread([signals] {
    for (;;) {
      int received = 0;
      if (::sigwait(&signals, &received) == 0) DeliverInterrupt();
    }
  });
}

}  // namespace platform
