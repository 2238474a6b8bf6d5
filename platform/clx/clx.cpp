/*
 * A Delphi/CLX-style layer over Qt widgets. It provides named colours, font family mapping and
 * picture loading that reports each missing file once. Its string and number conversions always
 * use '.' as the decimal point. TForm, TImage, TLabel, TPanel and TTimer wrap QWidget, QLabel and
 * QTimer behind Set… methods and On… callbacks. TForm::ShowModal either runs a local event loop
 * until SetModalResult or a close sets a result, or hands the form to the handler given to
 * SetModalHandler. TLabel has two fitting modes: one shrinks the font so a wrapping caption fits;
 * the other shows a one-line value at the largest size that fits, or a mark, or the value elided
 * in the middle.
 */
#include "platform/clx/clx.h"

#include "platform/paths/paths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStringList>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>

namespace clx {

// ---- colours ----------------------------------------------------------------------
QColor clMidlight() { return QApplication::palette().color(QPalette::Midlight); }
QColor clText() { return QApplication::palette().color(QPalette::Text); }
QColor clNone() { return QColor(Qt::transparent); }
// Fixed RGB values; unlike clMidlight and clText, they do not follow the application palette.
QColor clSilver() { return QColor(0xC0, 0xC0, 0xC0); }
QColor clBlack() { return QColor(Qt::black); }
QColor clWhite() { return QColor(Qt::white); }
QColor clRed() { return QColor(0xFF, 0, 0); }
QColor clGreen() { return QColor(0, 0x80, 0); }
QColor clBlue() { return QColor(0, 0, 0xFF); }
QColor clYellow() { return QColor(0xFF, 0xFF, 0); }
QColor clNavy() { return QColor(0, 0, 0x80); }
QColor clGray() { return QColor(0x80, 0x80, 0x80); }

// ---- fonts ----------------------------------------------------------------------------
QFont font(const std::string& x11Family, int pointSize, bool bold) {
    QString family = QString::fromStdString(x11Family);
    const QString lower = family.toLower();
    // X11 names are mapped: Nimbus or Helvetica to Nimbus Sans, and any name containing "fixed" or
    // equal to Courier to DejaVu Sans Mono. Other names pass through, and the style hint lets Qt
    // substitute a font when the family is missing.
    if (lower == "nimbus sans l" || lower == "nimbus sans" || lower == "helvetica") {
        family = "Nimbus Sans";
    } else if (lower.contains("fixed") || lower == "courier") {
        family = "DejaVu Sans Mono";
    }
    QFont f(family);
    if (family == "DejaVu Sans Mono") f.setStyleHint(QFont::Monospace);
    else f.setStyleHint(QFont::SansSerif);
    // A size of 0 or below keeps the font's default point size.
    if (pointSize > 0) f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

// ---- pictures --------------------------------------------------------------------------
std::string picturePath(const std::string& name) {
    std::string dir = vrel::paths::imageDir();
    // A slash is added only when the folder does not already end in one; an empty folder gives the
    // bare name.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

namespace {
// Paths already reported as missing: one message per path for the whole run.
std::mutex reportedMutex;
// A function-local static set, built on first use; every access happens under reportedMutex.
std::set<std::string>& reportedPictures() {
    static std::set<std::string> reported;
    return reported;
}
}  // namespace

QPixmap loadPicture(const std::string& path) {
    QPixmap pixmap;
    // Configuration files name pictures in the instrument's folder; the
    // picture folder of this run (VREL_IMG_DIR) stands in for it.
    const std::string file = vrel::paths::redirectImagePath(path);
    // The missing-picture report below is keyed by the path as given, not the redirected one, so
    // each configured name is reported once per run.
    if (!file.empty() && pixmap.load(QString::fromStdString(file))) return pixmap;
    std::lock_guard<std::mutex> lock(reportedMutex);
    if (reportedPictures().insert(path).second) {
        std::cerr << "Cannot load picture " << path << std::endl;
    }
    return QPixmap();
}

// ---- number conversions ------------------------------------------------------------------
double StrToFloat(const std::string& text) {
    // Accepts surrounding blanks or tabs and one leading sign, then only digits, '.', 'e', 'E',
    // '+' and '-', with at least one digit. from_chars must consume all of it and give a finite
    // value. " -1.5e3 " gives -1500; "", "--1", "1,5" and "1e999" all throw EConvertError.
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    auto fail = [&text]() -> double {
        throw EConvertError("'" + text + "' is not a valid floating point value");
    };
    if (begin == std::string::npos) return fail();
    std::string body = text.substr(begin, end - begin + 1);
    bool negative = false;
    std::size_t start = 0;
    // The sign is taken off here and put back at the end, because from_chars does not accept a
    // leading '+'.
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        start = 1;
    }
    if (start >= body.size()) return fail();
    bool digit = false;
    for (std::size_t i = start; i < body.size(); ++i) {
        const char c = body[i];
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return fail();
    }
    // A second sign right after the first, as in "+-1", is rejected.
    if (!digit || body[start] == '+' || body[start] == '-') return fail();
    double value = 0.0;
    const char* first = body.data() + start;
    const char* last = body.data() + body.size();
    // from_chars ignores the locale, so '.' is the decimal point whatever LC_NUMERIC says.
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || ptr != last || !std::isfinite(value)) return fail();
    return negative ? -value : value;
}

QString chartText(const std::string& text) {
    // At most 4 * kChartTextLength bytes are converted, which bounds the work on long text. The
    // result is cut to kChartTextLength UTF-16 units, one fewer when the last unit kept would be a
    // high surrogate.
    QString shown = QString::fromStdString(text.size() > 4 * kChartTextLength ? text.substr(0, 4 * kChartTextLength) : text);
    if (shown.size() <= kChartTextLength) return shown;
    qsizetype end = kChartTextLength;
    if (shown.at(end - 1).isHighSurrogate()) --end;  // no half character
    return shown.left(end);
}

std::string CDecimalPoint(std::string printed) {
    // Every occurrence of the C library's current decimal point in the printf output becomes '.',
    // so printed numbers read the same under any LC_NUMERIC. The text is returned unchanged when
    // the point is already '.' or is empty.
    const lconv* conventions = std::localeconv();
    const std::string point = conventions != nullptr && conventions->decimal_point != nullptr
                                  ? conventions->decimal_point
                                  : ".";
    if (point.empty() || point == ".") return printed;
    for (std::size_t at = printed.find(point); at != std::string::npos; at = printed.find(point, at + 1))
        printed.replace(at, point.size(), ".");
    return printed;
}

void UseCNumbers() {
    // Sets both the C library's numeric locale and Qt's default locale to C, so printf and QString
    // number formatting agree.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buffer[64];
    // %.15G keeps 15 significant digits and switches to exponent form when the exponent is below
    // -4 or at least 15. For example, 0.00001 prints as "1E-05", which the code below turns into
    // "1E-5".
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string s = CDecimalPoint(buffer);
    // "1E+20" -> "1E20", "1E-05" -> "1E-5"
    const std::size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
        // Leading zeros are removed but at least one digit is left, so an exponent of "00" becomes
        // "0".
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        s = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    return s;
}

namespace {

// Puts a comma after each digit that has a nonzero multiple of three digits to its right:
// "1234567" gives "1,234,567".
std::string groupThousands(const std::string& digits) {
    std::string out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<std::size_t>(i)];
        const int left = n - 1 - i;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out;
}

}  // namespace

