// What rasconv does when it is told to stop (Ctrl+C, SIGTERM, SIGHUP; the
// console's control events on Windows): every temporary file of the run is
// removed, then the process ends as the signal would have ended it, so the
// shell sees 128 + the signal number.  SIGPIPE (standard output's reader has
// gone) does the same.
#ifndef RASCONV_STOP_SIGNALS_H
#define RASCONV_STOP_SIGNALS_H

namespace rasconv {

// Called first thing in main, before any other thread starts.  On POSIX a
// handler catches the stop signals; from the first temporary file on, one
// thread of its own, woken by the handler, removes the files, so the cleanup
// runs as ordinary code (it takes a lock), not in a handler that interrupted
// who knows what.  A run that makes no temporary file starts no thread.
void installStopHandlers();

}  // namespace rasconv

#endif  // RASCONV_STOP_SIGNALS_H
