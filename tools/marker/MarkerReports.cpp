#include "MarkerReports.h"

#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

namespace VelmoraTools {

namespace {

std::string symmetryName(const DesignVerdict& d) {
    if (d.quarterTurnSymmetric) return "quarter turn";
    if (d.halfTurnSymmetric) return "half turn";
    return "none";
}

std::string gridName(int g) { return std::to_string(g) + "x" + std::to_string(g); }

}  // namespace

std::string formatCheckText(const DesignCheckResult& result) {
    std::ostringstream out;
    out << "Designs: " << result.designs.size() << "\n";
    out << std::left << "  " << std::setw(8) << "design" << std::setw(7) << "grid" << std::setw(12)
        << "id" << std::setw(14) << "symmetry"
        << "data grid\n";
    for (const DesignVerdict& d : result.designs) {
        out << "  " << std::setw(8) << d.index << std::setw(7) << gridName(d.gridSize)
            << std::setw(12) << d.id << std::setw(14) << symmetryName(d)
            << (d.allWhite   ? "all white"
                : d.allBlack ? "all black"
                             : "mixed")
            << "\n";
    }
    out << "Pairs: " << result.pairs.size() << "\n";
    if (!result.pairs.empty()) {
        out << "  " << std::setw(10) << "designs" << std::setw(11) << "shared id" << std::setw(18)
            << "equal after turn"
            << "min distance over rotations\n";
    }
    for (const PairVerdict& p : result.pairs) {
        const std::string names = std::to_string(p.first) + "-" + std::to_string(p.second);
        out << "  " << std::setw(10) << names << std::setw(11)
            << (p.sharedId ? "yes (" + std::to_string(result.designs[p.first].id) + ")" : "no");
        if (!p.comparable) {
            out << std::setw(18) << "-"
                << "not comparable (" << gridName(result.designs[p.first].gridSize) << " vs "
                << gridName(result.designs[p.second].gridSize) << ")\n";
            continue;
        }
        out << std::setw(18)
            << (p.equalAfterQuarterTurns
                    ? "yes (" + std::to_string(*p.equalAfterQuarterTurns) + " x 90 deg)"
                    : "no")
            << p.distance->distance << " cells (second turned " << p.distance->quarterTurns * 90
            << " deg)\n";
    }
    if (result.ok()) {
        out << "No problems.\n";
    } else {
        out << "Problems: " << result.problems.size() << "\n";
        for (const std::string& line : result.problems) out << "  " << line << "\n";
    }
    return out.str();
}

std::string formatCheckJson(const DesignCheckResult& result) {
    nlohmann::json designs = nlohmann::json::array();
    for (const DesignVerdict& d : result.designs) {
        designs.push_back({{"index", d.index},
                           {"gridSize", d.gridSize},
                           {"id", d.id},
                           {"symmetry", symmetryName(d)},
                           {"allWhite", d.allWhite},
                           {"allBlack", d.allBlack}});
    }
    nlohmann::json pairs = nlohmann::json::array();
    for (const PairVerdict& p : result.pairs) {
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
        pairs.push_back(std::move(pair));
    }
    const nlohmann::json report{{"ok", result.ok()},
                                {"designs", std::move(designs)},
                                {"pairs", std::move(pairs)},
                                {"problems", result.problems}};
    return report.dump(2) + "\n";
}

}  // namespace VelmoraTools
