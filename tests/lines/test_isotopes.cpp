// Isotope delta conversions and the correction table (read from a fixture
// once for this program, as at start-up).
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "lines/physicalconsts.h"

namespace {

using PC = physicalConsts;

// Each standard's name with the ratio Rs the conversions should use; a delta of 0 splits a total
// as 1 : Rs, which the loops below check.
const std::vector<std::pair<std::string, double>> kStandards = {
    {"VSMOW_HYDROGEN", 0.00015575}, {"VSMOW_OXYGEN", 0.0020052}, {"SLAP_HYDROGEN", 8.9089e-05},
    {"SLAP_OXYGEN", 0.0018939},     {"PDB_CARBON", 0.0112372},   {"VPDB_OXYGEN", 0.0020672},
    {"CDT_SULFUR", 0.045005},       {"AIR_NITROGEN", 0.003676}};

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

}  // namespace

TEST(IsotopeDelta, StandardValues) {
    // A ratio equal to Rs gives a delta of 0 and a minor amount of 0 gives -1000 per mil.
    EXPECT_NEAR(PC::isotopeConcsToDel("PDB_CARBON", 1.0, 0.0112372), 0.0, 1e-12);
    EXPECT_EQ(PC::isotopeConcsToDel("PDB_CARBON", 1.0, 0.0), -1000.0);
    for (const auto& [name, rs] : kStandards) {
        // delta 0 splits the total as 1 : Rs
        const std::vector<double> c = PC::delToConcs(name, 2.0, 0.0);
        ASSERT_EQ(c.size(), 2u);
        // Example for PDB_CARBON: 2 / 1.0112372 is about 1.97778 for the major part, leaving about
        // 0.02222 for the minor.
        EXPECT_NEAR(c[0], 2.0 / (1 + rs), 1e-15) << name;
        EXPECT_NEAR(c[1], 2.0 * rs / (1 + rs), 1e-15) << name;
    }
}

TEST(IsotopeDelta, ConversionsAreInversePairs) {
    for (const auto& [name, rs] : kStandards) {
        for (double delta : {-60.0, -12.5, 0.0, 35.2, 900.0}) {
            // Each standard goes round trip from -60 to 900 per mil, through a ratio and through a
            // split of a total.
            const double r = PC::delToRatio(name, delta);
            EXPECT_NEAR(PC::isotopeConcsToDel(name, 1.0, r), delta, 1e-9) << name << " " << delta;
            const double total = 1.93;
            const std::vector<double> c = PC::delToConcs(name, total, delta);
            EXPECT_NEAR(c[0] + c[1], total, 1e-15) << name;
            // The minor part is the total less the major: a rare isotope keeps
            // fewer digits, hence the looser bound.
            EXPECT_NEAR(PC::isotopeConcsToDel(name, c[0], c[1]), delta, 1e-7) << name << " " << delta;
        }
    }
}

TEST(IsotopeDelta, BadInput) {
    const std::string undefined = "Isotope constant R not defined.\n";
    // Names match exactly: a lower-case or shortened name and the empty string are unknown, and
    // each of the three calls writes one line.
    for (const std::string name : {"pdb_carbon", "PDB", ""}) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(std::isnan(PC::isotopeConcsToDel(name, 1.0, 0.01)));
        EXPECT_TRUE(std::isnan(PC::delToRatio(name, 5.0)));
        const std::vector<double> c = PC::delToConcs(name, 2.0, 5.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), undefined + undefined + undefined) << name;
        ASSERT_EQ(c.size(), 2u);
        EXPECT_TRUE(std::isnan(c[0]) && std::isnan(c[1]));
    }
    // A major amount of zero, a tiny positive one or a negative one gives 0 and one message,
    // whatever the minor amount.
    for (double major : {0.0, 1e-10, -1e-11}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(PC::isotopeConcsToDel("PDB_CARBON", major, 0.3), 0.0) << major;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Major Isotope concentration too small for delta calculation.\n");
    }
}

TEST(IsotopeDelta, MultipleDeltas) {
    // With no standard the total comes back alone; with one, the result equals the two-part split
    // of delToConcs.
    EXPECT_EQ(PC::MultiDelToConcs(2.5, {}, {}), std::vector<double>{2.5});

    const std::vector<double> one = PC::MultiDelToConcs(2.5, {"PDB_CARBON"}, {-47.0});
    const std::vector<double> pair = PC::delToConcs("PDB_CARBON", 2.5, -47.0);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_NEAR(one[0], pair[0], 1e-15);
    EXPECT_NEAR(one[1], pair[1], 1e-15);

    // CO2: 12C16O16O, 13C16O16O and the 18O-bearing CO2 of both carbons.
    const double r13 = PC::PDB_CARBON, r18 = PC::VPDB_OXYGEN;
    const std::vector<double> zero = PC::MultiDelToConcs(400.0, {"PDB_CARBON", "VPDB_OXYGEN"}, {0.0, 0.0});
    ASSERT_EQ(zero.size(), 3u);
    EXPECT_NEAR(sum(zero), 400.0, 1e-12);
    EXPECT_NEAR(zero[2], 2 * r18 * (1 + r13) / (1 - r18) * zero[0], 1e-12);

    // Deltas back from the three values.
    const double d13 = -8.4, d18 = 31.0;
    const std::vector<double> c = PC::MultiDelToConcs(400.0, {"PDB_CARBON", "VPDB_OXYGEN"}, {d13, d18});
    EXPECT_NEAR(sum(c), 400.0, 1e-12);
    EXPECT_NEAR(PC::isotopeConcsToDel("PDB_CARBON", c[0], c[1]), d13, 1e-9);
    const double w1 = c[1] / c[0], w2 = c[2] / c[0];
    // The expression w2 / (2(1 + w1) + w2) undoes the three-part split and must give back the
    // ratio for 31 per mil.
    EXPECT_NEAR(w2 / (2 * (1 + w1) + w2), PC::delToRatio("VPDB_OXYGEN", d18), 1e-15);
}

