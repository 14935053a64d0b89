#pragma once
// The steps of the process's start-up, from the entry to the first page message. With
// KIVO_STARTUP_TRACE set each step is written to standard error as it is reached ("kivo startup
// <epoch ms> <step>"), wall-clock time so that a profiler outside the process can line them up
// with its own clock.
#include <string>
#include <string_view>
#include <vector>

namespace kivo::startup {

// Notes that start-up reached `name`. The first call is the entry; steps after the first page
// message are not written (they are no longer start-up).
void step(std::string_view name);

// Notes a command from a page. The first is the end of the recorded start-up; with the trace
// on, every command is written as it arrives, so that a profile sees the page's boot as the
// back end does.
void page_command(std::string_view command);

// With the trace on, writes that the answer to a page's command went out.
void page_answer(std::string_view command);

// With the trace on, writes that an event went to a window's page (when it is handed to the
// page, not when it was emitted).
void page_event(std::string_view event);

// With the trace on, writes `what` with the time (a step of the page's load the back end sees,
// such as an asset asked for and answered); nothing is kept.
void note(std::string_view what);

// Whether the trace is on: callers skip building a note's text when it is not.
bool tracing();

}  // namespace kivo::startup
