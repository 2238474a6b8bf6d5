// Draws the pictures of the screens (buttons in their up, over, down and
// limit states, rate pictures, panel and bar backgrounds) as BMP files.
//
//   makepictures LIST FOLDER
//       draws every picture of the list file into the folder
//   makepictures --check LIST FOLDER [CONFIG_FILE ...]
//       exit status 0 when every picture of the list, and every "*.bmp" name
//       the configuration files give, is a readable picture in the folder
//
// Runs without a display (QT_QPA_PLATFORM=offscreen).
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class State { Up, Over, Down, Max };

struct Entry {
    std::string kind;   // button, arrow, rate, panel, bar
    std::string stem;
    int width = 0;
    int height = 0;
    std::string glyph;  // button and arrow glyph, or the rate's text
    std::string text;   // the words of a "text" glyph
    int line = 0;
};

struct Picture {
    std::string name;
    const Entry* entry;
    State state;
};

bool readList(const std::string& path, std::vector<Entry>& entries) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "makepictures: can't open " << path << std::endl;
        return false;
    }
    bool ok = true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        Entry e;
        e.line = number;
        if (!(words >> e.kind) || e.kind[0] == '#') continue;
        if (!(words >> e.stem >> e.width >> e.height) || e.width <= 0 || e.height <= 0 || e.width > 4000 ||
            e.height > 4000) {
            std::cerr << path << " line " << number << ": needs a name and a size" << std::endl;
            ok = false;
            continue;
        }
        std::vector<std::string> rest;
        for (std::string w; words >> w;) rest.push_back(w);
        auto join = [&](std::size_t from) {
            std::string s;
            for (std::size_t i = from; i < rest.size(); ++i) s += (s.empty() ? "" : " ") + rest[i];
            return s;
        };
        if (e.kind == "button" || e.kind == "arrow") {
            if (rest.empty()) {
                std::cerr << path << " line " << number << ": needs a glyph" << std::endl;
                ok = false;
                continue;
            }
            e.glyph = rest[0];
            e.text = join(1);
        } else if (e.kind == "rate") {
            e.glyph = "text";
            e.text = join(0);
        } else if (e.kind != "panel" && e.kind != "bar") {
            std::cerr << path << " line " << number << ": unknown kind " << e.kind << std::endl;
            ok = false;
            continue;
        }
        entries.push_back(e);
    }
    return ok;
}

std::vector<Picture> picturesOf(const std::vector<Entry>& entries) {
    std::vector<Picture> out;
    for (const Entry& e : entries) {
        if (e.kind == "button" || e.kind == "arrow") {
            out.push_back({e.stem + "Up.bmp", &e, State::Up});
            out.push_back({e.stem + "Ov.bmp", &e, State::Over});
            out.push_back({e.stem + "Dn.bmp", &e, State::Down});
            if (e.kind == "arrow") out.push_back({e.stem + "Max.bmp", &e, State::Max});
        } else {
            out.push_back({e.stem + ".bmp", &e, State::Up});
        }
    }
    return out;
}

// ---- drawing ---------------------------------------------------------------------

struct Palette {
    QColor face;
    QColor edge;
    QColor ink;
};

Palette paletteOf(State state) {
    switch (state) {
        case State::Over:
            return {QColor(96, 148, 206), QColor(28, 52, 88), QColor(255, 255, 255)};
        case State::Down:
            return {QColor(34, 62, 104), QColor(12, 24, 44), QColor(226, 234, 244)};
        case State::Max:
            return {QColor(168, 170, 174), QColor(120, 122, 126), QColor(214, 216, 220)};
        case State::Up:
        default:
            return {QColor(62, 106, 160), QColor(24, 44, 76), QColor(255, 255, 255)};
    }
}

QFont boldFont(int pixels) {
    QFont f("Nimbus Sans");
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}

// Text as large as fits the box, at most `pixels` high.
void drawFittedText(QPainter& p, const QRectF& box, const QString& text, int pixels) {
    for (int size = pixels; size >= 7; --size) {
        p.setFont(boldFont(size));
        const QRectF need = p.boundingRect(box, Qt::AlignCenter, text);
        if (need.width() <= box.width() && need.height() <= box.height()) break;
    }
    p.drawText(box, Qt::AlignCenter, text);
}

