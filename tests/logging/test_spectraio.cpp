// Spectra record files: setters with their ranges, the record text, reading
// back (old labels, truncated and damaged records), play-back from the
// first record, and the zip on close.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logging/spectraio.h"
#include "test_filehandlemanager_util.h"

namespace {

using namespace dftest;

const std::string kData = VREL_TEST_DATA_DIR;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each case drives one setter and its getter through member pointers, so one table covers every
// field; a value outside a field's range is replaced by that field's default, not clamped to the
// bound. For example, torr 0.01 and 1520 both store 760 while 0.011 is kept, so the lower bound
// itself is excluded; Celsius -273 and 232 store 0.
TEST(SpectraRecord, SettersKeepValuesInsideTheirRangesOnly) {
    struct Case {
        void (SpectraIO::*set)(double);
        double (SpectraIO::*get)() const;
        double value;
        double stored;
    };
    const Case cases[] = {
        {&SpectraIO::setTimeStamp, &SpectraIO::getTimeStamp, 12.5, 12.5},
        {&SpectraIO::setTimeStamp, &SpectraIO::getTimeStamp, 0.0, 0.0},
        {&SpectraIO::setTimeStamp, &SpectraIO::getTimeStamp, 1.17e9, 0.0},  // wall-clock seconds
        {&SpectraIO::setTimeStamp, &SpectraIO::getTimeStamp, 6.3e7, 0.0},
        {&SpectraIO::setCelsius, &SpectraIO::getCelsius, -273.0, 0.0},
        {&SpectraIO::setCelsius, &SpectraIO::getCelsius, -272.9, -272.9},
        {&SpectraIO::setCelsius, &SpectraIO::getCelsius, 232.0, 0.0},
        {&SpectraIO::setTorr, &SpectraIO::getTorr, 0.01, 760.0},
        {&SpectraIO::setTorr, &SpectraIO::getTorr, 0.011, 0.011},
        {&SpectraIO::setTorr, &SpectraIO::getTorr, 1520.0, 760.0},
        {&SpectraIO::setTorr, &SpectraIO::getTorr, kNaN, 760.0},
        {&SpectraIO::setAvgTau, &SpectraIO::getAvgTau, 100.0, 20.0},
        {&SpectraIO::setAvgTau, &SpectraIO::getAvgTau, 0.001, 20.0},
        {&SpectraIO::setAvgTau, &SpectraIO::getAvgTau, 99.9, 99.9},
        {&SpectraIO::setYgnd, &SpectraIO::getYgnd, -1e10, 0.0},
        {&SpectraIO::setYgnd, &SpectraIO::getYgnd, -9.9e9, -9.9e9},
        {&SpectraIO::setYgnd, &SpectraIO::getYgnd, kNaN, 0.0},
    };
    // One object serves every case; each check reads back only the field its case just set, so the
    // cases do not depend on each other's order.
    SpectraIO io;
    for (const Case& c : cases) {
        (io.*c.set)(c.value);
        EXPECT_EQ((io.*c.get)(), c.stored) << c.value;
    }
    // Points of magnitude 1e10 or more, NaN and infinities each become 0, while 9.99e9 is kept as
    // it is.
    io.setSpectra({1.0, 2e10, -1e10, 9.99e9, kNaN, -std::numeric_limits<double>::infinity()});
    EXPECT_EQ(io.getSpectra(), (std::vector<double>{1.0, 0.0, 0.0, 9.99e9, 0.0, 0.0}));
}

TEST(SpectraRecord, SumAndAverage) {
    SpectraIO io;
    std::vector<double> a{1, 2, 3}, b{10, 20, 30, 40, 50};
    // The sum has the length of the first argument: extra elements of b are ignored, and where b
    // is shorter the tail of a is kept, so {1,2,3} with {5} gives {6,2,3}.
    EXPECT_EQ(io.SumSpectra(a, b), (std::vector<double>{11, 22, 33}));
    std::vector<double> shortB{5};
    EXPECT_EQ(io.SumSpectra(a, shortB), (std::vector<double>{6, 2, 3}));  // never reads past b
    std::vector<double> c{2, 4};
    // A count of 0 leaves the values unchanged rather than dividing by zero; a count of 2 halves
    // each element of c itself.
    EXPECT_EQ(io.AvgSpectra(c, 0), (std::vector<double>{2, 4}));
    EXPECT_EQ(io.AvgSpectra(c, 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(c, (std::vector<double>{1, 2}));  // in place
}

TEST(SpectraRecord, RecordTextAndZipOnClose) {
    Scratch s;
    const std::string path = s.path() + "/x05Mar2007_f0000.txt.spa";
    SpectraIO io;
    io.open(path, s.path() + "/archive/05Mar2007.zip", std::ios::out);
    io.setTimeStamp(1234567.891);
    io.setCelsius(20);
    io.setTorr(0.01);  // replaced by 760
    io.setAvgTau(0.25);
    io.setYgnd(1e-5);
    io.setSpectra({12345.67, 2e10, -0.5});
    io.writeData();
    // Numbers are written with six significant digits (1234567.891 becomes 1.23457e+06, 12345.67
    // becomes 12345.7). The out-of-range 2e10 is written as 0, and each record ends with END and a
    // blank line.
    const std::string record =
        "BEGIN\nTIME: 1.23457e+06\nCELSIUS: 20\nTORR: 760\nAVG_TAU: 0.25\nYGND: 1e-05\nLENGTH: 3\n"
        "12345.7\n0\n-0.5\nEND\n\n";
    EXPECT_EQ(readFile(path), record);  // complete on disk when writeData returns
    // A second record is appended to the same file, so the archive checked below must hold the
    // record twice.
    io.writeData();
    EXPECT_EQ(modeOf(path), 0644u);
    // Closing removes the text file and leaves its contents in a zip beside it, named after the
    // file with ".zip" appended.
    io.close();
    EXPECT_FALSE(fs::exists(path));
    const std::string dir = unzipInto(path + ".zip", s.path() + "/out");
    EXPECT_EQ(readFile(dir + "/x05Mar2007_f0000.txt.spa"), record + record);
}

TEST(SpectraRecord, WrittenRecordsReadBackAndPlayBackStartsAtTheFirst) {
    Scratch s;
    const std::string path = s.path() + "/rec.sp";
    {
        SpectraIO out;
        out.open(path, std::ios::out);
        // Record r holds r + 1 points of value r * 0.125, so the three records differ in their
        // length as well as in their values.
        for (int r = 1; r <= 3; ++r) {
            out.setTimeStamp(r * 1.5);
            out.setCelsius(20 + r);
            out.setTorr(100 + r);
            out.setAvgTau(10 + r);
            out.setYgnd(-r);
            out.setSpectra(std::vector<double>(static_cast<std::size_t>(r + 1), r * 0.125));
            out.writeData();
        }
    }  // not closed: no zip, the text stays for reading
    SpectraIO in;
    in.open(path, "name", std::ios::in);  // the three-argument form consumes nothing either
    // readData returns false once the last record has been read, and rewind restarts at the first
    // record; the second pass therefore reads the same three records again.
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = 1; r <= 3; ++r) {
            ASSERT_TRUE(in.readData()) << pass << " " << r;
            EXPECT_EQ(in.getTimeStamp(), r * 1.5);
            EXPECT_EQ(in.getCelsius(), 20 + r);
            EXPECT_EQ(in.getTorr(), 100 + r);
            EXPECT_EQ(in.getAvgTau(), 10 + r);
            EXPECT_EQ(in.getYgnd(), -r);
            EXPECT_EQ(in.getSpectra(), std::vector<double>(static_cast<std::size_t>(r + 1), r * 0.125));
        }
        EXPECT_FALSE(in.readData());  // past the last record
        in.rewind();
    }
}

TEST(SpectraRecord, OlderLabelsAreRead) {
    SpectraIO in;
    in.open(kData + "/sio_old_labels.sp", std::ios::in);
    ASSERT_TRUE(in.readData());
    EXPECT_EQ(in.getTimeStamp(), 5);
    EXPECT_EQ(in.getAvgTau(), 12.5);
    EXPECT_EQ(in.getCelsius(), 40.5);
    EXPECT_EQ(in.getYgnd(), -3);
    EXPECT_EQ(in.getSpectra(), (std::vector<double>{1, 2.5, -4e-05}));
}

TEST(SpectraRecord, TruncatedRecordEndsTheInput) {
    SpectraIO in;
    in.open(kData + "/sio_truncated.sp", std::ios::in);
    ASSERT_TRUE(in.readData());
    EXPECT_EQ(in.getSpectra(), (std::vector<double>{7, 8}));
    EXPECT_FALSE(in.readData());
    // A failed read still keeps the time stamp and the points it got before the file ended, so the
    // values left behind are those of the cut record, not of the first.
    EXPECT_EQ(in.getTimeStamp(), 11);  // read before the end
    EXPECT_EQ(in.getSpectra(), (std::vector<double>{1, 2}));
    in.rewind();
    ASSERT_TRUE(in.readData());
    EXPECT_EQ(in.getTimeStamp(), 10);
}

// Each damaged record is named by its number on standard error, and the reader keeps going, so all
// four records are still returned in turn.
TEST(SpectraRecord, DamagedRecordsAreReportedAndReadSafely) {
    SpectraIO in;
    in.open(kData + "/sio_badpoints.sp", std::ios::in);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(in.readData());
    EXPECT_EQ(in.getSpectra(), (std::vector<double>{1, 0, 3, 0}));  // words that are not numbers read as 0
    ASSERT_TRUE(in.readData());
    EXPECT_TRUE(in.getSpectra().empty());  // a length that is no count
    ASSERT_TRUE(in.readData());
    EXPECT_EQ(in.getSpectra(), (std::vector<double>{1, 2}));  // "END" before the count ends the record
    EXPECT_EQ(in.getTimeStamp(), 3);
    ASSERT_TRUE(in.readData());
    EXPECT_EQ(in.getTorr(), 50);  // a value that is no number leaves the field
    EXPECT_EQ(in.getSpectra(), (std::vector<double>{9}));
    EXPECT_FALSE(in.readData());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("record 1: 2 points are not numbers; read as 0."), std::string::npos) << err;
    EXPECT_NE(err.find("record 2: length \"many\" is not a count"), std::string::npos) << err;
    EXPECT_NE(err.find("record 3 ends after 2 of 5 points."), std::string::npos) << err;
}

// Writing while unopened prints its message only once for the two calls. Opening a missing file
// prints one "Can't open" line, and no file is created in the directory.
TEST(SpectraRecord, UnopenedOrMissingFilesDoNothing) {
    Scratch s;
    SpectraIO io;
    EXPECT_FALSE(io.readData());
    testing::internal::CaptureStderr();
    io.writeData();
    io.writeData();
    io.close();
    io.open(s.path() + "/absent.sp", std::ios::in);
    EXPECT_FALSE(io.readData());
    io.close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Spectra file  is not open for writing: record not written.\nCan't open " + s.path() +
                       "/absent.sp\n");
    EXPECT_TRUE(namesIn(s.path()).empty());
}

}  // namespace