TEST(IsotopeDelta, NitrousOxideSites) {
    const std::vector<std::string> standards{"AIR_NITROGEN", "AIR_NITROGEN", "VSMOW_OXYGEN"};
    // The two nitrogen sites and oxygen give four parts adding to the total; equal site deltas
    // make the middle two equal, and the outer two carry the oxygen delta.
    const std::vector<double> c = PC::HalvindDelToConcs(330e-3, standards, {12.0, 12.0, 40.0});
    ASSERT_EQ(c.size(), 4u);
    EXPECT_NEAR(sum(c), 330e-3, 1e-15);
    EXPECT_DOUBLE_EQ(c[1], c[2]);
    EXPECT_NEAR(PC::isotopeConcsToDel("VSMOW_OXYGEN", c[0], c[3]), 40.0, 1e-9);

    const std::vector<double> d = PC::HalvindDelToConcs(330e-3, standards, {-5.0, 20.0, 0.0});
    EXPECT_NEAR(sum(d), 330e-3, 1e-15);
    // A higher delta at the second site puts more into the third part than into the second.
    EXPECT_GT(d[2], d[1]);
}

TEST(IsotopeDelta, VectorsOfDifferentLength) {
    for (int i = 0; i < 3; ++i) {
        testing::internal::CaptureStdout();
        std::vector<double> r;
        if (i == 0) r = PC::MultiDelToConcs(2.0, {"PDB_CARBON", "VPDB_OXYGEN"}, {1.0});
        if (i == 1) r = PC::HalvindDelToConcs(2.0, {"AIR_NITROGEN", "AIR_NITROGEN", "VSMOW_OXYGEN"}, {1.0, 2.0});
        if (i == 2) r = PC::HalvindDelToConcs(2.0, {"AIR_NITROGEN", "AIR_NITROGEN"}, {1.0, 2.0});  // too few
        // Mismatched lengths, including two sites without oxygen, are reported on standard output
        // under the MultiDelToConcs name for both functions and give an empty vector.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in physicalConsts::MultiDelToConcs\n") << i;
        EXPECT_TRUE(r.empty()) << i;
    }
}

TEST(CorrectionTable, ReadOnceAndLookedUp) {
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    table.readCorrData(VREL_TEST_DATA_DIR, "corr_table.dat");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The grid of totals; each column is interpolated linearly in it and clamped at its ends.
    EXPECT_EQ(table.LMajor0(), (std::vector<double>{1.0, 2.0, 10.0, 100.0}));

    struct Case {
        std::string name;
        double c, expected;
    };
    // The C12 column runs from 1.01 at 2 to 1.00 at 10, so a total of 5 lies 3/8 of the way and
    // gives 1.01 - 0.00375; C13 runs from 1.00 at 10 to 1.01 at 100. Unknown names, a total
    // outside [0, 1e6) and NaN give the neutral 1.
    const Case cases[] = {
        {"C12", 0.5, 1.02},          {"C13", 0.5, 0.98},           // below the grid
        {"C12", 500.0, 0.99},        {"C13", 500.0, 1.01},         // above it
        {"C12", 2.0, 1.01},          {"C13", 10.0, 1.00},          // on grid rows
        {"C12", 5.0, 1.01 - 0.01 * 3.0 / 8.0},                     // linear in between
        {"C13", 55.0, 1.00 + 0.01 * 45.0 / 90.0},
        {"VSMOW_OXYGEN", 5.0, 1.01 - 0.01 * 3.0 / 8.0},            // shares the C12 column
        {"VSMOW_HYDROGEN", 0.5, 0.98},                             // shares the C13 column
        {"c12", 5.0, 1.0},           {"C14", 5.0, 1.0},            // unknown names
        {"C12", -1.0, 1.0},          {"C12", 1e6, 1.0},            // outside [0, 1e6)
        {"C13", std::nan(""), 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(table.isotopeConcsScale1(c.name, c.c, 0.0), c.expected, 1e-15) << c.name << " " << c.c;
    }

    // Later calls read nothing.
    table.readCorrData(VREL_TEST_DATA_DIR, "corr_badrows.dat");
    // The second read is ignored: four rows remain and the C13 column is still the first file's.
    EXPECT_EQ(table.LMajor0().size(), 4u);
    EXPECT_EQ(table.LMinor2(), (std::vector<double>{0.98, 0.99, 1.00, 1.01}));
}
