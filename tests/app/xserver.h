// Helpers of the tests that run on a real X server (Xvfb): programs started
// with an argument vector (never a shell), the server itself, pointer clicks
// through xdotool and the root window's picture through xwd.
#pragma once

#include <QImage>
#include <QString>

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
inline const char* const kXwd = "/usr/bin/xwd";

// A program started with an argument vector (never a shell); standard output
// and error go to `log`. `extraFd`, when given, becomes descriptor 3 of the
// child. Stopped (TERM, then KILL) when it goes out of scope.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
          int extraFd = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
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
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

inline int maskShift(std::uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// A true-colour xwd picture (Z pixmap, 24 or 32 bits a pixel) as an image;
// a null image for anything else.
inline QImage readXwd(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 100) return {};
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    auto field = [b](int i) { return bigEndian32(b + 4 * i); };
    const std::uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
    const std::uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
    const std::uint32_t red = field(14), green = field(15), blue = field(16), colours = field(19);
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0) return {};
    const std::size_t start = headerSize + std::size_t(colours) * 12;
    if (bytes.size() < start + std::size_t(bytesPerLine) * height) return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const int bytesPerPixel = int(bitsPerPixel / 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = b + start + std::size_t(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + std::size_t(x) * bytesPerPixel;
            std::uint32_t v = 0;
            for (int k = 0; k < bytesPerPixel; ++k) {
                const int shift = byteOrder == 0 ? 8 * k : 8 * (bytesPerPixel - 1 - k);
                v |= std::uint32_t(p[k]) << shift;
            }
            out[x] = qRgb(int((v & red) >> maskShift(red)), int((v & green) >> maskShift(green)),
                          int((v & blue) >> maskShift(blue)));
        }
    }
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

    // The root window as the server holds it; a null image when xwd failed.
    QImage root() const {
        const fs::path file = scratch_ / "root.xwd";
        std::error_code ec;
        fs::remove(file, ec);
        const int status = runToEnd({kXwd, "-root", "-silent", "-display", display_, "-out", file.string()}, {},
                                    (scratch_ / "xwd.log").string());
        return status == 0 ? readXwd(file) : QImage();
    }
    // The viewable windows whose name matches `pattern` (xdotool's search).
    std::vector<unsigned long> windows(const std::string& pattern) const {
        const fs::path found = scratch_ / "found.txt";
        std::error_code ec;
        fs::remove(found, ec);
        runToEnd({kXdotool, "search", "--onlyvisible", "--name", pattern}, {"DISPLAY=" + display_}, found.string());
        std::vector<unsigned long> ids;
        std::ifstream in(found);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(std::stoul(line));
        }
        return ids;
    }
    // The server's picture of one window; a null image when xwd failed.
    QImage window(unsigned long id) const {
        const fs::path file = scratch_ / "window.xwd";
        std::error_code ec;
        fs::remove(file, ec);
        const int status = runToEnd({kXwd, "-id", std::to_string(id), "-silent", "-display", display_, "-out",
                                     file.string()},
                                    {}, (scratch_ / "xwd.log").string());
        return status == 0 ? readXwd(file) : QImage();
    }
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
