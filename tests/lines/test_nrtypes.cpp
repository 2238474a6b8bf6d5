/*
 * Checks NRVec and NRMat. Constructors must set size and contents, copies must get separate
 * storage, and assignment must take the source's size or shape. A matrix must keep its rows in one
 * contiguous block, with row i starting ncols elements after row i - 1.
 */
#include "lines/nrtypes.h"

#include <gtest/gtest.h>

TEST(NRVecTest, ConstructorsSetSizeAndValues) {
    const NRVec<double> empty;
    EXPECT_EQ(empty.size(), 0);

    // The fill value comes first and the count second.
    const NRVec<bool> flags(true, 3);
    ASSERT_EQ(flags.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(flags[i]);

    const double plain[4] = {1.5, -2.0, 3.25, 0.0};
    const NRVec<double> copied(plain, 4);
    ASSERT_EQ(copied.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copied[i], plain[i]);

    const NRVec<int> sized(5);
    EXPECT_EQ(sized.size(), 5);
}

TEST(NRVecTest, CopyIsDeep) {
    NRVec<double> original(1.0, 3);
    NRVec<double> copy(original);
    copy[1] = 7.0;
    original[2] = 9.0;
    EXPECT_EQ(original[1], 1.0);
    EXPECT_EQ(copy[2], 1.0);
    EXPECT_NE(copy.data(), original.data());
}

TEST(NRVecTest, AssignmentResizesOrReusesTheArray) {
    NRVec<double> target(0.0, 2);
    const NRVec<double> longer(4.0, 5);
    target = longer;
    ASSERT_EQ(target.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(target[i], 4.0);
    EXPECT_NE(target.data(), longer.data());

    // Assigning from an equal-sized vector must reuse the existing buffer, so the data pointer
    // stays the same.
    const double* before = target.data();
    const NRVec<double> sameSize(-1.0, 5);
    target = sameSize;
    EXPECT_EQ(target.data(), before);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(target[i], -1.0);

    // Self-assignment through a reference must keep both the buffer and the values.
    const NRVec<double>& alias = target;
    target = alias;
    EXPECT_EQ(target.data(), before);
    EXPECT_EQ(target[0], -1.0);

    target = NRVec<double>();
    EXPECT_EQ(target.size(), 0);
}

TEST(NRMatTest, FilledMatrixIsOneContiguousBlock) {
    const NRMat<double> m(0.5, 3, 2);
    ASSERT_EQ(m.nrows(), 3);
    ASSERT_EQ(m.ncols(), 2);
    // In a 3x2 matrix, row 1 starts 2 doubles after row 0. All six elements are therefore readable
    // through m[0].
    EXPECT_EQ(m[1], m[0] + 2);
    EXPECT_EQ(m[2], m[0] + 4);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m[0][k], 0.5);
}

TEST(NRMatTest, CopiesAreDeepAndAssignmentTakesTheShape) {
    NRMat<double> a(1.0, 2, 2);
    NRMat<double> b(a);
    b[1][1] = 5.0;
    EXPECT_EQ(a[1][1], 1.0);

    NRMat<double> c(0.0, 1, 3);
    c = b;
    ASSERT_EQ(c.nrows(), 2);
    ASSERT_EQ(c.ncols(), 2);
    EXPECT_EQ(c[1][1], 5.0);
    EXPECT_EQ(c[1], c[0] + 2);
}

TEST(NRMatTest, ZeroRowsHoldsNothing) {
    // Zero rows with four columns still constructs, and it reports zero rows.
    const NRMat<double> m(0.0, 0, 4);
    EXPECT_EQ(m.nrows(), 0);
}
