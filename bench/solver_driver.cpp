// Times the assignment solver alone on the padded matrices that bench/dump_padded.py wrote,
// per path and kernel, and checks that every path returns the same matching and labels.
//
//   cmake -S . -B build/cpp -G Ninja -DBRISVAL_BUILD_MODULE=OFF -DBRISVAL_BUILD_BENCH=ON
//   cmake --build build/cpp --target solver_driver
//   build/cpp/solver_driver FILE.bin [repeats] [path: dense|pristine|chosen|all] [kernel:
//   portable|avx2|avx512]
// With 0 repeats it only solves each matrix once on the one path given.
//
// Under valgrind, count the solver's instructions with
//   valgrind --tool=callgrind --toggle-collect='brisval::solve_assignment*' build/cpp/solver_driver
//   FILE.bin 0 chosen avx2
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "assign/aligned_buffer.hpp"
#include "assign/assignment.hpp"
#include "assign/call_memory.hpp"

using namespace brisval;

namespace {

// One padded matrix as the home-team solve hands it over: priced rows on the stride, one
// shared row of p, NaN past the last column.
struct Input {
    AlignedDoubles top;
    AlignedDoubles shared;
    SolverRows rows;

    Input(std::size_t n_home, std::size_t n, const std::vector<double>& cells)
        : top(std::max<std::size_t>(n_home, 1) * solver_stride(n), 0.0 / 0.0),
          shared(solver_stride(n), 0.0 / 0.0) {
        const std::size_t stride = solver_stride(n);
        for (std::size_t r = 0; r < n_home; ++r)
            std::copy_n(cells.data() + r * n, n, top.data() + r * stride);
        if (n_home < n) std::copy_n(cells.data() + n_home * n, n, shared.data());
        rows = {.top = top.data(),
                .top_rows = n_home,
                .shared = shared.data(),
                .rows = n,
                .cols = n,
                .stride = stride};
    }
};

std::vector<Input> read_inputs(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Input> inputs;
    std::int64_t header[2];
    while (in.read(reinterpret_cast<char*>(header), sizeof header)) {
        const auto n = static_cast<std::size_t>(header[1]);
        std::vector<double> cells(n * n);
        in.read(reinterpret_cast<char*>(cells.data()),
                static_cast<std::streamsize>(n * n * sizeof(double)));
        inputs.emplace_back(static_cast<std::size_t>(header[0]), n, cells);
    }
    return inputs;
}

double microseconds_per_solve(const std::vector<Input>& inputs, SolverKernel kernel,
                              SolverPath path, int repeats) {
    std::vector<double> samples;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const Input& input : inputs) {
            // As the home-team solve does, which prices into the same block first.
            CallMemory memory(CallMemory::for_rows(input.rows.top_rows, input.rows.cols));
            solve_assignment(input.rows, kernel, path, nullptr, memory.resource());
        }
        const std::chrono::duration<double, std::micro> spent =
            std::chrono::steady_clock::now() - start;
        samples.push_back(spent.count() / static_cast<double>(inputs.size()));
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::vector<Input> inputs = read_inputs(argv[1]);
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 51;
    const std::string which = argc > 3 ? argv[3] : "all";
    const std::string kernel_name = argc > 4 ? argv[4] : "avx512";
    const SolverKernel kernel = kernel_name == "portable" ? SolverKernel::Portable
                                : kernel_name == "avx2"   ? SolverKernel::Avx2
                                                          : SolverKernel::Avx512;
    const struct {
        const char* name;
        SolverPath path;
    } paths[] = {{"dense", SolverPath::Dense},
                 {"pristine", SolverPath::Pristine},
                 {"chosen", SolverPath::Chosen}};
    if (repeats == 0) {  // one solve per matrix on the given path alone, for instruction counts
        for (const auto& p : paths)
            if (which == p.name)
                for (const Input& input : inputs) solve_assignment(input.rows, kernel, p.path);
        return 0;
    }
    // The chosen path leaves out passes that cannot change the outcome (see tree_loop.hpp), so
    // it makes at most as many; pairs and labels must match bit for bit.
    const auto bits = [](const std::vector<double>& labels) {
        std::vector<std::uint64_t> out(labels.size());
        std::memcpy(out.data(), labels.data(), 8 * labels.size());
        return out;
    };
    std::size_t mismatches = 0, passes = 0, dense_passes = 0, integer = 0;
    for (const Input& input : inputs) {
        SolverTrace dense_trace, trace;
        const Matching dense =
            solve_assignment(input.rows, kernel, SolverPath::Dense, &dense_trace);
        const Matching chosen = solve_assignment(input.rows, kernel, SolverPath::Chosen, &trace);
        const bool differ = dense.row_match != chosen.row_match ||
                            trace.passes > dense_trace.passes ||
                            bits(dense_trace.row_label) != bits(trace.row_label) ||
                            bits(dense_trace.col_label) != bits(trace.col_label);
        if (differ && mismatches == 0)
            std::printf("first mismatch: pairs %d passes %zu %zu labels %d\n",
                        dense.row_match != chosen.row_match, dense_trace.passes, trace.passes,
                        dense_trace.row_label != trace.row_label);
        mismatches += differ;
        passes += trace.passes;
        dense_passes += dense_trace.passes;
        integer += costs_are_exact_integers(input.rows);
    }
    std::printf(
        "%s: %zu matrices, N mean %.1f, %zu integer, passes/solve %.0f (dense %.0f), mismatches "
        "%zu\n",
        argv[1], inputs.size(),
        [&] {
            double s = 0;
            for (const Input& i : inputs) s += static_cast<double>(i.rows.rows);
            return s / static_cast<double>(inputs.size());
        }(),
        integer, static_cast<double>(passes) / static_cast<double>(inputs.size()),
        static_cast<double>(dense_passes) / static_cast<double>(inputs.size()), mismatches);
    for (const auto& p : paths)
        if (which == "all" || which == p.name)
            std::printf("  %-9s %9.2f us\n", p.name,
                        microseconds_per_solve(inputs, kernel, p.path, repeats));
    return mismatches == 0 ? 0 : 1;
}
