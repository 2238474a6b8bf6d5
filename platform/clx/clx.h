// A thin form library over Qt 6 Widgets in the manner the screens are written:
// fixed-geometry forms with modal results, picture buttons with up/over/down
// pictures, panels and labels with captions, a timer whose re-enabling keeps
// its count, and the number conversions of the operator's entry fields.
//
// Only displays/, screens/ and app/ use this layer.
#pragma once

#include <QColor>
#include <QEventLoop>
#include <QFont>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <stdexcept>
#include <string>

namespace clx {

// ---- modal results ---------------------------------------------------------
enum ModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7
};

// ---- colours -----------------------------------------------------------------
QColor clMidlight();  // the theme's mid-light colour
QColor clText();      // the theme's text colour
QColor clNone();      // no colour: the parent shows through
QColor clSilver();
QColor clBlack();
QColor clWhite();
QColor clRed();
QColor clGreen();
QColor clBlue();
QColor clYellow();
QColor clNavy();
QColor clGray();

// ---- fonts -------------------------------------------------------------------
// The X11 family names of the screens mapped to installed fonts: "nimbus sans l"
// to Nimbus Sans, "sony-fixed" (and any "fixed") to DejaVu Sans Mono; any other
// name is passed to Qt as it stands. Sizes are in points.
QFont font(const std::string& x11Family, int pointSize, bool bold = false);

// ---- pictures ------------------------------------------------------------------
// Full path of a picture of the picture folder (VREL_IMG_DIR).
std::string picturePath(const std::string& name);
// Loads a picture file; a path inside the instrument's folder "/usr/vrel/img/"
// is read from the picture folder (VREL_IMG_DIR). A file that cannot be loaded
// gives a null pixmap and one line on standard error the first time that path fails.
QPixmap loadPicture(const std::string& path);

// ---- texts -----------------------------------------------------------------------
// A one-line text of a chart (title, axis title) as the chart is given it: at
// most kChartTextLength characters, more than ever fit across the screen.
// A chart elides a text too wide for it by trying it cut at every length, so
// its time and memory grow with the square of the text's length: a page file's
// title of 100 000 characters would take many gigabytes.
constexpr int kChartTextLength = 400;
QString chartText(const std::string& text);

// ---- number conversions --------------------------------------------------------
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Decimal text in the C locale, blanks around it allowed; anything else (empty
// text, trailing characters, inf, nan) throws EConvertError.
double StrToFloat(const std::string& text);
// Shortest general form with up to 15 significant digits ("0.1", "1E20", "-2.5E-7").
std::string FloatToStr(double value);
// Delphi-style format strings: "0.000", "#,##0.0", "00.00", "0.##", "#,##0.0000###".
std::string FormatFloat(const std::string& format, double value);
// Text printed by the C library with a point for the decimal separator of
// whatever numeric locale is in force ("400,25" under a comma locale -> "400.25").
std::string CDecimalPoint(std::string printed);
// After the application object took the user's locale from the environment:
// numbers are printed and read in the C locale by the C library, and Qt's
// number fields use the C locale too, so files, rows, serial output and
// forms never depend on the user's locale.
void UseCNumbers();

// ---- forms -----------------------------------------------------------------------
// A top-level window of fixed geometry, owned (deleted) by its owner when one is given.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* owner = nullptr);
    ~TForm() override;

    void SetBounds(int left, int top, int width, int height);
    // Bounds given for a window with a frame (a title bar of kFrameTop pixels,
    // borders making the frame kFrameWidth wider and kFrameHeight taller than
    // its client area): our forms have no frame, so the client area is placed
    // where the frame would have put it. (-7, -22, 820, 525) gives the
    // screen's top left, 800 x 518.
    static constexpr int kFrameLeft = 7, kFrameTop = 22, kFrameWidth = 20, kFrameHeight = 7;
    void SetFramedBounds(int left, int top, int width, int height);
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    int Left() const { return geometry().x(); }
    int Top() const { return geometry().y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }

    void SetCaption(const std::string& caption);
    void SetColor(const QColor& colour);
    // A background picture stretched over the whole form (empty: none).
    void SetBackgroundPicture(const std::string& path);
    void SetStayOnTop(bool onTop);

    void Show();
    void Hide();
    bool Visible() const { return isVisible(); }
    // Repaints at once, before the caller's next busy wait.
    void Update();

    // Shows the form modally until a modal result is set; returns that result.
    int ShowModal();
    void SetModalResult(int result);
    int ModalResult() const { return modalResult_; }
    bool IsModalShowing() const { return modalShowing_; }

    // Test seam: while a handler is installed, ShowModal shows the form, calls the
    // handler (a scripted operator that presses the form's buttons) and returns the
    // form's modal result, without entering an event loop.
    using ModalHandler = std::function<void(TForm&)>;
    static void SetModalHandler(ModalHandler handler);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int modalResult_ = mrNone;
    bool modalShowing_ = false;
    QPixmap background_;
    QEventLoop* loop_ = nullptr;
};

