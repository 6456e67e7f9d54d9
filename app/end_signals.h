// SIGTERM, SIGINT and SIGHUP ask the program to end.  A signal handler may
// do next to nothing, so it only writes a byte to a socket; a notifier on
// the other end hands the request to the Qt event loop, where the program's
// own handler runs between two steps of whatever it is doing (at its next
// processing of events).  The window closes as by its close box; a command
// run without a window stops at its next step.  Either way the tables write
// what they hold back, and the program ends as usual.
#pragma once

#include <functional>

#include "platform/text/exception.h"

namespace app {

// Raised by a command run without a window at its next step once a signal
// asked the program to end.
class EEndRequested : public text::Exception {
 public:
  using Exception::Exception;
};

class EndSignals {
 public:
  // Needs the QCoreApplication; `on_request` runs in its loop, once per
  // signal received.
  explicit EndSignals(std::function<void()> on_request);
  // The signals end the program at once again.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
};

// Whether a signal has asked the program to end (noted when the event loop
// handled it).
bool EndRequested();
// The number of the last signal that asked the program to end; 0 if none.
int EndSignal();
// The exit status of a program that ended cleanly because a signal asked it
// to: 128 + the signal's number, as a shell reports a program the signal
// ended (130 for SIGINT, 143 for SIGTERM).  `status` when no signal came.
int ExitStatusAfterSignal(int status);

}  // namespace app
