// The program on a real X server (Xvfb), driven as an operator drives it:
// pointer clicks through xdotool, and the X server's own picture of the root
// window, so what is checked is what the screen shows, not what a widget
// would paint if asked. A notice that is shown while the program
// waits must be mapped and drawn while it waits.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "screens/wait_msg.h"
#include "tests/app/scratchconfig.h"
#include "tests/app/xserver.h"
#include "tests/screenshot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace xserver;

// The notice's place on the screen and its three faces in this run: the
// question with its buttons, the warning while the device is looked for, and
// the transfer error.
const QRect kNotice(197, 144, 450, 217);

QImage noticeFace(int kind, bool warning) {
    TWaitForm form(nullptr);
    form.WhichWaitForm(kind);
    if (warning) form.USBOKButtonClick();
    form.resize(kNotice.size());
    return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// With no USB device the transfer ends in "File Transfer Error / Restarting
// Acquisition", shown for three seconds while the program waits: the X
// server must show it then (a wait that holds the event loop leaves the
// warning before it frozen on screen and never maps the error).
TEST(XServer, TheTransferErrorNoticeIsOnScreenWhileTheProgramWaits) {
    for (const char* program : {kXvfb, kXdotool})
        ASSERT_TRUE(fs::exists(program)) << program << " is missing: scripts/install-deps installs it";
    scratchconfig::ScratchConfig config;
    const fs::path usb = config.root() / "usb";  // no qyrflash folder: no device
    fs::create_directories(usb);
    XServer x(config.root());
    ASSERT_FALSE(x.display().empty()) << scratchconfig::readText(config.root() / "xvfb.log");

    const QImage question = noticeFace(TWaitForm::kInsertUSB, false);
    const QImage warning = noticeFace(TWaitForm::kInsertUSB, true);
    const QImage error = noticeFace(TWaitForm::kTransferError, false);
    ASSERT_GT(difference(warning, error), 1.0);  // the faces can be told apart

    Child vrel({VREL_PROGRAM, config.bootPath()},
               {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "VREL_USB_ROOT=" + usb.string(),
                "ASAN_OPTIONS=detect_leaks=0"},
               (config.root() / "vrel.log").string());

    // Eventual states, each with a generous bound for a loaded machine.
    auto waitFor = [&](const std::function<QImage()>& take, const std::function<bool(const QImage&)>& seen,
                       int seconds, QImage& shot) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until && vrel.running()) {
            shot = take();
            if (!shot.isNull() && seen(shot)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    auto root = [&] { return x.root(); };
    // The notice's place in the root window's picture.
    auto notice = [&]() -> QImage {
        const QImage shot = x.root();
        return shot.isNull() ? QImage() : shot.copy(kNotice);
    };
    auto face = [&](const QImage& picture) -> int {
        const double q = difference(picture, question), w = difference(picture, warning), e = difference(picture, error);
        if (e < w && e < q && e < 40.0) return TWaitForm::kTransferError;
        if (q < w && q < e && q < 40.0) return TWaitForm::kInsertUSB;
        return -1;
    };
    const QRect fileButton(603, 534, 50, 50);
    auto dashboardDrawn = [&](const QImage& shot) {
        const QImage button = shot.copy(fileButton);
        for (int y = 0; y < button.height(); ++y)
            for (int x0 = 0; x0 < button.width(); ++x0)
                if (qGray(button.pixel(x0, y)) > 40) return true;
        return false;
    };

    QImage shot;
    ASSERT_TRUE(waitFor(root, dashboardDrawn, 240, shot)) << scratchconfig::readText(config.root() / "vrel.log");
    save(shot, "x_screen_running");

    // File Transfer, then OK on the question; a click that came too early is
    // given again.
    bool asked = false;
    for (int attempt = 0; attempt < 6 && !asked; ++attempt) {
        x.click(fileButton.center().x(), fileButton.center().y());
        asked = waitFor(notice, [&](const QImage& s) { return face(s) == TWaitForm::kInsertUSB; }, 20, shot);
    }
    ASSERT_TRUE(asked) << scratchconfig::readText(config.root() / "vrel.log");
    save(shot, "x_notice_insert_usb");

    // OK: the warning, then (no device) the transfer error for three seconds
    // while the program waits before it restarts.
    bool errorShown = false;
    for (int attempt = 0; attempt < 6 && !errorShown; ++attempt) {
        x.click(kNotice.left() + 295 + 25, kNotice.top() + 141 + 25);
        errorShown =
            waitFor(notice, [&](const QImage& s) { return face(s) == TWaitForm::kTransferError; }, 30, shot);
        if (!errorShown && face(notice()) != TWaitForm::kInsertUSB) break;  // past the question: no retry
    }
    EXPECT_TRUE(errorShown) << "the transfer error never reached the screen\n"
                            << scratchconfig::readText(config.root() / "vrel.log");
    save(shot, "x_notice_transfer_error");
    save(x.root(), "x_screen_after_transfer_error");
    EXPECT_TRUE(vrel.running());
}

}  // namespace
