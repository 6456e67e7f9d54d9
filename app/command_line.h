// bookdb's commands without a window: "check" and "fill" run the same
// feature code as the window's buttons, with a console view on standard
// error instead of the window, and need no display.
#pragma once

namespace app {

// Exit statuses of a command-line run.
enum ExitStatus {
  kExitDone = 0,     // done (with --plan: nothing to change)
  kExitError = 1,    // an error; its message went to standard error
  kExitUsage = 2,    // the command line was wrong
  kExitChanges = 3,  // with --plan: a check would change the catalogue
};

// Runs the command named by the arguments (argv[1] on) and returns the exit
// status.  Makes its own QCoreApplication.
int RunCommandLine(int argc, char** argv);

}  // namespace app
