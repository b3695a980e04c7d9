// Times pricing (write_cost_matrix into a padded block, as solve does) and the whole
// home-team solve on the states that bench/dump_states.py wrote, and prints a checksum of
// every priced matrix and of every solve's row and total, to compare two builds bit for bit.
//
//   cmake -S . -B build/cpp -G Ninja -DBRISVAL_BUILD_MODULE=OFF -DBRISVAL_BUILD_BENCH=ON
//   cmake --build build/cpp --target pricing_driver
//   build/cpp/pricing_driver FILE.bin [repeats] [price|solve]
// Under valgrind, count pricing's instructions with
//   valgrind --tool=callgrind --toggle-collect='brisval::write_cost_matrix*'
//   build/cpp/pricing_driver FILE.bin 1 price
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "assign/call_memory.hpp"
#include "assign/cost_matrix.hpp"
#include "assign/home_solve.hpp"

using namespace brisval;

namespace {

class Reader {
public:
    explicit Reader(const char* path) : in_(path, std::ios::binary) {}
    std::int64_t integer() {
        std::int64_t v = 0;
        in_.read(reinterpret_cast<char*>(&v), 8);
        return v;
    }
    double real() {
        double v = 0;
        in_.read(reinterpret_cast<char*>(&v), 8);
        return v;
    }

private:
    std::ifstream in_;
};

struct State {
    std::uint64_t team;
    std::vector<double> x;
};

struct Workload {
    std::uint64_t n = 0;
    ModelState model;
    std::vector<State> states;
};

Workload read_workload(const char* path) {
    Reader in(path);
    Workload w;
    w.n = static_cast<std::uint64_t>(in.integer());
    w.model.m = in.real();
    w.model.p = in.real();
    w.model.spacing_bound = in.real();
    w.model.penalty_table.assign(static_cast<std::size_t>(in.integer()), 0);
    for (auto& v : w.model.penalty_table) v = in.integer();
    w.model.max_penalty_gap = w.model.penalty_table.size() - 1;
    for (std::uint64_t t = 0; t < w.n; ++t) {
        const std::int64_t n_forbidden = in.integer();
        for (std::int64_t i = 0; i < n_forbidden; ++i)
            w.model.sets_forbidden[t].insert(in.integer());
        std::vector<double>& home = w.model.sets_home[t];
        home.resize(static_cast<std::size_t>(in.integer()));
        for (double& h : home) h = in.real();
    }
    w.states.resize(static_cast<std::size_t>(in.integer()));
    for (State& s : w.states) {
        s.team = static_cast<std::uint64_t>(in.integer());
        s.x.resize(w.n * w.n);
        for (double& v : s.x) v = in.real();
    }
    return w;
}

ScheduleView view_of(std::vector<double>& x, std::uint64_t n) {
    const auto stride = static_cast<std::int64_t>(8 * n);
    return {reinterpret_cast<char*>(x.data()), n, n, stride, 8};
}

std::uint64_t mix(std::uint64_t h, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return (h ^ bits) * 0x100000001b3ULL;
}

using Clock = std::chrono::steady_clock;

struct Timed {
    std::uint64_t hash;
    double micros;  // in the timed calls alone
};

// Prices each state into a block with the padded matrix's stride and raised entries; only
// the write_cost_matrix calls are timed, not the set-up or the checksum.
Timed price_all(Workload& w, std::vector<double>& block) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    std::vector<std::uint64_t> opponents;
    Clock::duration took{};
    for (State& s : w.states) {
        opponents.clear();
        for (std::uint64_t o = 0; o < w.n; ++o)
            if (o != s.team) opponents.push_back(o);
        const std::vector<double>& home = w.model.sets_home.at(s.team);
        const std::size_t stride = home.size() + opponents.size();
        block.assign(home.size() * stride, 0.0);
        const auto start = Clock::now();
        // The block that the home-team solve prices with.
        CallMemory memory(CallMemory::for_rows(home.size(), stride));
        write_cost_matrix(view_of(s.x, w.n), s.team, home, opponents, w.model,
                          {block.data(), stride, 1e15}, memory.resource());
        took += Clock::now() - start;
        for (std::size_t r = 0; r < home.size(); ++r)
            for (std::size_t k = 0; k < opponents.size(); ++k)
                hash = mix(hash, block[r * stride + k]);
    }
    return {hash, std::chrono::duration<double, std::micro>(took).count()};
}

Timed solve_all(Workload& w) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    Clock::duration took{};
    std::vector<double> x;
    for (State& s : w.states) {
        x = s.x;
        const auto start = Clock::now();
        const double total = solve_home_team(view_of(x, w.n), s.team, w.model);
        took += Clock::now() - start;
        hash = mix(hash, total);
        for (std::uint64_t o = 0; o < w.n; ++o) hash = mix(hash, x[s.team * w.n + o]);
    }
    return {hash, std::chrono::duration<double, std::micro>(took).count()};
}

std::size_t cells_of(const Workload& w) {
    std::size_t cells = 0;
    for (const State& s : w.states) cells += w.model.sets_home.at(s.team).size() * (w.n - 1);
    return cells;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.bin [repeats] [price|solve]\n", argv[0]);
        return 2;
    }
    Workload w = read_workload(argv[1]);
    const int repeats = argc > 2 ? std::stoi(argv[2]) : 20;
    const std::string what = argc > 3 ? argv[3] : "price";
    std::vector<double> block;
    std::vector<double> samples;
    std::uint64_t hash = 0;
    for (int rep = 0; rep < std::max(repeats, 1); ++rep) {
        const Timed run = what == "solve" ? solve_all(w) : price_all(w, block);
        hash = run.hash;
        samples.push_back(run.micros / static_cast<double>(w.states.size()));
    }
    std::sort(samples.begin(), samples.end());
    const double cells = static_cast<double>(cells_of(w)) / static_cast<double>(w.states.size());
    const double micros = samples[samples.size() / 2];
    std::printf(
        "%s n=%llu states=%zu cells/state=%.0f: %.2f us per call, %.2f ns per priced cell "
        "(median of %d), hash %016llx\n",
        what.c_str(), static_cast<unsigned long long>(w.n), w.states.size(), cells, micros,
        1000.0 * micros / cells, std::max(repeats, 1), static_cast<unsigned long long>(hash));
    return 0;
}
