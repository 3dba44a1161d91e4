/*
 * Searches for a set of marker designs with distinct ids whose closest pair is as far apart as a
 * fixed amount of work allows. suggestDesigns validates the request, runs a Search and checks its
 * result before handing it out. Each restart of the search builds a set greedily, then swaps
 * members of closest pairs for better ones, and the best set over the restarts wins. Ids are kept
 * distinct by choosing an unused id offset first and then making a random pattern that has it. The
 * random choices come from one seeded generator, so changing the order or number of draws changes
 * the designs a seed gives.
 */
#include "DesignSuggest.h"

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <unordered_set>

#include "detection/DesignCheck.h"
#include "detection/MarkerGrid.h"

namespace VelmoraTools {

using OpenCVVelmora::MarkerDesign;

namespace {

// Work (packed comparisons, cells drawn) one search may spend: the largest requests take about
// two seconds, the usual ones a fraction of a second.
constexpr double kComparisonBudget = 4e8;
constexpr int kMaxRestarts = 4;
// Random patterns tried for one id offset before the search gives up with an error.
constexpr int kTriesPerCandidate = 200;

// A design's cells, 1 = black.
using Cells = std::vector<std::uint8_t>;

// The three fields describe one pattern and must change together; randomDesign fills the packed
// turns and the mask only once the cells are final.
struct Candidate {
    Cells cells;
    // The cells after 0..3 clockwise quarter turns, 64 to a word, for fast comparisons.
    OpenCVVelmora::PackedTurns turned;
    std::uint64_t mask = 0;  // the id as an offset from the all-white design's id
};

// The min pairwise distance and how many pairs reach it; larger min, then fewer pairs, is better.
struct Score {
    // INT_MAX stands for "no pair yet" and remains the score of a set with a single design.
    int minimum = INT_MAX;
    int atMinimum = 0;
    // A minimum of 6 reached by 3 pairs beats a minimum of 5 reached by 1, and 6 reached by 2
    // pairs beats 6 reached by 3. Equal scores are not better, so ties keep what is already there.
    bool betterThan(const Score& other) const {
        return minimum != other.minimum ? minimum > other.minimum : atMinimum < other.atMinimum;
    }
};

// Relies on the checks in suggestDesigns: at least one design, and no more designs than ids, since
// unusedMask needs a free id to return.
class Search {
public:
    // Splits the budget in half between building sets and improving them, then derives the effort
    // from the request. For 10 designs of grid 5 (one word per turn) greedyCost is 50 * 8 + 10 * 8
    // * 25 = 2400, so the upper limits apply: 4 restarts, 24 candidates, 300 rounds. For 1024
    // designs of grid 32 (16 words) it is about 44 million, which leaves 2 restarts, 2 candidates
    // and 83 rounds.
    Search(int count, int gridSize, std::uint64_t seed)
        : n_(count), g_(gridSize), cells_(gridSize * gridSize), rng_(seed) {
        baseId_ = static_cast<std::uint32_t>(OpenCVVelmora::designId(toDesign(Cells(cells_, 0))));
        idSpace_ = distinctIdCount(g_);

        words_ = static_cast<int>(OpenCVVelmora::packedWords(cells_));
        // A comparison costs four packed differences; making a candidate costs its cells.
        const double perDistance = 4.0 * words_ + 4;
        const double pairs = static_cast<double>(n_) * n_ / 2;
        const double greedyCost = pairs * perDistance + n_ * 8.0 * cells_;
        // The factor 2 reserves the minimum of two candidates per slot; whatever the restarts
        // leave over then raises candidates_.
        restarts_ = static_cast<int>(
            std::clamp(kComparisonBudget / 2 / (greedyCost * 2), 1.0, double{kMaxRestarts}));
        candidates_ = static_cast<int>(
            std::clamp(kComparisonBudget / 2 / (restarts_ * greedyCost), 2.0, 24.0));
        // A round tries candidates against every member and rescans the pair distances.
        const double roundCost = candidates_ * (n_ * perDistance + pairs + 8.0 * cells_);
        rounds_ = static_cast<int>(
            std::clamp(kComparisonBudget / 2 / (restarts_ * roundCost), 0.0, 30.0 * n_));
    }

