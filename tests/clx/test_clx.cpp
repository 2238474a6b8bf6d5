/*
 * Tests the clx layer (timer, number conversion and formatting, moving average, image button,
 * modal form, font mapping) through the values and handler calls each part gives back. The fixture
 * makes sure a Qt application object exists before each test, since widgets, timers and QTest
 * waits need one. Two tests change process-wide state, the C and Qt number locales and the modal
 * handler, and set it back at their end. Later tests in the same process then start from the C
 * locale and an event-loop ShowModal again.
 */
#include "platform/clx/charts.h"
#include "platform/clx/clx.h"
#include "tests/qt_app.h"

#include <QEnterEvent>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <thread>

namespace {

class Clx : public ::testing::Test {
protected:
    // Called before every test, so test bodies create no application object of their own.
    void SetUp() override { vrel::test::qtApp(); }
};

TEST_F(Clx, EnablingARunningTimerKeepsItsCount) {
    // An interval of 100000 ms never elapses during the test, so only the explicit Fire calls run
    // the handler here.
    clx::TTimer timer(nullptr, 100000);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    // -1 is what RemainingMs reports for a timer that is not running, both before the first enable
    // and after a disable.
    EXPECT_EQ(timer.RemainingMs(), -1);
    timer.SetEnabled(true);
    const int first = timer.RemainingMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Enabling an already running timer must keep its countdown: first is about 100000 and, 30 ms
    // later, the remaining time must be below it.
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_LT(timer.RemainingMs(), first);  // a restart would have gone back to the full interval

    timer.Fire();
    EXPECT_EQ(fired, 1);
    timer.SetEnabled(false);
    timer.Fire();  // a disabled timer never runs its handler
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer.RemainingMs(), -1);
}

TEST_F(Clx, TimerRunsItsHandlerUntilDisabled) {
    // A 1 ms interval whose handler switches the timer off on its first run.
    clx::TTimer timer(nullptr, 1);
    int fired = 0;
    timer.OnTimer = [&] {
        ++fired;
        timer.SetEnabled(false);  // the one-shot use of the button timers
    };
    timer.SetEnabled(true);
    // Waits up to 2000 × 5 ms = 10 s for the first firing, then 20 ms more in which a timer still
    // running would fire again and push fired past 1.
    for (int i = 0; i < 2000 && fired == 0; ++i) QTest::qWait(5);
    QTest::qWait(20);
    EXPECT_EQ(fired, 1);
}

TEST_F(Clx, StrToFloatReadsDecimalTextAndRefusesTheRest) {
    struct Case { const char* text; double value; };
    // Accepted forms include surrounding spaces, a leading sign, an exponent and a point with
    // digits on one side only.
    for (const Case& c : {Case{"1.5", 1.5}, Case{"  -2.25 ", -2.25}, Case{"+3", 3.0}, Case{"1e3", 1000.0},
                          Case{".5", 0.5}, Case{"7.", 7.0}, Case{"-1.5E-2", -0.015}}) {
        EXPECT_DOUBLE_EQ(clx::StrToFloat(c.text), c.value) << c.text;
    }
    // Each of these must throw EConvertError rather than give a value: blank text, a comma as
    // decimal mark, trailing text, doubled signs, inf and nan, a bare exponent, an overflowing
    // "1e999" and hexadecimal.
    for (const char* bad : {"", "  ", "abc", "1,5", "1.5x", "--1", "+-1", "inf", "nan", "1e", "-", "1e999", "0x10"}) {
        EXPECT_THROW(clx::StrToFloat(bad), clx::EConvertError) << '"' << bad << '"';
    }
}

TEST_F(Clx, FloatToStrGivesTheShortGeneralForm) {
    // Shortest general form: no trailing zeros, and a capital E with neither plus sign nor leading
    // zeros in the exponent.
    EXPECT_EQ(clx::FloatToStr(0.1), "0.1");
    EXPECT_EQ(clx::FloatToStr(1900.0), "1900");
    EXPECT_EQ(clx::FloatToStr(-2.5e-7), "-2.5E-7");
    EXPECT_EQ(clx::FloatToStr(1e20), "1E20");
    EXPECT_EQ(clx::FloatToStr(0.0), "0");
    // The round trip of 1/3 keeps 15 significant digits.
    EXPECT_DOUBLE_EQ(clx::StrToFloat(clx::FloatToStr(1.0 / 3.0)), 0.333333333333333);
}