// ---- picture button ----------------------------------------------------------------
// A picture stretched over its area (transparent parts show the parent) that
// reports pointer enter, leave, press, release and click. A click is a release
// inside the image after a press on it.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);

    void SetBounds(int left, int top, int width, int height);
    // Loads a picture; a picture that cannot be loaded leaves the image blank
    // (the button still works).
    void LoadPicture(const std::string& path);
    const std::string& PicturePath() const { return picturePath_; }
    void Repaint() { repaint(); }
    void SetHint(const std::string& hint);

    std::function<void()> OnEnter;
    std::function<void()> OnLeave;
    std::function<void(int x, int y)> OnMouseDown;
    std::function<void(int x, int y)> OnMouseUp;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap picture_;
    std::string picturePath_;
    bool pressed_ = false;
};

// ---- labels and panels ------------------------------------------------------------------
enum class Align { Left, Center, Right };

class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent, const std::string& caption = "");
    void SetBounds(int left, int top, int width, int height);
    void SetPosition(int left, int top);  // size follows the caption (auto size)
    void SetCaption(const std::string& caption);
    std::string Caption() const;
    void SetFontColor(const QColor& colour);
    QColor FontColor() const { return fontColour_; }
    void SetAlignment(Align align);
    void SetFont(const QFont& f);
    void SetHint(const std::string& hint);
    // A word-wrapped caption that must fit the label's fixed bounds: a long
    // path may break after its separators ("/", "_", "."), and the font is
    // made smaller, down to 7 pixels, until every line is inside the label.
    void SetFitCaption(bool on);

    // A reading in a label of fixed bounds (a number, a clock, a file name):
    // the caption, less its padding blanks, is drawn in the label's font or
    // in a smaller one, down to kSmallestValuePixels, so that no digit and no
    // sign is ever cut off at the label's edge. A caption too wide even then
    // shows the overflow mark (Overflow::Mark, for numbers) or is cut in its
    // middle with an ellipsis (Overflow::Elide, for names). The label's font
    // (when this is switched on, or set later) is the largest used.
    // Caption() keeps the caption as given; ShownText() is what is drawn.
    enum class Overflow { Mark, Elide };
    void SetFitValue(Overflow overflow);
    std::string ShownText() const { return text().toStdString(); }

private:
    void fit_();
    void fitValue_();
    bool autoSize_ = false;
    bool fitCaption_ = false;
    int fitPixelSize_ = 0;  // the largest size a fitted caption is drawn at
    bool fitValueOn_ = false;
    Overflow overflow_ = Overflow::Mark;
    int valuePixelSize_ = 0;  // the largest size a value is drawn at
    std::string valueCaption_;
    QColor fontColour_;
};

// ---- values in fixed places ---------------------------------------------------------------
// What stands in place of a number too wide for its place even in the
// smallest font: never a number with digits cut off.
inline constexpr const char* kOverflowMark = "####";
// The smallest pixel size a value is drawn at to make it fit.
constexpr int kSmallestValuePixels = 8;
// `text` with each of its lines (split at line feeds) that is wider than
// `width` in `font` replaced by the overflow mark.
QString markOverflowingLines(const QString& text, const QFont& font, int width);

// The largest pixel size, from `largest` down to 7, at which `text` drawn
// in `font` with the alignment and wrapping `flags` fits inside `area`.
int fittingPixelSize(QFont font, const QRect& area, int flags, const QString& text, int largest);

enum class Bevel { None, Lowered, Raised };

// A panel: a coloured area with an optional background picture and a caption
// drawn over it (line feeds break lines).
class TPanel : public QLabel {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);
    void SetBounds(int left, int top, int width, int height);
    void SetCaption(const std::string& caption);
    std::string Caption() const { return text().toStdString(); }
    void SetColor(const QColor& colour);  // clNone(): transparent
    void SetFontColor(const QColor& colour);
    void SetBevel(Bevel bevel, int width = 1);
    void SetAlignment(Align align);
    void SetFont(const QFont& f);
    void SetBackgroundPicture(const std::string& path);
    // The caption's font made smaller, down to 7 pixels, until its lines fit
    // inside the panel less its contents margins (which keep the text clear
    // of controls lying on the panel); `largestPixelSize` is the size wanted.
    void FitCaption(int largestPixelSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap background_;
    Bevel bevel_ = Bevel::None;
    int bevelWidth_ = 1;
};

// ---- timer --------------------------------------------------------------------------------
// A repeating timer in the class library's manner: enabling a running timer
// does not restart its count; disabling stops it. Fire() runs the handler as
// an expiry would (tests drive the timer with it instead of waiting).
// It is a precise timer: it fires on its interval to the millisecond.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr, int intervalMs = 1000);
    void SetInterval(int intervalMs);
    int Interval() const { return interval_; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    void Fire();
    // Milliseconds until the next expiry; -1 while disabled.
    int RemainingMs() const { return enabled_ ? timer_.remainingTime() : -1; }

    std::function<void()> OnTimer;

private:
    QTimer timer_;
    int interval_;
    bool enabled_ = false;
};

}  // namespace clx