    std::vector<MarkerDesign> run() {
        std::vector<Candidate> best;
        // A minimum of -1 lies below every Hamming distance, so the first restart is always
        // accepted and best is never left empty.
        Score bestScore{-1, 0};
        for (int restart = 0; restart < restarts_; ++restart) {
            std::vector<Candidate> set = greedy();
            improve(set);
            const Score score = scoreOf(set);
            if (score.betterThan(bestScore)) {
                bestScore = score;
                best = std::move(set);
            }
        }
        std::vector<MarkerDesign> designs;
        for (const Candidate& c : best) designs.push_back(toDesign(c.cells));
        return designs;
    }

private:
    // Turning only b is enough: turning both patterns by the same amount leaves the number of
    // differing cells unchanged.
    static int distance(const Candidate& a, const Candidate& b) {
        return OpenCVVelmora::rotationalDistance(a.turned[0], b.turned).distance;
    }

    // A quarter-turn symmetric design is also half-turn symmetric.
    static bool symmetric(const Candidate& c) { return c.turned[0] == c.turned[2]; }

    // The bound must not be zero, as it is the divisor.
    std::uint64_t randomBelow(std::uint64_t bound) { return rng_() % bound; }

    std::uint64_t idMask(const MarkerDesign& design) const {
        return static_cast<std::uint32_t>(OpenCVVelmora::designId(design)) ^ baseId_;
    }

    // A random asymmetric design whose id is `mask` away from the all-white design's id.
    // Flipping cell (r, c > 0) toggles id bit g - 1 - c; flipping the first cell of an
    // even-numbered row toggles bit g - 1 (odd rows' index already holds that bit).
    std::optional<Candidate> randomDesign(std::uint64_t mask) {
        // Fills the cells at random, then repairs the id by flipping one cell for each id bit that
        // differs from the wanted mask. The pattern stays random because the row of each flip is
        // drawn too.
        for (int attempt = 0; attempt < kTriesPerCandidate; ++attempt) {
            Candidate c;
            c.cells.resize(cells_);
            for (int i = 0; i < cells_; ++i) c.cells[i] = static_cast<std::uint8_t>(rng_() & 1u);
            const std::uint64_t have = idMask(toDesign(c.cells));
            std::uint64_t diff = have ^ mask;
            for (int bit = 0; diff != 0; ++bit, diff >>= 1) {
                if ((diff & 1u) == 0) continue;
                if (bit <= g_ - 2) {
                    const int row = static_cast<int>(randomBelow(g_));
                    // For grid 5, bit 1 and row 2 this flips index 2 * 5 + 3 = 13, the cell in
                    // column 3 of row 2.
                    flip(c.cells, row * g_ + (g_ - 1 - bit));
                } else {
                    // Picks among the even rows only: for grid 5, (5 + 1) / 2 = 3 choices give row
                    // 0, 2 or 4.
                    const int row = 2 * static_cast<int>(randomBelow((g_ + 1) / 2));
                    flip(c.cells, row * g_);
                }
            }
            c.turned = OpenCVVelmora::packTurns(c.cells.data(), g_);
            // The id is computed again from the final cells, so a candidate never leaves here with
            // a mask that differs from its real offset.
            if (symmetric(c) || idMask(toDesign(c.cells)) != mask) continue;
            c.mask = mask;
            return c;
        }
        return std::nullopt;
    }

    static void flip(Cells& cells, int index) { cells[index] = cells[index] ? 0 : 1; }

    MarkerDesign toDesign(const Cells& cells) const {
        MarkerDesign design;
        design.gridSize = g_;
        design.data.assign(cells.begin(), cells.end());
        return design;
    }

