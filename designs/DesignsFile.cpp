/*
 * Turns designs files into MarkerDesign lists and back. Reading runs from checks on the path
 * through a size-limited read to JSON parsing, then entry by entry through the grid size and the
 * cells, whose number must match it. The first problem ends the read through fail(), so a caller
 * gets the whole list or an exception. Writing builds the JSON text by hand and reports bad
 * designs with standard exceptions instead of DesignsFileError.
 */
#include "designs/DesignsFile.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace VelmoraDesigns {

using OpenCVVelmora::kMaxDesignGridSize;

namespace {

using nlohmann::json;

[[noreturn]] void fail(std::string_view source, const std::string& problem) {
    throw DesignsFileError("designs file '" + std::string(source) + "': " + problem);
}

// Counts from 0: the second entry is reported as "design 1".
std::string where(std::size_t design) { return "design " + std::to_string(design); }

int readGridSize(const json& entry, std::size_t index, std::string_view source) {
    const auto it = entry.find("gridSize");
    if (it == entry.end()) fail(source, where(index) + " has no \"gridSize\"");
    // A number written as 5.0 is parsed as floating point, so it is refused here too.
    if (!it->is_number_integer()) fail(source, where(index) + ": \"gridSize\" is not an integer");
    // Range-checked at 64 bits before narrowing; cast to int first, 4294967301 would typically
    // become 5 and pass.
    const auto value = it->get<std::int64_t>();
    if (value < 1 || value > kMaxDesignGridSize)
        fail(source, where(index) + ": \"gridSize\" " + std::to_string(value) + " is outside 1.." +
                         std::to_string(kMaxDesignGridSize));
    return static_cast<int>(value);
}

bool readCell(const json& cell, std::size_t index, std::size_t cellIndex, std::string_view source) {
    if (cell.is_boolean()) return cell.get<bool>();
    if (cell.is_number_integer()) {
        const auto value = cell.get<std::int64_t>();
        if (value == 0 || value == 1) return value == 1;
    }
    // Reached by other types and by integers such as 2; fail() does not return, so the function
    // needs no return value here.
    fail(source,
         where(index) + ": \"data\"[" + std::to_string(cellIndex) + "] is not true, false, 0 or 1");
}

OpenCVVelmora::MarkerDesign readDesign(const json& entry, std::size_t index,
                                       std::string_view source) {
    if (!entry.is_object()) fail(source, where(index) + " is not an object");
    OpenCVVelmora::MarkerDesign design;
    design.gridSize = readGridSize(entry, index, source);
    const auto it = entry.find("data");
    if (it == entry.end()) fail(source, where(index) + " has no \"data\"");
    if (!it->is_array()) fail(source, where(index) + ": \"data\" is not an array");
    const std::size_t expected =
        static_cast<std::size_t>(design.gridSize) * static_cast<std::size_t>(design.gridSize);
    // Must come before the copy loop, which indexes the array without a check of its own: gridSize
    // 5 needs exactly 25 entries.
    if (it->size() != expected)
        fail(source, where(index) + ": \"data\" has " + std::to_string(it->size()) +
                         " entries, gridSize " + std::to_string(design.gridSize) + " needs " +
                         std::to_string(expected));
    design.data.assign(expected, false);
    for (std::size_t i = 0; i < expected; ++i)
        design.data[i] = readCell((*it)[i], index, i, source);
    return design;
}

}  // namespace

std::vector<OpenCVVelmora::MarkerDesign> parseDesigns(std::string_view text,
                                                      std::string_view source) {
    json document;
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // A syntax error, or a number out of range (1e400). nlohmann's message carries the byte
        // position; keep it, drop its "[json.exception...]".
        std::string message = e.what();
        // Only the first "] " ends the prefix; later ones belong to the message and stay.
        const auto bracket = message.find("] ");
        if (bracket != std::string::npos) message.erase(0, bracket + 2);
        fail(source, "not valid JSON: " + message);
    }
    if (!document.is_object()) fail(source, "top level is not an object");
    const auto it = document.find("designs");
    if (it == document.end()) fail(source, "has no \"designs\"");
    if (!it->is_array()) fail(source, "\"designs\" is not an array");
    std::vector<OpenCVVelmora::MarkerDesign> designs;
    designs.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) designs.push_back(readDesign((*it)[i], i, source));
    return designs;
}