// Glyphs are drawn in a 50 x 50 frame scaled to the button.
void drawGlyph(QPainter& p, const Entry& e, const Palette& c, const QRectF& area) {
    const std::string& g = e.glyph;
    p.save();
    p.translate(area.topLeft());
    p.scale(area.width() / 50.0, area.height() / 50.0);
    QPen pen(c.ink, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF centre(25, 25);
    if (g == "gear") {
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(centre + QPointF(11 * std::cos(a), 11 * std::sin(a)),
                       centre + QPointF(16 * std::cos(a), 16 * std::sin(a)));
        }
        p.drawEllipse(centre, 11, 11);
        p.drawEllipse(centre, 4, 4);
    } else if (g == "usb") {
        p.drawRoundedRect(QRectF(15, 20, 20, 20), 3, 3);  // the stick
        p.drawRect(QRectF(19, 10, 12, 10));               // its plug
        p.drawLine(QPointF(22, 14), QPointF(22, 15));
        p.drawLine(QPointF(28, 14), QPointF(28, 15));
    } else if (g == "power") {
        p.drawArc(QRectF(12, 13, 26, 26), 120 * 16, 300 * 16);
        p.drawLine(QPointF(25, 9), QPointF(25, 25));
    } else if (g == "check") {
        pen.setWidthF(4.5);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({QPointF(12, 26), QPointF(21, 35), QPointF(38, 15)}));
    } else if (g == "target") {
        p.drawEllipse(centre, 15, 15);
        p.drawEllipse(centre, 8, 8);
        p.setBrush(c.ink);
        p.drawEllipse(centre, 2, 2);
    } else if (g == "clock") {
        p.drawEllipse(centre, 15, 15);
        p.drawLine(centre, QPointF(25, 15));
        p.drawLine(centre, QPointF(33, 25));
    } else if (g == "shift") {
        p.drawLine(QPointF(10, 25), QPointF(40, 25));
        p.drawPolyline(QPolygonF({QPointF(16, 19), QPointF(10, 25), QPointF(16, 31)}));
        p.drawPolyline(QPolygonF({QPointF(34, 19), QPointF(40, 25), QPointF(34, 31)}));
        p.drawLine(QPointF(25, 13), QPointF(25, 37));
    } else if (g == "numeric") {
        drawFittedText(p, QRectF(4, 8, 42, 34), "1.23", 17);
    } else if (g == "spectrum" || g == "chart" || g == "xy") {
        QPen axis(c.ink, 2.0);
        p.setPen(axis);
        p.drawLine(QPointF(10, 10), QPointF(10, 40));
        p.drawLine(QPointF(10, 40), QPointF(41, 40));
        p.setPen(pen);
        QPolygonF curve;
        if (g == "spectrum") {  // a baseline with one absorption dip
            for (int i = 0; i <= 30; ++i) {
                const double x = i - 15.0;
                curve << QPointF(11 + i, 14 + 20 / (1 + x * x / 6.0));
            }
            p.drawPolyline(curve);
        } else if (g == "chart") {
            curve << QPointF(12, 30) << QPointF(18, 24) << QPointF(23, 28) << QPointF(29, 17) << QPointF(34, 21)
                  << QPointF(40, 13);
            p.drawPolyline(curve);
        } else {
            p.setBrush(c.ink);
            for (QPointF pt : {QPointF(15, 33), QPointF(20, 30), QPointF(24, 26), QPointF(30, 22), QPointF(36, 16)})
                p.drawEllipse(pt, 2, 2);
            p.setPen(QPen(c.ink, 1.5, Qt::DashLine));
            p.drawLine(QPointF(12, 36), QPointF(40, 13));
        }
    } else if (g == "up" || g == "down") {
        p.setPen(Qt::NoPen);
        p.setBrush(c.ink);
        QPolygonF tri;
        if (g == "up") tri << QPointF(25, 10) << QPointF(40, 38) << QPointF(10, 38);
        else tri << QPointF(25, 40) << QPointF(40, 12) << QPointF(10, 12);
        p.drawPolygon(tri);
    } else {  // "text"
        drawFittedText(p, QRectF(3, 3, 44, 44), QString::fromStdString(e.text), 18);
    }
    p.restore();
}

QImage drawButton(const Entry& e, State state) {
    const Palette c = paletteOf(state);
    QImage img(e.width, e.height, QImage::Format_RGB32);
    img.fill(QColor(212, 208, 200));  // the bars' colour around the rounded corners
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(e.width, e.height) / 6.0;
    const QRectF face(0.5, 0.5, e.width - 1.0, e.height - 1.0);
    p.setPen(QPen(c.edge, e.width >= 40 ? 2.0 : 1.0));
    p.setBrush(c.face);
    p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A raised face has a light upper rim; a pressed one a dark rim and its
    // content moved down and right by one pixel.
    const double inset = e.width >= 40 ? 3.0 : 2.0;
    const QRectF rim = face.adjusted(inset, inset, -inset, -inset);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(state == State::Down ? c.edge : c.face.lighter(135), 1.0));
    p.drawLine(rim.topLeft() + QPointF(radius / 2, 0), rim.topRight() - QPointF(radius / 2, 0));
    QRectF content(0, 0, e.width, e.height);
    if (state == State::Down) content.translate(1, 1);
    drawGlyph(p, e, c, content);
    return img;
}

