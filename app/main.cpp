// Program entry: vrel <bootstrap file>
#include <QApplication>
#include <csignal>
#include <exception>
#include <iostream>
#include <pthread.h>

#include "app/vrelwin.h"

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
    try {
        TMainForm mainForm;
        if (!mainForm.getArgs(argc, argv)) return 2;
        mainForm.init();
        std::cout << mainForm.describe() << std::flush;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vrel: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "vrel: unknown failure" << std::endl;
    }
    return 1;
}
