// What the stand-in identification library keeps of each call, and how it answers.
#pragma once

#include <cstdint>
#include <vector>

struct StandinMatrix {
    std::int32_t handle = 0;
    std::int32_t rows = -1, columns = -1;
    std::vector<double> values; // by column
    double at(int row, int column) const { return values[(column - 1) * rows + (row - 1)]; }
};

struct StandinState {
    // The answer: output 1 is 1 x k with (1, i) = 10 i, outputs 2 and 3 are rows23 x 1 with
    // (i, 1) = -i and 1000 + i, output 4 is 1 x 2 = aux, output 5 is 1 x 1 = errorValue.
    int k = 3;
    int rows23 = -1; // -1: k
    double aux[2] = {0.25, 1023};
    double errorValue = 0;
    bool noOutput1 = false; // leave the first output variable at 0

    // What it was given, in argument order.
    int calls = 0;
    std::vector<StandinMatrix> inputs;
    std::int32_t outputs[5] = {};
};

extern "C" StandinState* standin_state();
