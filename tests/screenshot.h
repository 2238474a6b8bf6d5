// Renders a form or page offscreen to a PNG file under the build folder
// (build/<kind>/screenshots/<name>.png), so a change can be looked at.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <string>

namespace vrel::test {

inline std::string screenshotDir() {
#ifdef VREL_SCREENSHOT_DIR
    return VREL_SCREENSHOT_DIR;
#else
    return "screenshots";
#endif
}

// Grabs the widget at its own size; returns the file written ("" on failure).
inline std::string saveScreenshot(QWidget& widget, const std::string& name) {
    std::filesystem::create_directories(screenshotDir());
    const std::string path = screenshotDir() + "/" + name + ".png";
    widget.ensurePolished();
    const QPixmap picture = widget.grab();
    return picture.save(QString::fromStdString(path), "PNG") ? path : std::string();
}

}  // namespace vrel::test
