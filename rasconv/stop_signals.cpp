#include "stop_signals.h"

#include <cstdlib>
#include <thread>

#include "temporary_files.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

namespace rasconv {
using namespace rashost;

#ifdef _WIN32

namespace {

// Runs on a thread the system starts for the event.  Returning FALSE lets
// the default handler end the process, with STATUS_CONTROL_C_EXIT.
BOOL WINAPI onControlEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        removeAllTemporaryFiles();
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

void installStopHandlers() { SetConsoleCtrlHandler(onControlEvent, TRUE); }

#else

namespace {

[[noreturn]] void waitForStop(sigset_t set) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    removeAllTemporaryFiles();
    // Ended by the signal itself, with its default action: the parent sees
    // what it sent, not an exit status made to look like it.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Not reached: the default action of all three ends the process.
    std::_Exit(128 + signal);
}

// A write to a pipe nobody reads any more raises SIGPIPE in the writing
// thread, which cannot wait for it elsewhere.  That thread is inside write(),
// holding nothing of the temporary files' list, so the handler can take the
// list's lock: the files go, then the process ends by SIGPIPE as it would
// have without the handler.
void onBrokenPipe(int signal) {
    removeAllTemporaryFiles();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void installStopHandlers() {
    struct sigaction pipe {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler != SIG_IGN) {
        struct sigaction action {};
        action.sa_handler = onBrokenPipe;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    }
    // A signal ignored when rasconv started (nohup, a background job of a
    // shell without job control) stays ignored.
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, signal);
    }
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread(waitForStop, set).detach();
}

#endif

}  // namespace rasconv
