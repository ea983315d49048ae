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
#include <semaphore.h>

#include <atomic>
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

#elif defined(__EMSCRIPTEN__)

// A web page sends no signals, and its temporary files live in memory that
// goes with the page.
void installStopHandlers() {}

#else

namespace {

// The stop signals rasconv handles (those not ignored when it started), the
// last one caught, and the semaphore the handler wakes the remover with:
// sem_post is safe in a handler, the removal (it takes a lock) is not.
sigset_t stopSet;
volatile sig_atomic_t caughtSignal = 0;
sem_t stopRaised;
std::atomic<bool> removerRunning{false};

[[noreturn]] void removeThenStop() {
    while (sem_wait(&stopRaised) != 0) {
    }
    const int signal = caughtSignal;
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

// Until the first temporary file there is nothing to remove, and the signal
// ends the process as it would have without the handler; from then on the
// remover thread does the work.
void onStop(int signal) {
    if (!removerRunning.load(std::memory_order_acquire)) {
        std::signal(signal, SIG_DFL);
        raise(signal);  // delivered as the handler returns
        return;
    }
    caughtSignal = signal;
    sem_post(&stopRaised);
}

// Started just before the first temporary file is made, with the stop
// signals blocked in it so that the handler runs in the threads at work.
void startRemover() {
    if (sem_init(&stopRaised, 0, 0) != 0) return;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSet, &previous);
    std::thread(removeThenStop).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    removerRunning.store(true, std::memory_order_release);
}

// A write to a pipe nobody reads any more raises SIGPIPE in the writing
// thread.  That thread is inside write(), holding nothing of the temporary
// files' list, so the handler can take the list's lock: the files go, then
// the process ends by SIGPIPE as it would have without the handler.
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
    sigemptyset(&stopSet);
    struct sigaction action {};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
            sigaddset(&stopSet, signal);
            sigaction(signal, &action, nullptr);
        }
    }
    beforeFirstTemporaryFile(startRemover);
}

#endif

}  // namespace rasconv
