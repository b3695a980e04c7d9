// A set of signed rounds: each once, ascending, in one array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace brisval {

// A model holds one set per team, built once and then only read by every pricing call.
// One flat array per set costs one allocation where a node-based hash set costs one per
// round: a model of 17 teams with 49 forbidden rounds each took longer to build and free
// that way than a solve takes. Lookups are binary searches.
class RoundSet {
public:
    RoundSet() = default;
    RoundSet(std::initializer_list<std::int64_t> rounds)
        : RoundSet(std::vector<std::int64_t>(rounds)) {}
    explicit RoundSet(std::vector<std::int64_t> rounds) : rounds_(std::move(rounds)) {
        if (!std::is_sorted(rounds_.begin(), rounds_.end()))
            std::sort(rounds_.begin(), rounds_.end());
        rounds_.erase(std::unique(rounds_.begin(), rounds_.end()), rounds_.end());
    }

    void insert(std::int64_t round) {
        const auto at = std::lower_bound(rounds_.begin(), rounds_.end(), round);
        if (at == rounds_.end() || *at != round) rounds_.insert(at, round);
    }
    bool contains(std::int64_t round) const noexcept {
        return std::binary_search(rounds_.begin(), rounds_.end(), round);
    }
    std::size_t size() const noexcept { return rounds_.size(); }
    auto begin() const noexcept { return rounds_.begin(); }
    auto end() const noexcept { return rounds_.end(); }

private:
    std::vector<std::int64_t> rounds_;
};

}  // namespace brisval