    // Up to 4096 ids (grid 12) the free offsets are listed, because nearly all of them may be
    // taken and blind drawing could go on for long.
    std::uint64_t unusedMask(const std::unordered_set<std::uint64_t>& used) {
        if (idSpace_ <= 4096) {
            std::vector<std::uint64_t> free;
            for (std::uint64_t m = 0; m < idSpace_; ++m) {
                if (!used.count(m)) free.push_back(m);
            }
            return free[randomBelow(free.size())];
        }
        // From grid 13 on there are at least 8192 ids and at most 1023 are in use, so fewer than
        // one draw in eight has to be repeated.
        for (;;) {
            const std::uint64_t m = randomBelow(idSpace_);
            if (!used.count(m)) return m;
        }
    }

    Candidate mustDesign(std::uint64_t mask) {
        auto c = randomDesign(mask);
        if (!c) {
            throw SuggestError("found no design of grid " + std::to_string(g_) +
                               " without symmetry for one of the ids");
        }
        return std::move(*c);
    }

    // Fills the slots one by one, each with the candidate whose nearest already chosen design is
    // farthest away.
    std::vector<Candidate> greedy() {
        std::vector<Candidate> set;
        std::unordered_set<std::uint64_t> used;
        for (int slot = 0; slot < n_; ++slot) {
            std::optional<Candidate> pick;
            // Starting at -1 makes the first candidate always count, so pick is set before it is
            // used below. In the first slot every candidate has nearest = INT_MAX and the first
            // one stays.
            int pickDistance = -1;
            for (int k = 0; k < candidates_; ++k) {
                Candidate c = mustDesign(unusedMask(used));
                int nearest = INT_MAX;
                for (const Candidate& s : set) nearest = std::min(nearest, distance(c, s));
                if (nearest > pickDistance) {
                    pickDistance = nearest;
                    pick = std::move(c);
                }
            }
            used.insert(pick->mask);
            set.push_back(std::move(*pick));
        }
        return set;
    }

    Score scoreOf(const std::vector<Candidate>& set) const {
        Score score;
        for (std::size_t i = 0; i < set.size(); ++i) {
            for (std::size_t j = i + 1; j < set.size(); ++j) {
                const int d = distance(set[i], set[j]);
                // Distances 7, 5, 5 give {7, 1}, then {5, 1}, then {5, 2}.
                if (d < score.minimum)
                    score = {d, 1};
                else if (d == score.minimum)
                    ++score.atMinimum;
            }
        }
        return score;
    }

    // Replaces a member of a closest pair whenever that improves the score.
    void improve(std::vector<Candidate>& set) {
        // Without a pair the list of closest members would be empty and drawing from it would
        // divide by zero.
        if (set.size() < 2) return;
        // Symmetric table of pair distances, kept in step with set so that a trial recomputes only
        // one member's row. The diagonal is never used.
        std::vector<std::vector<int>> d(set.size(), std::vector<int>(set.size(), INT_MAX));
        for (std::size_t i = 0; i < set.size(); ++i) {
            for (std::size_t j = i + 1; j < set.size(); ++j) {
                d[i][j] = d[j][i] = distance(set[i], set[j]);
            }
        }
        auto score = [&]() {
            Score s;
            for (std::size_t i = 0; i < set.size(); ++i) {
                for (std::size_t j = i + 1; j < set.size(); ++j) {
                    if (d[i][j] < s.minimum)
                        s = {d[i][j], 1};
                    else if (d[i][j] == s.minimum)
                        ++s.atMinimum;
                }
            }
            return s;
        };
        Score current = score();
        for (int round = 0; round < rounds_; ++round) {
            std::vector<std::size_t> closest;
            for (std::size_t i = 0; i < set.size(); ++i) {
                for (std::size_t j = i + 1; j < set.size(); ++j) {
                    if (d[i][j] == current.minimum) {
                        // A member is listed once per closest pair it belongs to, which makes it
                        // likelier to be replaced: pairs (0, 1) and (0, 2) give 0, 1, 0, 2, so
                        // member 0 is drawn half the time.
                        closest.push_back(i);
                        closest.push_back(j);
                    }
                }
            }
            const std::size_t victim = closest[randomBelow(closest.size())];
            std::unordered_set<std::uint64_t> used;
            for (std::size_t i = 0; i < set.size(); ++i) {
                // The victim's own id counts as free. When the set uses every id of the grid, it
                // is the only one left for the replacement.
                if (i != victim) used.insert(set[i].mask);
            }
            for (int k = 0; k < candidates_; ++k) {
                Candidate c = mustDesign(unusedMask(used));
                // The trial distances overwrite the table in place, so the old row is needed to
                // undo a rejected candidate.
                const std::vector<int> oldRow = d[victim];
                for (std::size_t j = 0; j < set.size(); ++j) {
                    if (j == victim) continue;
                    d[victim][j] = d[j][victim] = distance(c, set[j]);
                }
                const Score trial = score();
                if (trial.betterThan(current)) {
                    // The table already holds the new distances; only the member itself is still
                    // to be replaced. The first improvement ends the round.
                    current = trial;
                    set[victim] = std::move(c);
                    break;
                }
                // Restores both halves of the table, or later scores would describe a design that
                // is not in the set.
                for (std::size_t j = 0; j < set.size(); ++j) {
                    if (j != victim) d[victim][j] = d[j][victim] = oldRow[j];
                }
            }
        }
    }