QImage drawRate(const Entry& e) {
    QImage img(e.width, e.height, QImage::Format_RGB32);
    img.fill(QColor(212, 208, 200));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(24, 44, 76), 2.0));
    p.setBrush(QColor(236, 240, 226));  // a display face: dark figures on light
    p.drawRoundedRect(QRectF(1.5, 1.5, e.width - 3.0, e.height - 3.0), 5, 5);
    p.setPen(QColor(20, 30, 40));
    p.setFont(boldFont(std::max(7, e.height / 6)));
    p.drawText(QRectF(0, 4, e.width, e.height / 4.0), Qt::AlignCenter, "avg");
    drawFittedText(p, QRectF(4, e.height * 0.3, e.width - 8.0, e.height * 0.6), QString::fromStdString(e.text),
                   e.height / 3);
    return img;
}

QImage drawPanel(const Entry& e) {
    QImage img(e.width, e.height, QImage::Format_RGB32);
    img.fill(QColor(236, 235, 230));
    QPainter p(&img);
    p.setPen(QPen(QColor(62, 106, 160), 3.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 1.5, e.width - 3.0, e.height - 3.0));
    p.setPen(QPen(QColor(180, 186, 196), 1.0));
    p.drawRect(QRectF(5.5, 5.5, e.width - 11.0, e.height - 11.0));
    return img;
}

QImage drawBar(const Entry& e) {
    QImage img(e.width, e.height, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient shade(0, 0, 0, e.height);
    shade.setColorAt(0.0, QColor(226, 223, 216));
    shade.setColorAt(1.0, QColor(200, 196, 188));
    p.fillRect(img.rect(), shade);
    p.setPen(QColor(120, 118, 112));
    p.drawLine(0, 0, e.width - 1, 0);
    p.setPen(QColor(248, 248, 244));
    p.drawLine(0, 1, e.width - 1, 1);
    return img;
}

QImage draw(const Picture& pic) {
    const Entry& e = *pic.entry;
    if (e.kind == "button" || e.kind == "arrow") return drawButton(e, pic.state);
    if (e.kind == "rate") return drawRate(e);
    if (e.kind == "panel") return drawPanel(e);
    return drawBar(e);
}

// "*.bmp" words of configuration files (rate tables, display selectors).
std::set<std::string> configuredNames(const std::vector<std::string>& files) {
    std::set<std::string> names;
    for (const std::string& path : files) {
        std::ifstream in(path);
        for (std::string word; in >> word;) {
            if (word.size() > 4 && word.compare(word.size() - 4, 4, ".bmp") == 0) {
                names.insert(std::filesystem::path(word).filename().string());
            }
        }
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool check = !args.empty() && args[0] == "--check";
    if (check) args.erase(args.begin());
    if (args.size() < 2 || (!check && args.size() != 2)) {
        std::cerr << "usage: makepictures [--check] LIST FOLDER [CONFIG_FILE ...]" << std::endl;
        return 2;
    }
    QGuiApplication app(argc, argv);
    std::vector<Entry> entries;
    if (!readList(args[0], entries)) return 1;
    const std::vector<Picture> pictures = picturesOf(entries);
    const std::filesystem::path folder(args[1]);

    if (check) {
        std::set<std::string> names;
        for (const Picture& pic : pictures) names.insert(pic.name);
        const std::set<std::string> configured =
            configuredNames(std::vector<std::string>(args.begin() + 2, args.end()));
        names.insert(configured.begin(), configured.end());
        int missing = 0;
        for (const std::string& name : names) {
            QImage img;
            if (!img.load(QString::fromStdString((folder / name).string()), "BMP")) {
                std::cerr << "missing or unreadable picture: " << (folder / name).string() << std::endl;
                ++missing;
            }
        }
        std::cout << names.size() - missing << " of " << names.size() << " pictures present" << std::endl;
        return missing == 0 ? 0 : 1;
    }

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int failed = 0;
    for (const Picture& pic : pictures) {
        const std::string path = (folder / pic.name).string();
        if (!draw(pic).save(QString::fromStdString(path), "BMP")) {
            std::cerr << "makepictures: can't write " << path << std::endl;
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
