/*
 * Writes the verdicts of a design check to a stream, as text tables or as one JSON document. Both
 * writers take the designs and the problems from the finished result, but have forEachDesignPair
 * work out the pairs again and print each one inside its callback. The designs passed in must
 * therefore be the list that the result was made from, in the same order. The stream is tested
 * before each pair and once more after a final flush, so a failing output ends the run with an
 * exception.
 */
#include "MarkerReports.h"

#include <iomanip>
#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace VelmoraTools {

namespace {

// The quarter turn is tested first because such a design also looks the same after a half turn;
// the stronger symmetry is the one named.
std::string symmetryName(const OpenCVVelmora::DesignVerdict& d) {
    if (d.quarterTurnSymmetric) return "quarter turn";
    if (d.halfTurnSymmetric) return "half turn";
    return "none";
}

std::string gridName(int g) { return std::to_string(g) + "x" + std::to_string(g); }

// A report cut short (a full disk, a closed pipe) must not pass for a complete one, and the
// pairs still to come are not worth computing.
void checkWritten(std::ostream& out) {
    if (!out) throw std::runtime_error("the report could not be written in full");
}

}  // namespace

void writeCheckText(std::ostream& out, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                    const OpenCVVelmora::DesignCheckResult& result) {
    out << "Designs: " << result.designs.size() << "\n";
    // The left alignment stays set on the stream for all rows below, while each setw applies only
    // to the next value and has to be repeated.
    out << std::left << "  " << std::setw(8) << "design" << std::setw(7) << "grid" << std::setw(12)
        << "id" << std::setw(14) << "symmetry"
        << "data grid\n";
    for (const OpenCVVelmora::DesignVerdict& d : result.designs) {
        out << "  " << std::setw(8) << d.index << std::setw(7) << gridName(d.gridSize)
            << std::setw(12) << d.id << std::setw(14) << symmetryName(d)
            << (d.allWhite   ? "all white"
                : d.allBlack ? "all black"
                             : "mixed")
            << "\n";
    }
    const std::size_t n = designs.size();
    // Each unordered pair counts once: 5 designs make 5 * 4 / 2 = 10 pairs.
    out << "Pairs: " << (n < 2 ? 0 : n * (n - 1) / 2) << "\n";
    if (n >= 2) {
        out << "  " << std::setw(10) << "designs" << std::setw(11) << "shared id" << std::setw(18)
            << "equal after turn"
            << "min distance over rotations\n";
    }
    // The callback looks up ids and grid sizes by the pair's positions, which is where designs and
    // result have to match.
    OpenCVVelmora::forEachDesignPair(designs, [&](const OpenCVVelmora::PairVerdict& p) {
        checkWritten(out);
        const std::string names = std::to_string(p.first) + "-" + std::to_string(p.second);
        out << "  " << std::setw(10) << names << std::setw(11)
            << (p.sharedId ? "yes (" + std::to_string(result.designs[p.first].id) + ")" : "no");
        // Ends only this pair's row. The code below reads the distance without testing it, so
        // pairs that are not comparable must leave here.
        if (!p.comparable) {
            out << std::setw(18) << "-"
                << "not comparable (" << gridName(result.designs[p.first].gridSize) << " vs "
                << gridName(result.designs[p.second].gridSize) << ")\n";
            return;
        }
        // Turns are counted in quarters, so a count of 3 in the distance column is shown as 270
        // deg.
        out << std::setw(18)
            << (p.equalAfterQuarterTurns
                    ? "yes (" + std::to_string(*p.equalAfterQuarterTurns) + " x 90 deg)"
                    : "no")
            << p.distance->distance << " cells (second turned " << p.distance->quarterTurns * 90
            << " deg)\n";
    });
    if (result.ok()) {
        out << "No problems.\n";
    } else {
        out << "Problems: " << result.problems.size() << "\n";
        for (const std::string& line : result.problems) out << "  " << line << "\n";
    }
    // Pushes buffered text out first, so that a failure to write it shows up in the check that
    // follows.
    out.flush();
    checkWritten(out);
}

void writeCheckJson(std::ostream& out, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                    const OpenCVVelmora::DesignCheckResult& result) {
    // Written piece by piece, so that the pairs (n^2 / 2 of them) are never all in memory.
    const auto entry = [&](const nlohmann::json& value) { out << "    " << value.dump(); };
    out << "{\n  \"ok\": " << (result.ok() ? "true" : "false") << ",\n  \"designs\": [";
    for (std::size_t i = 0; i < result.designs.size(); ++i) {
        const OpenCVVelmora::DesignVerdict& d = result.designs[i];
        // The separator goes before each entry and not after it, so no comma trails the last one,
        // which JSON would not allow.
        out << (i ? ",\n" : "\n");
        entry({{"index", d.index},
               {"gridSize", d.gridSize},
               {"id", d.id},
               {"symmetry", symmetryName(d)},
               {"allWhite", d.allWhite},
               {"allBlack", d.allBlack}});
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket gets a line of its own.
    out << (result.designs.empty() ? "],\n" : "\n  ],\n") << "  \"pairs\": [";
    // Stands in for an index, as the callback receives none, and after the loop tells whether any
    // pair was written.
    bool first = true;
    OpenCVVelmora::forEachDesignPair(designs, [&](const OpenCVVelmora::PairVerdict& p) {
        checkWritten(out);
        // The last three keys start as null and are filled in only when there is a value, so every
        // pair has the same set of keys.
        nlohmann::json pair{{"first", p.first},
                            {"second", p.second},
                            {"sharedId", p.sharedId},
                            {"comparable", p.comparable},
                            {"equalAfterQuarterTurns", nullptr},
                            {"minHammingDistance", nullptr},
                            {"closestQuarterTurns", nullptr}};
        if (p.equalAfterQuarterTurns) pair["equalAfterQuarterTurns"] = *p.equalAfterQuarterTurns;
        if (p.distance) {
            pair["minHammingDistance"] = p.distance->distance;
            pair["closestQuarterTurns"] = p.distance->quarterTurns;
        }
        out << (first ? "\n" : ",\n");
        first = false;
        entry(pair);
    });
    out << (first ? "],\n" : "\n  ],\n") << "  \"problems\": [";
    for (std::size_t i = 0; i < result.problems.size(); ++i) {
        out << (i ? ",\n" : "\n");
        // The plain text becomes a JSON string, with quotes and backslashes escaped by dump.
        entry(result.problems[i]);
    }
    out << (result.problems.empty() ? "]\n}\n" : "\n  ]\n}\n");
    out.flush();
    checkWritten(out);
}

}  // namespace VelmoraTools
