// One QApplication for a test program's GUI tests (offscreen in CTest).
#pragma once

#include <QApplication>

namespace vrel::test {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "vrel-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance()
                                   ? static_cast<QApplication*>(QApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

}  // namespace vrel::test