std::vector<OpenCVVelmora::MarkerDesign> readDesignsFile(const std::filesystem::path& path) {
    const std::string source = path.string();
    // With an error code, status() reports a failure in its result instead of throwing
    // filesystem_error, so the checks below turn it into a DesignsFileError.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) fail(source, "no such file");
    if (std::filesystem::is_directory(status)) fail(source, "is a directory");
    // FIFOs and devices could block or never end.
    if (!std::filesystem::is_regular_file(status)) fail(source, "is not a regular file");
    // Binary mode keeps line endings untranslated, so the count below is the file's real byte
    // count.
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(source, "cannot be opened");
    // One byte more than the limit: a file of exactly 67108864 bytes passes, while a longer one
    // fills the extra byte and is refused without being read further.
    std::string content(kMaxDesignsFileBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets the eof and fail bits, which is the normal case; only
    // the bad bit means a read error.
    if (in.bad()) fail(source, "cannot be read");
    if (static_cast<std::size_t>(in.gcount()) > kMaxDesignsFileBytes)
        fail(source, "is larger than " + std::to_string(kMaxDesignsFileBytes >> 20) + " MiB");
    // Drops the unread tail, whose zero bytes would otherwise reach the parser as a syntax error.
    content.resize(static_cast<std::size_t>(in.gcount()));
    return parseDesigns(content, source);
}

std::string formatDesignsFile(const std::vector<OpenCVVelmora::MarkerDesign>& designs) {
    std::ostringstream out;
    out << "{\n  \"designs\": [";
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const OpenCVVelmora::MarkerDesign& d = designs[i];
        if (d.gridSize < 1 || d.gridSize > kMaxDesignGridSize)
            throw std::invalid_argument(where(i) + ": gridSize " + std::to_string(d.gridSize) +
                                        " is outside 1.." + std::to_string(kMaxDesignGridSize));
        const std::size_t cells =
            static_cast<std::size_t>(d.gridSize) * static_cast<std::size_t>(d.gridSize);
        // Longer data is accepted, but only the first gridSize * gridSize cells are written.
        if (d.data.size() < cells)
            throw std::out_of_range(where(i) + ": data holds " + std::to_string(d.data.size()) +
                                    " cells, gridSize " + std::to_string(d.gridSize) + " needs " +
                                    std::to_string(cells));
        // The comma goes before each design except the first, since JSON allows none after the
        // last.
        out << (i ? ",\n" : "\n") << "    {\n      \"gridSize\": " << d.gridSize
            << ",\n      \"data\": [";
        for (int r = 0; r < d.gridSize; ++r) {
            out << "\n        ";
            for (int c = 0; c < d.gridSize; ++c) {
                const bool last = r == d.gridSize - 1 && c == d.gridSize - 1;
                // Row-major index: in a 5 x 5 design, row 2, column 3 is cell 13.
                const bool black = d.data[static_cast<std::size_t>(r) * d.gridSize + c];
                std::string cell = black ? "true" : "false";
                // Added before the padding, so that the comma follows the word directly: "true,"
                // gets two spaces and "false," one.
                if (!last) cell += ",";
                // Columns line up: "true,  false, ..." with nothing after a row's last cell.
                if (c < d.gridSize - 1) cell.resize(7, ' ');
                out << cell;
            }
        }
        out << "\n      ]\n    }";
    }
    // An empty list closes on the same line, as "designs": [].
    out << (designs.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return out.str();
}

}  // namespace VelmoraDesigns