std::string FormatFloat(const std::string& format, double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Only the first section of a ";"-separated format is used.
    std::string fmt = format.substr(0, format.find(';'));
    std::size_t expPos = fmt.find_first_of("Ee");
    std::string numberPart = fmt.substr(0, expPos);
    std::string expPart = expPos == std::string::npos ? "" : fmt.substr(expPos);

    const std::size_t dot = numberPart.find('.');
    const std::string intPart = numberPart.substr(0, dot);
    const std::string fracPart = dot == std::string::npos ? "" : numberPart.substr(dot + 1);
    // Each '0' before the dot is a required integer digit, and any ',' there turns on grouping.
    // After the dot, '0' is a required digit and both '0' and '#' count toward the maximum.
    // "#,##0.0#" with 1234.5 prints "1234.50", which is trimmed to "1234.5" and grouped to
    // "1,234.5".
    int minInt = 0;
    bool grouping = false;
    for (char c : intPart) {
        if (c == '0') ++minInt;
        if (c == ',') grouping = true;
    }
    int minFrac = 0, maxFrac = 0;
    for (char c : fracPart) {
        if (c == '0') { ++minFrac; ++maxFrac; }
        if (c == '#') ++maxFrac;
    }

    int exponent = 0;
    bool sci = false;
    int expDigits = 0;
    bool expPlus = false;
    // Scientific form applies only when the exponent letter is followed by '+' or '-'; the '0's
    // after the sign set the minimum exponent digits. Otherwise the letter is ignored and the
    // number prints in fixed form.
    if (expPart.size() >= 2 && (expPart[1] == '+' || expPart[1] == '-')) {
        sci = true;
        expPlus = expPart[1] == '+';
        for (std::size_t i = 2; i < expPart.size(); ++i)
            if (expPart[i] == '0') ++expDigits;
        if (value != 0.0) {
            const int intDigits = std::max(1, minInt);
            // The exponent leaves intDigits digits before the point. 9.999 with "0.00E+00" gives
            // exponent 0, but the probe prints "10.00" with its dot at position 2, so the exponent
            // becomes 1 and the result is "1.00E+01".
            exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)))) - (intDigits - 1);
            double scaled = value / std::pow(10.0, exponent);
            // Rounding may carry into one more digit: 9.99 -> 10.0.
            char probe[64];
            std::snprintf(probe, sizeof probe, "%.*f", maxFrac, std::fabs(scaled));
            const std::string probeText = CDecimalPoint(probe);
            if (probeText.find('.') == static_cast<std::size_t>(intDigits + 1) ||
                (maxFrac == 0 && probeText.size() > static_cast<std::size_t>(intDigits))) {
                ++exponent;
            }
            value /= std::pow(10.0, exponent);
        }
    }

    char buffer[400];
    // Only the magnitude is printed here. The sign is added later and only when a nonzero digit is
    // shown, so -0.001 with "0.00" gives "0.00", not "-0.00".
    std::snprintf(buffer, sizeof buffer, "%.*f", maxFrac, std::fabs(value));
    std::string text = CDecimalPoint(buffer);
    std::string whole = text.substr(0, text.find('.'));
    std::string frac = text.find('.') == std::string::npos ? "" : text.substr(text.find('.') + 1);
    while (static_cast<int>(frac.size()) > minFrac && frac.back() == '0') frac.pop_back();
    // With no required integer digit, a zero whole part is dropped: "#.##" with 0.5 gives ".5".
    if (whole == "0" && minInt == 0) whole.clear();
    while (static_cast<int>(whole.size()) < minInt) whole.insert(0, "0");
    if (grouping) whole = groupThousands(whole);

    bool zero = true;
    for (char c : whole + frac)
        if (c >= '1' && c <= '9') zero = false;
    std::string out = (value < 0 && !zero) ? "-" : "";
    out += whole;
    if (!frac.empty()) out += "." + frac;
    // When nothing is left, as with "#" and 0.2, the output becomes "0".
    if (out.empty() || out == "-") out += "0";
    // The exponent gets at least expDigits digits. '-' is written for negative exponents, and '+'
    // only for "E+" formats, with the letter's case taken from the format. 0.00123 with "0.0E-00"
    // gives "1.2E-03".
    if (sci) {
        std::string e = std::to_string(std::abs(exponent));
        while (static_cast<int>(e.size()) < expDigits) e.insert(0, "0");
        out += expPart[0];
        if (exponent < 0) out += "-";
        else if (expPlus) out += "+";
        out += e;
    }
    return out;
}

