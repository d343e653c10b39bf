// The launcher's threads, by kind: the one owner that starts each, and how each ends. A thread its
// owner waits for is joined by that owner. Every other one is started by StartThread and is
// abandoned in one place, EndProcess, if its own end has not come by then: none of them holds
// anything that must be released or written first (EndProcess drains the standard streams itself).
// A new kind of thread gets a row here.
//
//   kind                       owner                          end
//   interrupt watch            WatchInterrupts                the end of the process
//   standard output and error  their StreamWriter             the end of the process, once
//     writers                                                 EndProcess has drained them
//   server (first event loop)  main                           the end of the process
//   event loops past the first http::Serve                    joined by Serve once its loops stop
//   request workers (two)      http::Serve                    stopped and joined by Serve once its
//                                                             loops stop
//   instance requests          the InstanceChannel            joined when the channel goes; the
//                                                             launcher's own lasts to the end of
//                                                             the process
//   browser watch              the window                     the browser's exit, once collected
//   start page cap             the window                     the start page's release, or the cap
//   kept profile's patience    the window                     the browser's exit, or the patience
//   window place follower      the window                     the browser's exit
//   browser error drain        the window                     the close of every other end of the
//                                                             browser's error pipe
//   DevTools reading           the DevTools pipe              the channel's end, or a stop from
//                                                             the session's handlers
//   page calls                 the page bridge's two pools    the pool's finish, once its queue is
//                                                             empty; one still busy when the
//                                                             patience has run out is left to the
//                                                             end of the process
//   another app window's       the OtherWindows               the reply to its last set-up
//     set-up                                                  command, or the session's end
//   another app window's       the OtherWindows (at most      the end of the browser started
//     start                    kMaxAppWindows at once)        again on the same profile
//   the desktop's opener       the OtherWindows (one at a     its queue found empty
//                              time)
//   live reload watch          StartLiveReload (development   the end of the process, or a failed
//                              mode, one at most)             watch
//   program error drain        Process::ReadOutputToEnd       joined; after a failure, the end of
//     (Windows)                                               the program's group
#pragma once

#include <thread>
#include <utility>

namespace platform {

// Starts a thread that nobody joins, for work of a kind the table above gives an end. The work
// owns what it captures for as long as it runs.
template <class Work>
void StartThread(Work&& work) {
  std::thread(std::forward<Work>(work)).detach();
}

}  // namespace platform
