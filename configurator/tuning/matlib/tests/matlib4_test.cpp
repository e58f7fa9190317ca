/*
 * Exercises the matrix functions through their C interface: element order, refusals, stale handles
 * and nesting. The fixture expects an empty table before each test and restores that state
 * afterwards, so a test that stops at a failed assertion does not disturb the next. Tests may
 * therefore leave matrices for mtExitM to destroy.
 */
#include "matlib/matlib4.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every test leaves the library ended and the table empty.
class Matlib : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mtCountM(), 0); }
    void TearDown() override {
        // Drains levels left open by a test that stopped early. The fresh pair after it then
        // empties the table even when the nest count was already 0, where mtExitM returns without
        // clearing.
        while (mtExitM() == 0) {}
        mtInitM();
        mtExitM();
        EXPECT_EQ(mtCountM(), 0);
    }
};

TEST_F(Matlib, ElementsCountFromOneAndAreKeptByPosition) {
    mtInitM();
    MTHANDLE h = mtCreateDoubleMatrix(3, 2, 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(mtGetM(h), 3);
    EXPECT_EQ(mtGetN(h), 2);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) {
            // Distinct per element, 32 at row 3, column 2, so swapped or overlapping positions
            // would show.
            double v = 10.0 * r + c;
            EXPECT_EQ(mtSetR(h, r, c, &v), 0);
        }
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) {
            double v = -1;
            EXPECT_EQ(mtGetR(h, r, c, &v), 0);
            EXPECT_EQ(v, 10.0 * r + c);
        }
    double fresh = 5;
    MTHANDLE z = mtCreateDoubleMatrix(1, 1, 0);
    EXPECT_EQ(mtGetR(z, 1, 1, &fresh), 0);
    EXPECT_EQ(fresh, 0.0) << "new matrices start at zero";
    EXPECT_EQ(mtDestroyMatrix(h), 0);
    EXPECT_EQ(mtDestroyMatrix(z), 0);
    mtExitM();
}

TEST_F(Matlib, BadElementsHandlesAndShapesAreRefused) {
    mtInitM();
    MTHANDLE h = mtCreateDoubleMatrix(2, 3, 0);
    ASSERT_NE(h, 0);
    double v = 7;
    // In a 2 x 3 matrix, (3, 1) would land on index 2, the place of (1, 2), so row and column have
    // to be checked separately, not just the index.
    struct { int row, column; } outside[] = {{0, 1}, {1, 0}, {3, 1}, {1, 4}, {-1, 1}};
    for (auto [r, c] : outside) {
        EXPECT_NE(mtSetR(h, r, c, &v), 0) << r << "," << c;
        double out = 42;
        EXPECT_NE(mtGetR(h, r, c, &out), 0) << r << "," << c;
        EXPECT_EQ(out, 42) << "a refused read leaves the caller's value";
    }
    EXPECT_NE(mtSetR(h, 1, 1, nullptr), 0);
    EXPECT_NE(mtGetR(h, 1, 1, nullptr), 0);

    // Unknown handles: 0, made-up ids, and ids of another table's tag.
    for (MTHANDLE bad : {0, 1, 12345, static_cast<MTHANDLE>(0x10400000)}) {
        EXPECT_NE(mtSetR(bad, 1, 1, &v), 0) << bad;
        EXPECT_NE(mtGetR(bad, 1, 1, &v), 0) << bad;
        EXPECT_EQ(mtGetN(bad), -1) << bad;
        EXPECT_EQ(mtGetM(bad), -1) << bad;
        EXPECT_NE(mtDestroyMatrix(bad), 0) << bad;
    }

    // Shapes: negative, complex and oversized are refused; 0 rows or columns are matrices.
    EXPECT_EQ(mtCreateDoubleMatrix(-1, 1, 0), 0);
    EXPECT_EQ(mtCreateDoubleMatrix(1, -1, 0), 0);
    EXPECT_EQ(mtCreateDoubleMatrix(1, 1, 1), 0);
    // 10^10 elements, a product that does not fit 32 bits.
    EXPECT_EQ(mtCreateDoubleMatrix(100000, 100000, 0), 0);
    MTHANDLE empty = mtCreateDoubleMatrix(0, 1, 0);
    MTHANDLE flat = mtCreateDoubleMatrix(1, 0, 0);
    ASSERT_NE(empty, 0);
    ASSERT_NE(flat, 0);
    EXPECT_EQ(mtGetM(empty), 0);
    EXPECT_EQ(mtGetN(flat), 0);
    EXPECT_NE(mtSetR(empty, 1, 1, &v), 0);
    // These are h, empty and flat; refused creations must add nothing.
    EXPECT_EQ(mtCountM(), 3);
    mtExitM();
}

TEST_F(Matlib, StaleHandleIsRefusedEvenAfterItsSlotIsReused) {
    mtInitM();
    MTHANDLE old = mtCreateDoubleMatrix(1, 1, 0);
    ASSERT_EQ(mtDestroyMatrix(old), 0);
    EXPECT_NE(mtDestroyMatrix(old), 0) << "destroyed twice";
    // Churn until the slot of `old` comes back under a new generation.
    std::vector<MTHANDLE> made;
    bool reused = false;
    for (int i = 0; i < 1000 && !reused; ++i) {
        MTHANDLE h = mtCreateDoubleMatrix(1, 1, 0);
        ASSERT_NE(h, 0);
        // The low 18 bits are compared as the slot; whatever differs above them is what makes h
        // unlike old.
        reused = (static_cast<std::uint32_t>(h) & 0x3FFFF) == (static_cast<std::uint32_t>(old) & 0x3FFFF);
        EXPECT_NE(h, old);
        // Freed at once, so the slots keep circulating until the one of old returns.
        mtDestroyMatrix(h);
    }
    EXPECT_TRUE(reused);
    double v = 1;
    EXPECT_NE(mtSetR(old, 1, 1, &v), 0);
    EXPECT_EQ(mtGetN(old), -1);
    mtExitM();
}

TEST_F(Matlib, InitAndExitNestAndTheOutermostExitEndsEveryMatrix) {
    EXPECT_NE(mtExitM(), 0) << "exit without init";
    EXPECT_EQ(mtInitM(), 0);
    EXPECT_EQ(mtInitM(), 0);
    MTHANDLE a = mtCreateDoubleMatrix(2, 2, 0);
    MTHANDLE b = mtCreateDoubleMatrix(1, 5, 0);
    // Takes the nest count from 2 to 1; only the next exit reaches 0 and clears the table.
    EXPECT_EQ(mtExitM(), 0);
    EXPECT_EQ(mtGetN(a), 2) << "the inner exit keeps the library";
    EXPECT_EQ(mtCountM(), 2);
    EXPECT_EQ(mtExitM(), 0);
    EXPECT_EQ(mtCountM(), 0);
    EXPECT_EQ(mtGetN(a), -1);
    EXPECT_EQ(mtGetN(b), -1);
    EXPECT_NE(mtExitM(), 0);
}

} // namespace
