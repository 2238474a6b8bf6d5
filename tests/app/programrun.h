// The program run in a child process of the tests over configuration files:
// started on a configuration, its timer driven tick by tick on a virtual
// clock, and the child ended with a status that tells the parent how.
#pragma once

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "app/vrelwin.h"
#include "core/shutdown.h"
#include "platform/system/clock.h"
#include "tests/app/scratchconfig.h"

namespace programrun {

[[noreturn]] inline void endChild(int status) {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}

// Starts the program on the configuration and runs its timer for `ticks`
// ticks on a virtual clock; then `atEnd` sees it. A start-up that ends the
// program ends the child with its status, after leaving the file "shutdown".
// The ticks are this loop's alone: the program's timer, which fires in real
// time, is stopped before events are processed, or a slow start-up or a
// pause would add a tick at a virtual time that another run does not have.
// A paced run lets twice the timer's interval of real time pass, the virtual
// clock standing, and processes events after the start-up, at every tenth
// tick and before the end.
inline void runProgram(const scratchconfig::ScratchConfig& config, int ticks, const std::filesystem::path& scratch,
                       bool paced, const std::function<void(TMainForm&)>& atEnd) {
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    try {
        TMainForm form;
        std::string arg = config.bootPath();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        if (!form.getArgs(2, argv)) endChild(2);
        form.init();
        const auto events = [&form, paced] {
            if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(2 * std::max(form.Timer1->Interval(), 1)));
            form.Timer1->SetEnabled(false);
            QApplication::processEvents();
        };
        events();
        for (int tick = 0; tick < ticks; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
            if (paced && tick % 10 == 9) events();
        }
        events();
        atEnd(form);
    } catch (const vrel::ShutDown& shutDown) {
        std::ofstream(scratch / "shutdown") << shutDown.status();
        endChild(shutDown.status() == 0 ? 99 : shutDown.status());
    } catch (const std::exception& e) {
        std::cerr << "vrel: " << e.what() << std::endl;
        endChild(1);
    }
}

}  // namespace programrun
