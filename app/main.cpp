// Program entry: vrel <bootstrap file>
#include <QApplication>
#include <exception>
#include <iostream>

#include "app/vrelwin.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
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
