/*
 * Tests the co-adding of acquired blocks by PreProcessData. Each CoAdd test builds a fresh DAQ and
 * data record with geometry(), writes tagged sample words into BigBuffer, runs one block and
 * checks the results: measuredSpectra, the ring-down sums and counts, the auxiliary sums, the
 * acquisition state and the cycle counters. plainSums recomputes a block in 64 bits straight from
 * the buffer, and every block-sum form that runs on the machine must match it exactly. A separate
 * test checks Boxcar_Filter against a moving average worked out in the test.
 */
#include "io/preprocess.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"
#include "platform/board/driver.h"
#include "tests/core/testutil.h"

namespace {

// A board that accepts every request and whose registers read a value that
// keeps moving (so the user counter passes the spectrum edge): arming
// completes at once, and the tests see the state moves of the co-adding.
class AcceptingBoard final : public vrel::board::Driver {
public:
    std::FILE* open(const std::string&) override { return nullptr; }
    int close(std::FILE*) override { return 0; }
    // Only register reads change anything. Each read moves the counter by 97 modulo 8192 (0, 97,
    // 194, …), so two reads in a row never return the same value. Every request returns 0, which
    // means success.
    int ioctl(int, unsigned long request, void* record) override {
        if (request == vrel::board::kReadRegister) {
            counter_ = (counter_ + 97) % 8192;
            static_cast<vrel::board::RegisterRecord*>(record)->value = counter_;
        }
        return 0;
    }
    int transfer(int, unsigned long, vrel::board::TransferRecord*, void*) override { return 0; }
    int fcntl(int, int, long) override { return 0; }

private:
    std::uint32_t counter_ = 0;
};

// Tagged word of a sample value: the value in the upper 13 bits, the tag
// (here all three bits set, which must be ignored) in the low three.
std::int16_t word(int value) { return static_cast<std::int16_t>((value * 8) | 7); }

class CoAdd : public testing::Test {
protected:
    // The driver is installed before any test calls geometry() or run(), and TearDown removes it,
    // so no later test reaches board_ after this fixture is destroyed.
    void SetUp() override { vrel::board::setDriver(&board_); }
    void TearDown() override { vrel::board::setDriver(nullptr); }

    // Sets up the geometry of `lasers` lasers and n spectra per scan.
    void geometry(int lasers, int n, int nSparse = 16) {
        // geometry() builds a new record and clears data on each call. Tests that loop over cases
        // can call it again and again, and nothing from an earlier case carries over.
        daqRecord = std::make_unique<VRELDAQType>();
        data = VRELDataType{};
        DefaultSetup(&daq(), &data);
        // The bootstrap file sets only the laser count. Standard output is captured while it is
        // read so its messages stay out of the test log.
        const std::string bootPath = scratch_.write("vrel.boot", "NUM_LASERS " + std::to_string(lasers) + "\n");
        testing::internal::CaptureStdout();
        boot_ = std::make_unique<Bootstrap>(bootPath);
        testing::internal::GetCapturedStdout();
        daq().bootstrap = boot_.get();
        daq().spectraPerScan = n;
        daq().NSparse = nSparse;
        // The values the tests read later (samplesPerSpectrum, spectrumPoints, signalSamples, the
        // ring-down and auxiliary layout) come from these set-up calls. They use the laser count,
        // spectraPerScan and NSparse set just above, so those three must be assigned first.
        RTDSetup(&daq(), &data);
        // State 3 means a block is ready to co-add, which is the state PreProcessData expects.
        daq().acquisitionState = 3;
    }

    // Fills spectrum s of the block with value(s, i) for sample i.
    template <class F>
    void fill(int spectra, F value) {
        for (int s = 0; s < spectra; ++s) {
            for (int i = 0; i < daq().samplesPerSpectrum; ++i) {
                // Spectrum s takes samplesPerSpectrum words in a row, starting at s *
                // samplesPerSpectrum. The index is built in long because full-buffer blocks give
                // products too large for int.
                BigBuffer[static_cast<long>(s) * daq().samplesPerSpectrum + i] = word(value(s, i));
            }
        }
    }