// ---- forms ----------------------------------------------------------------------------------
namespace {
TForm::ModalHandler& modalHandler() {
    // When set, ShowModal hands the shown form to this handler instead of running an event loop.
    static TForm::ModalHandler handler;
    return handler;
}
}  // namespace

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
    // The background is filled from the palette's Window colour, which SetColor sets.
    setAutoFillBackground(true);
}

TForm::~TForm() {
    // A form destroyed while its modal loop runs ends that loop with mrCancel.
    if (loop_) loop_->exit(mrCancel);
}

void TForm::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    // The fixed size pins both the minimum and maximum, so the window cannot be resized.
    setFixedSize(width, height);
}
void TForm::SetFramedBounds(int left, int top, int width, int height) {
    // Takes bounds that include the window frame and removes the frame's offsets and sizes from
    // them.
    SetBounds(left + kFrameLeft, top + kFrameTop, width - kFrameWidth, height - kFrameHeight);
}
void TForm::SetLeft(int left) { move(left, y()); }
void TForm::SetTop(int top) { move(x(), top); }
// SetWidth and SetHeight also pin the size rather than only resizing.
void TForm::SetWidth(int width) { setFixedSize(width, height()); }
void TForm::SetHeight(int height) { setFixedSize(width(), height); }

void TForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TForm::SetColor(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

void TForm::SetBackgroundPicture(const std::string& path) {
    background_ = path.empty() ? QPixmap() : loadPicture(path);
    update();
}

void TForm::SetStayOnTop(bool onTop) {
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

namespace {
// The offscreen platform of the tests has no window stacking.
void bringToFront(QWidget& w) {
    if (QGuiApplication::platformName() != "offscreen") {
        w.raise();
        w.activateWindow();
    }
}
}  // namespace

void TForm::Show() {
    show();
    bringToFront(*this);
}
void TForm::Hide() { hide(); }
void TForm::Update() { repaint(); }

void TForm::SetModalHandler(ModalHandler handler) { modalHandler() = std::move(handler); }

int TForm::ShowModal() {
    // The result is reset on each call. With a handler, the result is whatever the handler set
    // between show and hide. Otherwise the form is shown application-modal and a local loop runs
    // until SetModalResult quits it.
    modalResult_ = mrNone;
    modalShowing_ = true;
    if (modalHandler()) {
        show();
        modalHandler()(*this);
        hide();
        modalShowing_ = false;
        return modalResult_;
    }
    setWindowModality(Qt::ApplicationModal);
    show();
    bringToFront(*this);
    QEventLoop loop;
    loop_ = &loop;
    // The loop runs only when showing the form has not already set a result, so a result set
    // during show() ends ShowModal without waiting.
    if (modalResult_ == mrNone) loop.exec();
    loop_ = nullptr;
    hide();
    // Modality is dropped again so a later Show() opens the form non-modal.
    setWindowModality(Qt::NonModal);
    modalShowing_ = false;
    return modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    // mrNone only records the value; any other result ends a running modal loop.
    if (result != mrNone && loop_) loop_->quit();
}

void TForm::paintEvent(QPaintEvent* event) {
    if (!background_.isNull()) {
        QPainter painter(this);
        // The background picture is stretched over the whole form before the base painting.
        painter.drawPixmap(rect(), background_);
    }
    QWidget::paintEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
    // Closing while modal with no result yet ends ShowModal with mrCancel; a result already set is
    // kept.
    if (modalShowing_ && modalResult_ == mrNone) SetModalResult(mrCancel);
    QWidget::closeEvent(event);
}

// ---- picture button ----------------------------------------------------------------------------
TImage::TImage(QWidget* parent) : QWidget(parent) {
    // A translucent background lets transparent pixels of the picture show the parent; mouse
    // tracking delivers moves even without a pressed button.
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
}

void TImage::SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }

void TImage::LoadPicture(const std::string& path) {
    picturePath_ = path;
    // A picture that cannot be loaded gives a null pixmap, and then paintEvent draws nothing.
    picture_ = loadPicture(path);
    update();
}

void TImage::SetHint(const std::string& hint) { setToolTip(QString::fromStdString(hint)); }

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(rect(), picture_);
}

