// The page's runs of programs: the native side of Kiroapi_run, the control calls by which a page
// stops a run and makes room for more of its output, and the page's script that puts Kiroapi_run in
// place over its binding.
//
// A run's call carries ["start", token, args, options] and settles with a list of texts: "exit",
// the exit status (empty when a signal ended the program), the signal's name (or empty), standard
// output and standard error; or "error" (or "stopped"), the message, an empty text, and the output
// there was. Its live output reaches the page as statements ahead of the settle, and the page
// answers each with a control call ["ack", token, bytes]; ["stop", token] ends the run.
#pragma once

#include <string>

#include "windowshell/page_scripts.hpp"

constexpr const char* kRunFunction = "Kiroapi_run";
// Bound beside it, answered at once, so that a stop or an acknowledgement never waits for a run.
constexpr const char* kRunControlFunction = "Kiroapi_run_control";

// Live output a page has not acknowledged yet, per run, beyond which the program's output is not
// read: its writes wait, and nothing else does.
constexpr std::size_t kLiveOutputWindow = 1024 * 1024;

windowshell::CallResult RunProgramCall(const boost::json::array& args,
                                       const windowshell::CallProgress& progress);
windowshell::CallResult RunControlCall(const boost::json::array& args);

// Run after the installer of each of the two functions, in whatever order they come (another
// window replays them in its own): it puts Kiroapi_run in place once both are there.
std::string RunPageScript();