    int run(int spectra) {
        // The block size is passed through scansToCoadd. A return of 0 means the block was
        // accepted.
        daq().scansToCoadd = spectra;
        return PreProcessData(&daq(), &data);
    }

    AcceptingBoard board_;
    ScratchDir scratch_;
    std::unique_ptr<Bootstrap> boot_;
    VRELDAQType& daq() { return *daqRecord; }

    std::unique_ptr<VRELDAQType> daqRecord = std::make_unique<VRELDAQType>();
    VRELDataType data{};
};

TEST_F(CoAdd, SumsEachPointOverTheSpectraOfItsLaser) {
    const struct {
        int lasers, n, spectra, perLaser;
    } cases[] = {
        {1, 1, 10, 10}, {1, 8, 7, 7}, {2, 2, 10, 5}, {2, 2, 11, 5}, {2, 4, 12, 6},
    };
    for (const auto& c : cases) {
        // With two lasers the spectra alternate, and even s go to laser 0. An odd block leaves its
        // last spectrum out: 11 spectra give 5 per laser. One laser keeps them all, even when
        // there are fewer than n (7 spectra at n = 8 give 7).
        geometry(c.lasers, c.n);
        // Laser 0's spectra hold +(point + 1), laser 1's -(point + 1): the sums
        // show both the point and the laser each sample went to.
        fill(c.spectra, [&](int s, int i) {
            const int sign = (c.lasers == 2 && s % 2 == 1) ? -1 : 1;
            return sign * (i / daq().NSparse + 1);
        });
        ASSERT_EQ(run(c.spectra), 0);
        const int points = daq().spectrumPoints;
        for (int laser = 0; laser < c.lasers; ++laser) {
            const double sign = laser == 0 ? 1.0 : -1.0;
            for (int p = 0; p < points; ++p) {
                // Point p sums NSparse samples of value p + 1 over perLaser spectra. For example,
                // perLaser 5, NSparse 16 and p = 2 give 5 * 16 * 3 = 240, negated for laser 1.
                ASSERT_EQ(data.measuredSpectra[laser][p], sign * c.perLaser * daq().NSparse * (p + 1))
                    << "lasers " << c.lasers << " n " << c.n << " N " << c.spectra << " laser " << laser << " p " << p;
                // After a block the working sums must be back at zero.
                ASSERT_EQ(data.coaddSums[laser][p], 0);
            }
            // The slot just past the last point must never be written.
            EXPECT_EQ(data.measuredSpectra[laser][points], 0.0);
        }
        // cycleSpectra counts spectra per laser. savedNLoop counts all of the block's co-added
        // spectra.
        EXPECT_EQ(daq().cycleSpectra, c.perLaser) << c.spectra;
        EXPECT_EQ(daq().savedNLoop, c.perLaser * c.lasers);
    }
}

TEST_F(CoAdd, BlocksOfACycleKeepSumming) {
    geometry(1, 1);
    fill(3, [](int, int) { return -2; });
    run(3);
    run(3);
    EXPECT_EQ(daq().cycleSpectra, 6);
    // Two blocks of 3 spectra with value -2 and the default NSparse of 16 give -2 * 6 * 16 = -192
    // at every point.
    EXPECT_EQ(data.measuredSpectra[0][5], -2.0 * 6 * daq().NSparse);
    // The points past the spectrum are neither summed nor left to grow.
    EXPECT_EQ(data.coaddSums[0][daq().spectrumPoints + 1], 0);
}

TEST_F(CoAdd, StateMovesAndTheNextBlockIsArmed) {
    geometry(1, 1);
    fill(2, [](int, int) { return 1; });
    daq().acquisitionState = 3;
    run(2);
    EXPECT_EQ(daq().acquisitionState, 1);  // 3 -> 0, then armed
    daq().acquisitionState = 2;
    run(2);
    EXPECT_EQ(daq().acquisitionState, 2);  // 2 -> 3, then armed
    // A spectraPerScan of 3 is not a geometry the co-add takes, and the call returns -1.
    daq().spectraPerScan = 3;
    EXPECT_EQ(PreProcessData(&daq(), &data), -1);
}

TEST_F(CoAdd, AFullScaleBlockOfTheWidestPointsSumsExactly) {
    // The largest block (one spectrum per scan: as many as the buffer holds)
    // at full scale, with points of 400 samples and of the widest that set-up
    // accepts (the whole signal part of the spectrum): the sums go far past
    // 32 bits and must come out exact.
    geometry(1, 1);
    const int widest = daq().signalSamples;
    const int spectra = kBigBufferBytes / 16384;
    for (const int nSparse : {400, widest}) {
        for (const int value : {4095, -4096}) {
            // Standard error is captured before geometry() because set-up reports such wide points
            // there.
            testing::internal::CaptureStderr();  // set-up reports such wide points
            geometry(1, 1, nSparse);
            testing::internal::GetCapturedStderr();
            ASSERT_GE(daq().spectrumPoints, 1) << nSparse;
            daq().ringDownGroupScans = spectra;
            fill(spectra, [&](int, int) { return value; });
            ASSERT_EQ(run(spectra), 0);
            // The expected value is formed in double. The next assertion makes sure it really lies
            // past the 32-bit range, so the test cannot pass by accident with narrow sums.
            const double expected = static_cast<double>(spectra) * nSparse * value;
            ASSERT_GT(std::abs(expected), static_cast<double>(INT32_MAX));
            for (int p = 0; p < daq().spectrumPoints; ++p) {
                ASSERT_EQ(data.measuredSpectra[0][p], expected) << nSparse << " " << value << " " << p;
            }
            EXPECT_EQ(daq().cycleSpectra, spectra);
        }
    }
}

// What one block must sum to, worked out sample by sample in 64 bits
// straight from the block's layout.
struct PlainSums {
    // Index [laser][point]. ringDown is flattened as [laser][group * ringDownLength + i]. aux and
    // auxCounts are indexed by the 8 auxiliary positions.
    std::vector<std::vector<std::int64_t>> points;  // per laser
    std::vector<std::vector<std::int64_t>> ringDown;
    std::vector<std::vector<int>> ringDownCounts;
    std::vector<std::int64_t> aux = std::vector<std::int64_t>(8, 0);
    std::vector<int> auxCounts = std::vector<int>(8, 0);
};

PlainSums plainSums(const VRELDAQType& daq, int lasers, int spectra) {
    const int n = daq.spectraPerScan;
    const int sps = daq.samplesPerSpectrum;
    const int nSparse = daq.NSparse;
    // Only points that fit in one spectrum's share of the scan (AI_SpectrumScanLength / (n *
    // NSparse)) and also in spectrumPoints are summed.
    const int points = std::min(daq.AI_SpectrumScanLength / (n * nSparse), daq.spectrumPoints);
    const int group = RingDownGroupSize(daq.ringDownGroupScans, spectra);
    const int len = daq.ringDownLength;
    // Spectra after the last whole group add to no ring-down group (see the check at s < groups *
    // group).
    const int groups = spectra / group;
    PlainSums sums;
    sums.points.assign(lasers, std::vector<std::int64_t>(points, 0));
    sums.ringDown.assign(lasers, std::vector<std::int64_t>(static_cast<std::size_t>(groups) * len, 0));
    sums.ringDownCounts.assign(lasers, std::vector<int>(groups, 0));
    // Shifting right by 3 drops the three tag bits and keeps the sign. A word of -32768 gives
    // -4096, and 32767 gives 4095.
    auto value = [&](int s, int i) -> std::int64_t { return BigBuffer[static_cast<long>(s) * sps + i] >> 3; };
    int position = 0;
    for (int s = 0; s < spectra; ++s) {
        const int laser = lasers == 2 ? s % 2 : 0;
        for (int p = 0; p < points; ++p) {
            for (int k = 0; k < nSparse; ++k) sums.points[laser][p] += value(s, p * nSparse + k);
        }
        if (s < groups * group) {
            for (int i = 0; i < len; ++i) sums.ringDown[laser][(s / group) * len + i] += value(s, daq.ringDownStart + i);
            ++sums.ringDownCounts[laser][s / group];
        }
        // Each spectrum carries 8 / n auxiliary blocks, with at least one. With n = 1, block b
        // goes to position b. With n = 2, even spectra fill positions 0–3 and odd ones 4–7. With n
        // = 4, position steps by 2 each spectrum, and with n ≥ 8 it steps by 1, both modulo 8. For
        // example, at n = 4 spectrum 4 wraps back to positions 0 and 1.
        const int blocks = n == 1 ? 8 : n == 2 ? 4 : n == 4 ? 2 : 1;
        for (int b = 0; b < blocks; ++b) {
            const int k = n == 1 ? b : n == 2 ? 4 * (s % 2) + b : position + b;
            // The samples before auxFirstSample in each auxiliary block are neither summed nor
            // counted.
            for (int j = daq.auxFirstSample; j < daq.auxBlockSamples; ++j) {
                // Auxiliary block b of a spectrum starts right after the signal part, at
                // signalSamples + b * auxBlockSamples.
                sums.aux[k] += value(s, daq.signalSamples + b * daq.auxBlockSamples + j);
                ++sums.auxCounts[k];
            }
        }
        if (n == 4) position = (position + 2) % 8;
        if (n >= 8) position = (position + 1) % 8;
    }
    return sums;
}

// Plain is always tested. Avx2 is added only where BlockSumFormRuns reports that it runs, so on
// other machines the comparison covers Plain alone.
std::vector<BlockSumForm> formsThatRun() {
    std::vector<BlockSumForm> forms{BlockSumForm::Plain};
    if (BlockSumFormRuns(BlockSumForm::Avx2)) forms.push_back(BlockSumForm::Avx2);
    return forms;
}

TEST_F(CoAdd, EveryFormSumsTheBlockAsAPlainSumDoes) {
    // Runs of a laser's spectra that end part-way, odd and even points, the
    // auxiliary positions running round several times, and both random words
    // (every tag) and full-scale words (each laser's samples all at -4096 or
    // all at 4095, the most its sums can take).
    // Then a ring-down segment reaching past the co-added points into the
    // auxiliary blocks, and spectra of 1000 and 1004 samples (not whole
    // vectors).
    const struct {
        int lasers, n, spectra, nSparse, groupScans;
        int ringStart = -1, ringLength = -1;  // -1: as set up
        int sps = 0;                          // 0: as set up
    } cases[] = {
        {1, 1, 21, 16, 6},
        {2, 2, 34, 3, 10},
        {1, 4, 13, 1, 4},
        {2, 8, 40, 16, 4},
        {1, 16, 27, 2, 8},
        {2, 32, 50, 2, 12},
        {2, 8, 30, 16, 6, 980, 40},
        {1, 8, 19, 6, 4, -1, -1, 1000},
        {2, 8, 22, 10, 6, -1, -1, 1004},
        {2, 4, 26, 8, 2},
        {1, 2, 45, 4, 14},
    };
    // A fixed seed makes the random words, and so any failure, repeat from run to run.
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> anyWord(-32768, 32767);
    for (const auto& c : cases) {
        // setUp is called again before each form runs. geometry() resets the records that a run
        // has changed, while BigBuffer keeps the same contents for every form.
        const auto setUp = [&] {
            geometry(c.lasers, c.n, c.nSparse);
            if (c.ringStart >= 0) {
                daq().ringDownStart = c.ringStart;
                daq().ringDownLength = c.ringLength;
            }
            if (c.sps > 0) {
                daq().samplesPerSpectrum = c.sps;
                // When sps is overridden, every field derived from it is recomputed to match. For
                // sps 1000, ringDownStart is 900 and the ring-down runs up to the end of the
                // signal part.
                daq().AI_SpectrumScanLength = c.sps * c.n;
                daq().signalSamples = c.sps - daq().auxBlockSamples;
                daq().spectrumPoints = daq().signalSamples / c.nSparse;
                daq().ringDownStart = static_cast<int>(0.9 * c.sps);
                daq().ringDownLength = daq().signalSamples - daq().ringDownStart;
            }
            daq().ringDownGroupScans = c.groupScans;
        };
        for (const bool fullScale : {false, true}) {
            setUp();
            const int sps = daq().samplesPerSpectrum;
            for (int s = 0; s < c.spectra; ++s) {
                for (int i = 0; i < sps; ++i) {
                    // In the full-scale pass, laser 0 (or the only laser) reads -4096 everywhere
                    // and laser 1 reads 4095, which are the extremes after the tag is shifted off.
                    const bool low = c.lasers == 1 || s % 2 == 0;
                    BigBuffer[static_cast<long>(s) * sps + i] =
                        fullScale ? static_cast<std::int16_t>(low ? -32768 : 32767) : static_cast<std::int16_t>(anyWord(gen));
                }
            }
            // The reference is worked out once from the filled buffer, before any form runs.
            const PlainSums expected = plainSums(daq(), c.lasers, c.spectra);
            for (const BlockSumForm form : formsThatRun()) {
                const std::string where = "case n " + std::to_string(c.n) + " lasers " + std::to_string(c.lasers) +
                                          " ring " + std::to_string(c.ringStart) + " sps " + std::to_string(c.sps) +
                                          (fullScale ? " full scale" : " random") + " form " +
                                          std::to_string(static_cast<int>(form));
                setUp();
                daq().scansToCoadd = c.spectra;
                ASSERT_EQ(PreProcessData(&daq(), &data, form), 0) << where;
                for (int laser = 0; laser < c.lasers; ++laser) {
                    const auto& points = expected.points[laser];
                    ASSERT_GT(points.size(), 0u);
                    for (std::size_t p = 0; p < points.size(); ++p) {
                        ASSERT_EQ(data.measuredSpectra[laser][p], static_cast<double>(points[p])) << where << " p " << p;
                    }
                    const auto& ring = expected.ringDown[laser];
                    ASSERT_GT(ring.size(), 0u);
                    for (std::size_t i = 0; i < ring.size(); ++i) {
                        ASSERT_EQ(data.ringDownSums[laser][i], ring[i]) << where << " i " << i;
                    }
                    // The entry just past the last whole group must stay zero, so no form sums a
                    // partial group.
                    EXPECT_EQ(data.ringDownSums[laser][ring.size()], 0) << where;
                    for (std::size_t g = 0; g < expected.ringDownCounts[laser].size(); ++g) {
                        EXPECT_EQ(data.ringDownCounts[laser][g], expected.ringDownCounts[laser][g]) << where << " g " << g;
                    }
                }
                for (int k = 0; k < 8; ++k) {
                    EXPECT_EQ(data.auxSums[k], static_cast<double>(expected.aux[k])) << where << " k " << k;
                    EXPECT_EQ(data.auxCounts[k], expected.auxCounts[k]) << where << " k " << k;
                }
            }
        }
    }
}

TEST_F(CoAdd, SumsPastWhat32BitsHoldStayExact) {
    // Spectra of 16 samples, points of one and of two samples, every sample
    // at -4096: a block of the whole buffer gives each sample more than
    // 780 000 spectra, -3.2e9 in all, past any 32-bit sum. The auxiliary
    // blocks of the scan geometry would lie past the end of the buffer: they
    // are not read.
    for (const BlockSumForm form : formsThatRun()) {
        for (const int nSparse : {1, 2}) {
            testing::internal::CaptureStderr();
            geometry(1, 1, nSparse);
            daq().samplesPerSpectrum = 16;
            // A ring-down length of 0 keeps the ring-down out of this block, leaving only the
            // points to check.
            daq().ringDownLength = 0;
            const int spectra = kBigBufferSamples / 16;
            // -32768 reads as -4096 once the tag bits are dropped.
            std::fill(BigBuffer, BigBuffer + static_cast<long>(spectra) * 16, static_cast<std::int16_t>(-32768));
            daq().scansToCoadd = spectra;
            ASSERT_EQ(PreProcessData(&daq(), &data, form), 0);
            const std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_NE(messages.find("Auxiliary blocks lie past the end of the buffer"), std::string::npos) << messages;
            // 16-sample spectra give 16 points of one sample or 8 points of two.
            const int points = 16 / nSparse;
            for (int p = 0; p < points; ++p) {
                ASSERT_EQ(data.measuredSpectra[0][p], -4096.0 * nSparse * spectra)
                    << static_cast<int>(form) << " " << nSparse << " " << p;
            }
            EXPECT_EQ(data.measuredSpectra[0][points], 0.0);
            // The auxiliary blocks lie past the buffer end, so no position gets a count.
            for (int k = 0; k < 8; ++k) EXPECT_EQ(data.auxCounts[k], 0) << k;
        }
    }
}

TEST_F(CoAdd, RingDownGroups) {
    const struct {
        int lasers, setting, spectra, group, groups;
    } cases[] = {
        {1, 5, 12, 4, 3}, {1, 10, 3, 2, 1}, {1, 0, 10, 2, 5}, {1, 7, 7, 6, 1}, {2, 4, 10, 4, 2}, {1, 10, 1, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RingDownGroupSize(c.setting, c.spectra), c.group);
        geometry(c.lasers, 1);
        daq().ringDownGroupScans = c.setting;
        // Sample value = spectrum number + 1 everywhere.
        fill(c.spectra, [](int s, int) { return s + 1; });
        run(c.spectra);
        const int len = daq().ringDownLength;
        for (int laser = 0; laser < c.lasers; ++laser) {
            for (int g = 0; g < c.groups; ++g) {
                int expectedSum = 0, expectedCount = 0;
                for (int i = 0; i < c.group; ++i) {
                    if (c.lasers == 2 && i % 2 != laser) continue;
                    // Every sample of spectrum s is s + 1. Group g holds spectra g * group to g *
                    // group + group - 1: with group 4 and g = 1 that is 5 + 6 + 7 + 8 = 26. With
                    // two lasers each laser takes alternate spectra, so laser 0's first group of 4
                    // is 1 + 3 = 4, counted twice.
                    expectedSum += g * c.group + i + 1;
                    ++expectedCount;
                }
                EXPECT_EQ(data.ringDownCounts[laser][g], expectedCount) << c.setting << " " << c.spectra << " " << g;
                // Every sample of a spectrum has the same value, so the first and last ring-down
                // entries of a group both equal the group sum.
                EXPECT_EQ(data.ringDownSums[laser][g * len], expectedSum);
                EXPECT_EQ(data.ringDownSums[laser][g * len + len - 1], expectedSum);
            }
            EXPECT_EQ(data.ringDownCounts[laser][c.groups], 0);
        }
    }
}

TEST_F(CoAdd, RingDownSumsTooSmallForTheBlockAreNotOverrun) {
    geometry(1, 1);
    daq().ringDownGroupScans = 2;
    // The vectors are sized for three groups, fewer than 10 spectra make. The expected result is
    // the first three groups filled with two spectra each and a message on standard error.
    data.ringDownSums[0].assign(daq().ringDownLength * 3, 0);  // room for three groups
    data.ringDownCounts[0].assign(3, 0);
    fill(10, [](int, int) { return 1; });
    testing::internal::CaptureStderr();
    run(10);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("later groups are not summed"), std::string::npos);
    EXPECT_EQ(data.ringDownCounts[0], (std::vector<int>{2, 2, 2}));
}