void TImage::enterEvent(QEnterEvent*) {
    if (OnEnter) OnEnter();
}
void TImage::leaveEvent(QEvent*) {
    if (OnLeave) OnLeave();
}
void TImage::mousePressEvent(QMouseEvent* event) {
    // Only the left button counts; pressed_ records that a press started on this widget.
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    if (OnMouseDown) OnMouseDown(event->position().toPoint().x(), event->position().toPoint().y());
}
void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    const bool wasPressed = pressed_;
    pressed_ = false;
    // OnMouseUp runs wherever the button is released. OnClick runs only when the release follows a
    // press here and lands inside the widget's rectangle.
    if (OnMouseUp) OnMouseUp(p.x(), p.y());
    if (wasPressed && rect().contains(p) && OnClick) OnClick();
}

// ---- labels and panels -----------------------------------------------------------------------------
namespace {
Qt::Alignment toQt(Align align) {
    // Left and Right also centre vertically; Center gives AlignCenter.
    switch (align) {
    case Align::Left: return Qt::AlignLeft | Qt::AlignVCenter;
    case Align::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case Align::Center: break;
    }
    return Qt::AlignCenter;
}
}  // namespace

TLabel::TLabel(QWidget* parent, const std::string& caption)
    : QLabel(QString::fromStdString(caption), parent), fontColour_(clBlack()) {
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TLabel::SetBounds(int left, int top, int width, int height) {
    // Explicit bounds turn auto-size off, whereas SetPosition turns it on. In value-fitting mode,
    // the value is fitted again to the new width.
    autoSize_ = false;
    setGeometry(left, top, width, height);
    if (fitValueOn_) fitValue_();
}

void TLabel::SetPosition(int left, int top) {
    autoSize_ = true;
    move(left, top);
    adjustSize();
}

namespace {
constexpr QChar kBreakHere(0x200B);  // zero-width space: a line may break here
}  // namespace

int fittingPixelSize(QFont font, const QRect& area, int flags, const QString& text, int largest) {
    // Steps down from max(largest, 7) to the first pixel size at which the text's bounding box
    // fits the area. The result is never below 7, and 7 is returned even when the text does not
    // fit at that size.
    int size = std::max(largest, 7);
    for (; size > 7; --size) {
        font.setPixelSize(size);
        const QRect need = QFontMetrics(font).boundingRect(area, flags, text);
        if (need.width() <= area.width() && need.height() <= area.height()) break;
    }
    return size;
}

void TLabel::SetCaption(const std::string& caption) {
    // In value-fitting mode, the caption is only stored and shown through fitValue_.
    if (fitValueOn_) {
        valueCaption_ = caption;
        fitValue_();
        return;
    }
    QString text = QString::fromStdString(caption);
    if (fitCaption_) {
        // A break mark after each '/', '_' and '.' lets word wrap split long names there.
        for (const QChar separator : {QChar('/'), QChar('_'), QChar('.')})
            text.replace(separator, QString(separator) + kBreakHere);
    }
    setText(text);
    if (autoSize_) adjustSize();
    if (fitCaption_) fit_();
}

std::string TLabel::Caption() const {
    if (fitValueOn_) return valueCaption_;
    // Without the inserted break marks, so SetCaption(Caption()) does not add a second set.
    QString shown = text();
    shown.remove(kBreakHere);
    return shown.toStdString();
}

void TLabel::SetFitCaption(bool on) {
    fitCaption_ = on;
    // The current pixel size becomes the upper bound for fitting. Turning fitting on applies the
    // caption again, so the break marks and the fit take effect now.
    fitPixelSize_ = QFontInfo(font()).pixelSize();
    if (on) SetCaption(Caption());
}

void TLabel::fit_() {
    const int flags = int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0);
    // The search starts again from fitPixelSize_, so a shorter caption grows the font back up to
    // that bound. The font is set only when its size changes.
    const int size = fittingPixelSize(font(), contentsRect(), flags, text(), fitPixelSize_);
    if (size == QFontInfo(font()).pixelSize()) return;
    QFont f = font();
    f.setPixelSize(size);
    setFont(f);
}

