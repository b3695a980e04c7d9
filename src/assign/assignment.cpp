// Kuhn-Munkres in its O(n^3) labelled form, run as maximum-weight matching on negated costs.
// Which of several optima comes back is fixed by the scan orders and by the strict and
// non-strict comparisons below; `solve` writes that optimum, so none of them may change.
#include "assign/assignment.hpp"

#include <cmath>
#include <limits>

#include "common/internal_stop.hpp"

namespace brisval {

namespace {

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
constexpr double INF = std::numeric_limits<double>::infinity();

// A fixed-size set of row indexes, one bit per row in 32-bit blocks.
class RowSet {
public:
    explicit RowSet(std::size_t size) : blocks_((size + 31) / 32, 0) {}
    void clear() {
        for (std::uint32_t& block : blocks_) block = 0;
    }
    void insert(std::size_t row) { blocks_[row / 32] |= std::uint32_t{1} << (row % 32); }
    bool contains(std::size_t row) const {
        return (blocks_[row / 32] >> (row % 32)) & std::uint32_t{1};
    }

private:
    std::vector<std::uint32_t> blocks_;
};

void check_costs(const DenseMatrix& costs) {
    check(costs.rows() <= costs.cols(), "number of rows must not be larger than number of columns");
    for (std::size_t k = 0; k < costs.size(); ++k)
        check(std::isfinite(costs.data()[k]), "cost matrix entries must be finite");
}

DenseMatrix negated(const DenseMatrix& costs) {
    DenseMatrix weights(costs.rows(), costs.cols());
    for (std::size_t k = 0; k < costs.size(); ++k) weights.data()[k] = -costs.data()[k];
    return weights;
}

// Each row starts at its largest weight; scanning from column 0 with >= lets a later equal
// value replace the running maximum.
std::vector<double> initial_row_labels(const DenseMatrix& w) {
    std::vector<double> labels(w.rows());
    for (std::size_t x = 0; x < w.rows(); ++x) {
        double best = w(x, 0);
        for (std::size_t y = 1; y < w.cols(); ++y)
            if (w(x, y) >= best) best = w(x, y);
        labels[x] = best;
    }
    return labels;
}

class Solver {
public:
    explicit Solver(const DenseMatrix& costs)
        : w_(negated(costs)),
          nx_(w_.rows()),
          ny_(w_.cols()),
          row_match_(nx_, NONE),
          col_match_(ny_, NONE),
          row_label_(initial_row_labels(w_)),
          col_label_(ny_, 0.0),
          tree_rows_(nx_),
          tree_parent_(ny_, NONE),
          slack_(ny_, 0.0),
          slack_row_(ny_, 0) {}

    Assignment run() {
        // Roots in ascending order.
        for (std::size_t root = 0; root < nx_; ++root) augment(grow_tree(root));
        Assignment pairs;
        pairs.reserve(nx_);
        for (std::size_t x = 0; x < nx_; ++x) pairs.emplace_back(x, row_match_[x]);
        return pairs;
    }

private:
    void start_tree(std::size_t root) {
        for (std::uint64_t& parent : tree_parent_) parent = NONE;
        tree_rows_.clear();
        tree_rows_.insert(root);
        for (std::size_t y = 0; y < ny_; ++y) {
            // Labels are added first, then the weight is subtracted.
            slack_[y] = (row_label_[root] + col_label_[y]) - w_(root, y);
            slack_row_[y] = root;
        }
    }

    // Grows the alternating tree from `root` until it reaches an unmatched column; returns it.
    std::size_t grow_tree(std::size_t root) {
        start_tree(root);
        for (;;) {
            double delta = INF;
            std::size_t x = 0;
            std::size_t y = 0;
            // Strict <: of equal smallest slacks the lowest column wins.
            for (std::size_t yy = 0; yy < ny_; ++yy) {
                if (tree_parent_[yy] == NONE && slack_[yy] < delta) {
                    delta = slack_[yy];
                    x = slack_row_[yy];
                    y = yy;
                }
            }
            // Strict >: a delta of exactly 0 leaves labels and slacks alone.
            if (delta > 0.0) adjust_labels(delta);
            tree_parent_[y] = x;
            if (col_match_[y] == NONE) return y;
            add_tree_row(col_match_[y]);
        }
    }

    void adjust_labels(double delta) {
        for (std::size_t r = 0; r < nx_; ++r)
            if (tree_rows_.contains(r)) row_label_[r] -= delta;
        // The column just chosen is still outside the tree, so its slack drops too.
        for (std::size_t yy = 0; yy < ny_; ++yy) {
            if (tree_parent_[yy] != NONE)
                col_label_[yy] += delta;
            else
                slack_[yy] -= delta;
        }
    }

    void add_tree_row(std::size_t x2) {
        tree_rows_.insert(x2);
        for (std::size_t yy = 0; yy < ny_; ++yy) {
            if (tree_parent_[yy] != NONE) continue;
            const double alt = (row_label_[x2] + col_label_[yy]) - w_(x2, yy);
            // Strict >: on equal slack the column keeps its earlier slack row.
            if (slack_[yy] > alt) {
                slack_[yy] = alt;
                slack_row_[yy] = x2;
            }
        }
    }

    // Flips the matching along the tree path that ends at the free column `y`.
    void augment(std::uint64_t y) {
        for (;;) {
            const std::uint64_t r = tree_parent_[y];
            const std::uint64_t prev = row_match_[r];  // read before it is overwritten
            col_match_[y] = r;
            row_match_[r] = y;
            if (prev == NONE) return;
            y = prev;
        }
    }

    const DenseMatrix w_;
    const std::size_t nx_;
    const std::size_t ny_;
    std::vector<std::uint64_t> row_match_;
    std::vector<std::uint64_t> col_match_;
    std::vector<double> row_label_;
    std::vector<double> col_label_;
    RowSet tree_rows_;
    std::vector<std::uint64_t> tree_parent_;
    std::vector<double> slack_;
    std::vector<std::uint64_t> slack_row_;
};

}  // namespace

Assignment min_cost_assignment(const DenseMatrix& costs) {
    check_costs(costs);
    if (costs.rows() == 0) return {};
    return Solver(costs).run();
}

}  // namespace brisval