TEST_F(CoAdd, AuxiliaryPositionsPerGeometry) {
    // Auxiliary block b of spectrum s holds 100 * s + 10 * b + 5 in its
    // averaged samples (and junk in the samples before auxFirstSample).
    const struct {
        int n, spectra;
        std::vector<double> means;  // per position; NaN = count 0
    } cases[] = {
        {1, 2, {55, 65, 75, 85, 95, 105, 115, 125}},
        {2, 4, {105, 115, 125, 135, 205, 215, 225, 235}},
        {4, 5, {205, 215, 105, 115, 205, 215, 305, 315}},
        {8, 5, {5, 105, 205, 305, 405, NAN, NAN, NAN}},
    };
    for (const auto& c : cases) {
        geometry(1, c.n);
        const int first = daq().signalSamples;
        fill(c.spectra, [&](int s, int i) {
            if (i < first) return 0;
            const int b = (i - first) / daq().auxBlockSamples;
            const int j = (i - first) % daq().auxBlockSamples;
            // Samples before auxFirstSample hold 4000, which would pull the means away if they
            // were counted. With n = 8 and 5 spectra only positions 0 to 4 receive a block.
            return j < daq().auxFirstSample ? 4000 : 100 * s + 10 * b + 5;
        });
        run(c.spectra);
        for (int k = 0; k < 8; ++k) {
            if (std::isnan(c.means[k])) {
                EXPECT_EQ(data.auxCounts[k], 0) << "n " << c.n << " k " << k;
            } else {
                ASSERT_GT(data.auxCounts[k], 0) << "n " << c.n << " k " << k;
                EXPECT_DOUBLE_EQ(data.auxSums[k] / data.auxCounts[k], c.means[k]) << "n " << c.n << " k " << k;
            }
        }
    }
}

