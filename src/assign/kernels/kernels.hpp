// One entry per instruction set, each defined in its own file of this folder (portable.cpp,
// avx2.cpp, avx512.cpp), which opens its target and instantiates the tree loop once. The
// solver picks one from its dispatch table (assignment.cpp).
#pragma once

#include <cstddef>

#include "assign/solver_state.hpp"

namespace brisval::kernels {

struct Kernel {
    // Runs every root in ascending order; on return every row is matched.
    void (*grow_trees)(SolverState& state);
    // Every cost of the row is an integer of magnitude at most EXACT_BOUND.
    bool (*row_is_exact)(const double* costs, std::size_t cols);
};

// The AVX2 and AVX-512 entries run only on a CPU with the instruction set (AVX-512F), and
// exist only on x86-64.
extern const Kernel PORTABLE;
extern const Kernel AVX2;
extern const Kernel AVX512;

// Adding and taking away EXACT_ROUNDER rounds a value of magnitude below 2^51 to an integer,
// so a cost within EXACT_BOUND comes back unchanged exactly when it is an integer.
inline constexpr double EXACT_ROUNDER = 6755399441055744.0;  // 1.5 * 2^52

}  // namespace brisval::kernels