    int n_;
    int g_;
    int cells_;
    std::mt19937_64 rng_;
    // Low 32 bits of the all-white design's id; masks are offsets from it by XOR.
    std::uint32_t baseId_ = 0;
    std::uint64_t idSpace_ = 0;
    int words_ = 1;
    int restarts_ = 1;
    int candidates_ = 2;
    int rounds_ = 0;
};

}  // namespace

// The 64-bit one matters at grid 32, where 2^32 would not fit in 32 bits. Sizes below 1 give 0
// instead of a negative shift.
std::uint64_t distinctIdCount(int gridSize) {
    if (gridSize < 1) return 0;
    return std::uint64_t{1} << std::min(gridSize, 32);
}

std::vector<MarkerDesign> suggestDesigns(int count, int gridSize, std::uint64_t seed) {
    if (gridSize < 2 || gridSize > kMaxSuggestGridSize) {
        throw SuggestError("the grid size must be 2 to " + std::to_string(kMaxSuggestGridSize) +
                           " (a 1 x 1 design always looks the same after a turn), not " +
                           std::to_string(gridSize));
    }
    if (count < 1 || count > kMaxSuggestCount) {
        throw SuggestError("the number of designs must be 1 to " +
                           std::to_string(kMaxSuggestCount) + ", not " + std::to_string(count));
    }
    // Grid 3 has 2^3 = 8 ids, so 9 designs are refused here, before the search could run out of
    // free offsets.
    if (static_cast<std::uint64_t>(count) > distinctIdCount(gridSize)) {
        throw SuggestError("a " + std::to_string(gridSize) + " x " + std::to_string(gridSize) +
                           " grid has only " + std::to_string(distinctIdCount(gridSize)) +
                           " distinct ids, so " + std::to_string(count) +
                           " designs cannot all have their own id; use a larger grid");
    }
    // A 2 x 2 grid has only three patterns without symmetry that are not turns of each other
    // (one black cell, two neighbours, three black cells).
    if (gridSize == 2 && count > 3) {
        throw SuggestError(
            "a 2 x 2 grid has only 3 designs without symmetry that differ after a "
            "turn, not " +
            std::to_string(count) + "; use a larger grid");
    }
    auto designs = Search(count, gridSize, seed).run();
    // The search maximises the distance but does not forbid zero; a set with turned copies or
    // shared ids is a failure, not a suggestion.
    if (!OpenCVVelmora::checkDesigns(designs).ok()) {
        throw SuggestError("found no " + std::to_string(count) + " designs of grid " +
                           std::to_string(gridSize) +
                           " that pass the check; ask for fewer or use a larger grid");
    }
    return designs;
}

}  // namespace VelmoraTools