TEST_F(CoAdd, AuxiliaryMeansReachTheSensorsAsVolts) {
    geometry(1, 8);
    testing::internal::CaptureStdout();
    // Both sensor objects are read from the same file. fed gets its voltages from
    // ConvertAltChanData, and direct is set by hand. The test passes only if the two then report
    // the same pressure and temperatures.
    PressureTemperatureSensors fed(VREL_SOURCE_DIR "/config/sim", "ptsensors.ini");
    PressureTemperatureSensors direct(VREL_SOURCE_DIR "/config/sim", "ptsensors.ini");
    testing::internal::GetCapturedStdout();
    daq().pressureTemperatureSensors = &fed;
    for (int c = 1; c < 8; ++c) {
        // Gain and range differ from channel to channel, so a wrong pairing of position and
        // channel changes the volts.
        daq().aiGain[c] = c % 3;
        daq().aiRange[c] = 1 + c % 2;
    }
    // Position k: mean of 100 (k + 1) counts; positions 6 and 7 are not sensors.
    for (int k = 0; k < 8; ++k) {
        data.auxSums[k] = 100.0 * (k + 1) * 4;
        data.auxCounts[k] = 4;
    }
    data.auxCounts[3] = 0;  // no samples: temperature input 3 keeps its voltage
    direct.setTemperatureVoltage(3, 0.75);
    fed.setTemperatureVoltage(3, 0.75);
    ConvertAltChanData(&daq(), &data);

    // 20 V over 4095 counts at gain 0, range code 1.
    EXPECT_DOUBLE_EQ(Calc_AI_VoltsPerBit(0, 1), 20.0 / 4095.0);
    // Position 0 feeds pressure 0 with channel 1's gain and range. Position k feeds temperature k
    // with channel k + 1's.
    direct.setPressureVoltage(0, 100.0 * Calc_AI_VoltsPerBit(daq().aiGain[1], daq().aiRange[1]));
    for (int k = 1; k < 6; ++k) {
        if (k == 3) continue;
        direct.setTemperatureVoltage(k, 100.0 * (k + 1) * Calc_AI_VoltsPerBit(daq().aiGain[k + 1], daq().aiRange[k + 1]));
    }
    EXPECT_DOUBLE_EQ(fed.getPressure(0), direct.getPressure(0));
    for (int k = 1; k < 6; ++k) {
        const double a = fed.getTemperature(k), b = direct.getTemperature(k);
        // NaN never compares equal, so a NaN reading is checked on its own.
        if (std::isnan(b)) {
            EXPECT_TRUE(std::isnan(a)) << k;
        } else {
            EXPECT_DOUBLE_EQ(a, b) << k;
        }
    }
}