TEST_F(Clx, FormatFloatFollowsTheFormatString) {
    struct Case { const char* format; double value; const char* text; };
    // Here '0' forces a digit, '#' adds one only when needed, ',' groups thousands and E+00
    // selects scientific form. For example, 999.96 with "#,##0.0" rounds up to 1000.0 and so gains
    // a separator, and -0.0001 at three decimals prints "0.000" with no minus sign.
    for (const Case& c : {Case{"#,##0.000", 1234567.8916, "1,234,567.892"}, Case{"#,##0.000", -0.5, "-0.500"},
                          Case{"#,##0.0", 999.96, "1,000.0"}, Case{"0.000", 2.0, "2.000"},
                          Case{"00.00", 3.14159, "03.14"}, Case{"000.00", -1.005, "-001.00"},
                          Case{"0.##", 1.5, "1.5"}, Case{"0.##", 2.0, "2"}, Case{"0", 2.5, "2"},
                          Case{"#,##0.0000###", 0.12345678, "0.1234568"}, Case{"#,##0.0000###", 12.0, "12.0000"},
                          Case{"0.000", -0.0001, "0.000"}, Case{"0.00E+00", 12345.0, "1.23E+04"},
                          Case{"0.0E-0", 0.00123, "1.2E-3"}}) {
        EXPECT_EQ(clx::FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
    }
    // The digits after the point become the printf precision: three zeros give "%.3f", none gives
    // "%.0f".
    EXPECT_EQ(clx::axisLabelFormat("#,##0.000"), "%.3f");
    EXPECT_EQ(clx::axisLabelFormat("0"), "%.0f");
}

// Under a comma locale (as the application object sets it from the
// environment) the conversions still write a point; UseCNumbers puts the C
// library and Qt's number fields back on the C locale.
TEST_F(Clx, NumbersKeepTheirPointUnderACommaLocale) {
    // Stops the test when the locale is missing, before any locale has been changed.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 400.25);
    // Shows that the comma locale really is in effect, so the point in the following results
    // proves something.
    EXPECT_STREQ(printed, "400,25");  // the fault the conversions must not show
    EXPECT_EQ(clx::FloatToStr(400.25), "400.25");
    EXPECT_EQ(clx::FloatToStr(-2.5e-7), "-2.5E-7");
    EXPECT_EQ(clx::FormatFloat("#,##0.000", 1234.5), "1,234.500");
    EXPECT_EQ(clx::FormatFloat("0.00E+00", 12345.0), "1.23E+04");
    // CDecimalPoint turns the comma-locale text "400,25" back into "400.25".
    EXPECT_EQ(clx::CDecimalPoint(printed), "400.25");
    EXPECT_DOUBLE_EQ(clx::StrToFloat(clx::FloatToStr(400.25)), 400.25);

    // A German Qt default makes UseCNumbers' effect on Qt's decimal point visible.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    clx::UseCNumbers();
    std::snprintf(printed, sizeof printed, "%.2f", 400.25);
    EXPECT_STREQ(printed, "400.25");
    EXPECT_EQ(QLocale().decimalPoint(), QString("."));
    // Both locales are set back so later tests in this process run under C.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

TEST_F(Clx, MovingAverageOfAPeriod) {
    // With a period of 3, five points give three averages, each placed at the x of its window's
    // last point. For example, the first is x = 2 with y = (1+2+3)/3 = 2, and the third is
    // (3+4+10)/3 = 17/3.
    QList<QPointF> points{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 10}};
    const QList<QPointF> avg = clx::movingAverage(points, 3);
    ASSERT_EQ(avg.size(), 3);
    EXPECT_DOUBLE_EQ(avg[0].x(), 2);
    EXPECT_DOUBLE_EQ(avg[0].y(), 2);
    EXPECT_DOUBLE_EQ(avg[2].y(), 17.0 / 3.0);
    // A period longer than the list, or zero, gives an empty list.
    EXPECT_TRUE(clx::movingAverage(points, 6).isEmpty());
    EXPECT_TRUE(clx::movingAverage(points, 0).isEmpty());
}

TEST_F(Clx, ImageButtonReportsPointerEventsAndKeepsWorkingWithoutItsPicture) {
    // The bitmap is written to gtest's temporary directory so LoadPicture reads a real file.
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "clx_image";
    std::filesystem::create_directories(dir);
    QPixmap up(10, 10);
    up.fill(Qt::red);
    ASSERT_TRUE(up.save(QString::fromStdString((dir / "Up.bmp").string()), "BMP"));

    clx::TForm form;
    form.SetBounds(0, 0, 200, 100);
    clx::TImage button(&form);
    button.SetBounds(10, 10, 50, 40);
    button.LoadPicture((dir / "Up.bmp").string());
    EXPECT_EQ(button.PicturePath(), (dir / "Up.bmp").string());

    std::vector<std::string> events;
    button.OnEnter = [&] { events.push_back("enter"); };
    button.OnLeave = [&] { events.push_back("leave"); };
    button.OnMouseDown = [&](int x, int y) { events.push_back("down " + std::to_string(x) + "," + std::to_string(y)); };
    button.OnMouseUp = [&](int x, int y) { events.push_back("up " + std::to_string(x) + "," + std::to_string(y)); };
    button.OnClick = [&] { events.push_back("click"); };
    form.Show();

    // The local position (5,5) lies inside the 50 × 40 button.
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(&button, &enter);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 6));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    // A release outside the image is no click.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 6));
    // At x = 80 the release lies outside the 50-wide button, so press and release are reported but
    // no click follows.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(80, 6));
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "down 5,6", "up 5,6", "click", "leave", "down 5,6",
                                                "up 80,6"}));

    // A missing picture: one message for the path, however often it is asked for; the button still clicks.
    testing::internal::CaptureStderr();
    // Loaded twice, yet the expected error text holds the message once.
    button.LoadPicture((dir / "Missing.bmp").string());
    button.LoadPicture((dir / "Missing.bmp").string());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Cannot load picture " + (dir / "Missing.bmp").string() + "\n");
    events.clear();
    // Without a picture the button keeps its bounds and handlers, so a click at (1,1) still
    // reports.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(events.back(), "click");
}