void TLabel::SetFitValue(Overflow overflow) {
    // On first switching on, the caption shown so far becomes the value, and the current pixel
    // size becomes the largest used.
    if (!fitValueOn_) valueCaption_ = Caption();
    fitValueOn_ = true;
    overflow_ = overflow;
    valuePixelSize_ = QFontInfo(font()).pixelSize();
    fitValue_();
}

void TLabel::fitValue_() {
    // The padding blanks of a printed field carry nothing: the alignment
    // places the text.
    const QString caption = QString::fromStdString(valueCaption_).trimmed();
    // Tries the value from the largest size down to kSmallestValuePixels. If it still does not
    // fit, Mark shows kOverflowMark at the largest size that fits. The other mode elides the
    // middle of the value at the smallest size.
    const int room = contentsRect().width();
    QFont f = font();
    const auto fitsAt = [&](const QString& text, int pixels) {
        f.setPixelSize(pixels);
        return QFontMetrics(f).horizontalAdvance(text) <= room;
    };
    // The largest size is never below kSmallestValuePixels, so the downward search always starts
    // at or above its floor.
    const int largest = std::max(valuePixelSize_, kSmallestValuePixels);
    QString shown = caption;
    int pixels = largest;
    while (pixels > kSmallestValuePixels && !fitsAt(shown, pixels)) --pixels;
    if (!fitsAt(shown, pixels)) {
        if (overflow_ == Overflow::Mark) {
            shown = QString::fromLatin1(kOverflowMark);
            pixels = largest;
            while (pixels > kSmallestValuePixels && !fitsAt(shown, pixels)) --pixels;
        } else {
            f.setPixelSize(pixels);
            shown = QFontMetrics(f).elidedText(caption, Qt::ElideMiddle, room);
        }
    }
    f.setPixelSize(pixels);
    // setFont is called only when the font changes.
    if (f != font()) setFont(f);
    setText(shown);
}