TEST_F(CoAdd, RampStartNotZeroSkipsTheBlockButCountsIt) {
    geometry(1, 1);
    // A rampStart other than zero makes the block count toward cycleSpectra. Its samples are not
    // summed, the earlier auxiliary values stay, and the next block is armed (state 1).
    daq().rampStart = 100;
    data.auxSums[0] = 7.0;
    data.auxCounts[0] = 1;
    fill(4, [](int, int) { return 1; });
    run(4);
    EXPECT_EQ(data.measuredSpectra[0][3], 0.0);
    EXPECT_EQ(daq().cycleSpectra, 4);
    EXPECT_EQ(data.auxSums[0], 7.0);  // the previous block's values stay
    EXPECT_EQ(daq().acquisitionState, 1);
}

TEST(Boxcar, MatchesAnIndependentMovingAverage) {
    VRELDAQType daq{};
    VRELDataType data{};
    DefaultSetup(&daq, &data);
    daq.spectrumPoints = 200;
    daq.aiSampleRate = 1250000.0;
    daq.NSparse = 16;
    daq.region4Start = {0, 0};
    daq.region4Length = {150, 0};
    const struct {
        double bandwidth;
        int half;
    } cases[] = {{10.0, 1}, {2.0, 9}, {0.5, 19}, {1000.0, 0}, {0.01, 19}};
    for (const auto& c : cases) {
        daq.boxcarBandwidth = c.bandwidth;
        std::vector<double> raw(200);
        for (int i = 0; i < 200; ++i) raw[i] = std::sin(i * 0.37) * 100.0 + i;
        std::copy(raw.begin(), raw.end(), data.measuredSpectra[0].begin());
        // detectorSpectra is preset to -1 so the test can see that the filtered points are copied
        // into it.
        std::fill(data.detectorSpectra[0].begin(), data.detectorSpectra[0].end(), -1.0);
        Boxcar_Filter(&daq, &data, 0);
        EXPECT_GE(daq.boxcarBandwidth, 1.0);
        for (int i = 0; i < 200; ++i) {
            // Only points whose whole window fits inside the spectrum and that lie before the end
            // of region 4 (150 points) are filtered. All other points must keep their raw values.
            const bool inside = c.half > 0 && i >= c.half && i < std::min(150, 200 - c.half);
            if (!inside) {
                EXPECT_EQ(data.measuredSpectra[0][i], raw[i]) << c.bandwidth << " " << i;
                continue;
            }
            double sum = 0.0;
            for (int j = i - c.half; j <= i + c.half; ++j) sum += raw[j];
            const double mean = sum / (2 * c.half + 1);
            EXPECT_NEAR(data.measuredSpectra[0][i], mean, 1e-9) << c.bandwidth << " " << i;
            EXPECT_EQ(data.detectorSpectra[0][i], data.measuredSpectra[0][i]);
        }
    }
}

}  // namespace