TEST_F(Clx, ShowModalReturnsTheResultSetByTheForm) {
    clx::TForm form;
    form.SetBounds(0, 0, 100, 50);
    // A zero-delay timer runs inside ShowModal's event loop and sets the result that ends it.
    QTimer::singleShot(0, &form, [&] { form.SetModalResult(clx::mrOk); });
    EXPECT_EQ(form.ShowModal(), clx::mrOk);
    EXPECT_FALSE(form.Visible());

    // The scripted operator of the tests answers without an event loop.
    clx::TForm::SetModalHandler([](clx::TForm& shown) {
        // The handler runs while the form counts as showing modally, and ShowModal returns the
        // result it set.
        EXPECT_TRUE(shown.IsModalShowing());
        shown.SetModalResult(clx::mrCancel);
    });
    EXPECT_EQ(form.ShowModal(), clx::mrCancel);
    // Cleared so later ShowModal calls use the event loop again.
    clx::TForm::SetModalHandler(nullptr);
}

TEST_F(Clx, FontsMapTheX11Names) {
    // X11 family names map to installed families, the size passes through as a point size, and the
    // third argument sets bold.
    EXPECT_EQ(clx::font("nimbus sans l", 20).family(), "Nimbus Sans");
    EXPECT_EQ(clx::font("sony-fixed", 16).family(), "DejaVu Sans Mono");
    EXPECT_TRUE(clx::font("nimbus sans l", 20, true).bold());
    EXPECT_EQ(clx::font("nimbus sans l", 20).pointSize(), 20);
}

}  // namespace
