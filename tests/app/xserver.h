// Helpers of the tests that run on a real X server (Xvfb): programs started
// with an argument vector (never a shell), the server itself, pointer clicks
// through xdotool and the root window's picture read from the server with
// GetImage (the frame buffer as a screen would show it).
#pragma once

#include <QImage>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/screenshot.h"

namespace xserver {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const char* const kXvfb = "/usr/bin/Xvfb";
inline const char* const kXdotool = "/usr/bin/xdotool";

// In a forked child: standard output and error to `log`, `extraFd` (when
// given) as descriptor 3, `env` added, then the program by its argument
// vector (never a shell); status 127 when it cannot be run.
[[noreturn]] inline void execInChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     const std::string& log, int extraFd = -1) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    if (extraFd >= 0) ::dup2(extraFd, 3);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// A program started with an argument vector (never a shell); standard output
// and error go to `log`. `extraFd`, when given, becomes descriptor 3 of the
// child. Stopped (TERM, then KILL) when it goes out of scope.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
          int extraFd = -1) {
        pid_ = ::fork();
        if (pid_ == 0) execInChild(argv, env, log, extraFd);
    }
    ~Child() { stop(); }
    // Left running past this object (a server that ends with its last client).
    void detach() { pid_ = -1; }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Runs a program to its end; its exit status (-1 when it did not end normally).
inline int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid == 0) execInChild(argv, env, log);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int maskShift(std::uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The root window of `display` as the server holds it: a GetImage of the root
// (which takes in every window mapped on it), Z pixmap of a true-colour root
// visual of 24 or 32 bits a pixel. A null image when the server cannot be
// reached or the format is another.
inline QImage rootPicture(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
    if (c == nullptr || xcb_connection_has_error(c)) {
        if (c != nullptr) xcb_disconnect(c);
        return {};
    }
    QImage image;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;
    const xcb_visualtype_t* visual = nullptr;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !visual; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) visual = v.data;
    int bitsPerPixel = 0;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth) bitsPerPixel = f.data->bits_per_pixel;
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, std::uint16_t(width), std::uint16_t(height),
                         ~0u),
        nullptr);
    if (reply != nullptr && visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
        (bitsPerPixel == 32 || bitsPerPixel == 24)) {
        const unsigned char* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        const int bytesPerPixel = bitsPerPixel / 8;
        const int pad = setup->bitmap_format_scanline_pad;
        const int bytesPerLine = ((width * bitsPerPixel + pad - 1) / pad) * pad / 8;
        if (length >= bytesPerLine * height) {
            const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
            const std::uint32_t red = visual->red_mask, green = visual->green_mask, blue = visual->blue_mask;
            image = QImage(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y) {
                const unsigned char* row = data + std::size_t(y) * bytesPerLine;
                auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    const unsigned char* p = row + std::size_t(x) * bytesPerPixel;
                    std::uint32_t v = 0;
                    for (int k = 0; k < bytesPerPixel; ++k)
                        v |= std::uint32_t(p[k]) << (lsbFirst ? 8 * k : 8 * (bytesPerPixel - 1 - k));
                    out[x] = qRgb(int((v & red) >> maskShift(red)), int((v & green) >> maskShift(green)),
                                  int((v & blue) >> maskShift(blue)));
                }
            }
        }
    }
    std::free(reply);
    xcb_disconnect(c);
    return image;
}

// Mean absolute difference of two pictures of one size, per colour channel.
inline double difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1e9;
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// An Xvfb of 800 x 600 on a display number it picks itself (-displayfd).
class XServer {
public:
    // `endsWithLastClient`: the server ends by itself once its last client
    // has gone (for a server that the test process itself uses as its display).
    explicit XServer(const fs::path& scratch, bool endsWithLastClient = false) : scratch_(scratch) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        server_ = std::make_unique<Child>(
            endsWithLastClient ? std::vector<std::string>{kXvfb, "-displayfd", "3", "-screen", "0", "800x600x24",
                                                          "-nolisten", "tcp", "-br", "-terminate"}
                               : std::vector<std::string>{kXvfb, "-displayfd", "3", "-screen", "0", "800x600x24",
                                                          "-nolisten", "tcp", "-br", "-noreset"},
            std::vector<std::string>{}, (scratch_ / "xvfb.log").string(), fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < until && number.find('\n') == std::string::npos) {
            if (::poll(&p, 1, 500) > 0) {
                char c[16];
                const ssize_t n = ::read(fds[0], c, sizeof c);
                if (n <= 0) break;
                number.append(c, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
        if (endsWithLastClient) server_->detach();
    }
    const std::string& display() const { return display_; }

    // The root window as the server holds it; a null image when it cannot be read.
    QImage root() const { return rootPicture(display_); }
    void pointTo(int x, int y) const {
        runToEnd({kXdotool, "mousemove", std::to_string(x), std::to_string(y)}, {"DISPLAY=" + display_},
                 (scratch_ / "xdotool.log").string());
    }
    void click(int x, int y) const {
        const std::vector<std::string> env{"DISPLAY=" + display_};
        const std::string log = (scratch_ / "xdotool.log").string();
        runToEnd({kXdotool, "mousemove", std::to_string(x), std::to_string(y)}, env, log);
        runToEnd({kXdotool, "click", "1"}, env, log);
    }

private:
    fs::path scratch_;
    std::unique_ptr<Child> server_;
    std::string display_;
};

// Saves a picture as <screenshots>/<name>.png.
inline void save(const QImage& image, const std::string& name) {
    fs::create_directories(vrel::test::screenshotDir());
    image.save(QString::fromStdString(vrel::test::screenshotDir() + "/" + name + ".png"), "PNG");
}

}  // namespace xserver
