// Program entry: vrel <bootstrap file>
//
// After start-up the event loop runs and the main window's timer drives the
// measurement until the run is ended. The environment variable VREL_TICKS
// (used by tests) bounds the run: 0 ends the program right after start-up,
// n > 0 after n timer ticks.
#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>

#include "app/vrelwin.h"
#include "core/shutdown.h"

namespace {

// -1 when VREL_TICKS is not set or not a whole number of 0 or more.
long tickBound() {
    const char* text = std::getenv("VREL_TICKS");
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) {
        std::cerr << "VREL_TICKS=" << text << " is not a tick count; the run is not bounded." << std::endl;
        return -1;
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    // The board's completion notice (SIGIO) belongs to the event-loop thread,
    // this one: its handler must never run on a thread of Qt's while the
    // timer tick runs here. SIGIO is blocked before the application object
    // starts any thread, so the threads Qt starts during its set-up inherit
    // the block, and is then opened on this thread alone. Threads started
    // later from this thread would inherit the open mask; that is why the
    // board's notice is also directed to the thread that installs the handler
    // (the tick, on this thread) and never to the process as a whole.
    sigset_t boardNotice;
    sigemptyset(&boardNotice);
    sigaddset(&boardNotice, SIGIO);
    pthread_sigmask(SIG_BLOCK, &boardNotice, nullptr);
    QApplication application(argc, argv);
    pthread_sigmask(SIG_UNBLOCK, &boardNotice, nullptr);
    // The application object took the user's locale; numbers stay in C's.
    clx::UseCNumbers();
    try {
        TMainForm mainForm;
        if (!mainForm.getArgs(argc, argv)) return 2;
        mainForm.init();
        std::cout << mainForm.describe() << std::flush;
        const long bound = tickBound();
        if (bound == 0) return 0;
        if (bound > 0) mainForm.setTickLimit(bound);
        const int status = application.exec();
        std::cout << "Ran " << mainForm.ticks() << " timer ticks; the pages were refreshed " << mainForm.refreshes()
                  << " times." << std::endl;
        return status;
    } catch (const vrel::ShutDown& shutDown) {
        // A start-up step that could not go on has said why.
        return shutDown.status();
    } catch (const std::exception& e) {
        // A failure of the start-up or of the run ends the program with a
        // failure status.
        std::cerr << "vrel: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "vrel: unknown failure" << std::endl;
    }
    return 1;
}