QString markOverflowingLines(const QString& text, const QFont& font, int width) {
    // Each '\n'-separated line wider than width is replaced whole by the overflow mark; the other
    // lines are kept as they are.
    const QFontMetrics metrics(font);
    QStringList lines = text.split('\n');
    for (QString& line : lines) {
        if (metrics.horizontalAdvance(line) > width) line = QString::fromLatin1(kOverflowMark);
    }
    return lines.join('\n');
}

void TLabel::SetFontColor(const QColor& colour) {
    fontColour_ = colour;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void TLabel::SetAlignment(Align align) { setAlignment(toQt(align)); }

void TLabel::SetFont(const QFont& f) {
    setFont(f);
    if (autoSize_) adjustSize();
    // In value-fitting mode, the new font's pixel size becomes the largest size, and the value is
    // fitted again.
    if (fitValueOn_) {
        valuePixelSize_ = QFontInfo(f).pixelSize();
        fitValue_();
    }
}

void TLabel::SetHint(const std::string& hint) { setToolTip(QString::fromStdString(hint)); }

TPanel::TPanel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
}

void TPanel::SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }

void TPanel::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

void TPanel::FitCaption(int largestPixelSize) {
    // The same search as for TLabel, but with no word wrap flag, so the caption must fit on its
    // own lines.
    const int size = fittingPixelSize(font(), contentsRect(), int(alignment()), text(), largestPixelSize);
    if (size == QFontInfo(font()).pixelSize()) return;  // fits as it is: the font stays as it was given
    QFont f = font();
    f.setPixelSize(size);
    SetFont(f);
}

void TPanel::SetColor(const QColor& colour) {
    // A fully transparent colour turns the fill off so the parent shows through.
    const bool none = colour.alpha() == 0;
    setAutoFillBackground(!none);
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

void TPanel::SetFontColor(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void TPanel::SetBevel(Bevel bevel, int width) {
    bevel_ = bevel;
    // The width is at least 1. None removes the frame, Lowered gives a sunken panel, and Raised a
    // raised one.
    bevelWidth_ = std::max(1, width);
    if (bevel == Bevel::None) {
        setFrameStyle(QFrame::NoFrame);
    } else {
        setFrameStyle(QFrame::Panel | (bevel == Bevel::Lowered ? QFrame::Sunken : QFrame::Raised));
        setLineWidth(bevelWidth_);
    }
}

void TPanel::SetAlignment(Align align) { setAlignment(toQt(align)); }
void TPanel::SetFont(const QFont& f) { setFont(f); }

void TPanel::SetBackgroundPicture(const std::string& path) {
    background_ = path.empty() ? QPixmap() : loadPicture(path);
    update();
}

void TPanel::paintEvent(QPaintEvent* event) {
    if (!background_.isNull()) {
        QPainter painter(this);
        painter.drawPixmap(rect(), background_);
    }
    QLabel::paintEvent(event);
}

// ---- timer ------------------------------------------------------------------------------------------
TTimer::TTimer(QObject* parent, int intervalMs) : QObject(parent), interval_(intervalMs) {
    // Qt's default (coarse) timer may fire up to 5 % late: the measurement
    // tick would come every 84 ms instead of 80.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    // A tick calls OnTimer only while the timer is enabled.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (enabled_ && OnTimer) OnTimer();
    });
}

void TTimer::SetInterval(int intervalMs) {
    // An unchanged interval leaves the running count alone.
    if (intervalMs == interval_) return;
    interval_ = intervalMs;
    timer_.setInterval(intervalMs);
    if (enabled_) timer_.start();  // a new interval counts from now
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;  // re-enabling keeps the running count
    enabled_ = enabled;
    // Starting with interval_ counts a full interval from the moment the timer is enabled.
    if (enabled) timer_.start(interval_);
    else timer_.stop();
}

void TTimer::Fire() {
    // Runs the callback at once under the same conditions as a tick, without touching the timer's
    // count.
    if (enabled_ && OnTimer) OnTimer();
}

}  // namespace clx
