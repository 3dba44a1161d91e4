#include "calibration/CalibrationFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "calibration/CalibrationEntries.h"
#include "calibration/Gzip.h"

namespace VelmoraCalibration {

namespace {

// Parser messages may quote the file's bytes: keep them to one short printable line.
std::string printable(std::string_view text) {
    constexpr std::size_t kMaxLength = 200;
    std::string line;
    for (const char c : text.substr(0, kMaxLength)) {
        const auto u = static_cast<unsigned char>(c);
        line += (u >= 0x20 && u < 0x7f) ? c : (c == '\n' || c == '\t') ? ' ' : '?';
    }
    if (text.size() > kMaxLength) line += "...";
    return line;
}

std::runtime_error calibrationError(const std::string& source, const std::string& problem) {
    return std::runtime_error("calibration file '" + printable(source) + "': " + problem);
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::optional<long long> parseInteger(std::string_view text) {
    long long value = 0;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Numbers as FileStorage writes them: "800.", "1.0e-01", ".Nan", "-.Inf".
std::optional<double> parseNumber(std::string_view text) {
    std::string number(text);
    if (!number.empty() && number.front() == '+') number.erase(0, 1);
    const std::size_t dot = number.starts_with('-') ? 1 : 0;
    if (number.size() > dot + 1 && number[dot] == '.' &&
        std::isalpha(static_cast<unsigned char>(number[dot + 1])))
        number.erase(dot, 1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size() || number.empty())
        return std::nullopt;
    return value;
}

std::vector<std::string> splitOnSpace(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::string_view trimmed(std::string_view text) {
    const auto notSpace = [](char c) { return !std::isspace(static_cast<unsigned char>(c)); };
    const auto first = std::find_if(text.begin(), text.end(), notSpace);
    const auto last = std::find_if(text.rbegin(), text.rend(), notSpace).base();
    return first < last ? std::string_view(first, last) : std::string_view();
}

// Checks one opencv-matrix entry and returns it as a single-channel CV_64F matrix.
cv::Mat matrixFromFields(const EntryValue& entry, std::string_view name,
                         const std::string& source) {
    const auto unreadable = [&](const std::string& problem) {
        return calibrationError(source, quoted(name) + " is not a readable matrix: " + problem);
    };
    const auto scalarField = [&](std::string_view field) -> std::optional<std::string_view> {
        const auto it = entry.fields.find(field);
        if (it == entry.fields.end() || it->second.kind != FieldValue::Kind::Scalar)
            return std::nullopt;
        return trimmed(it->second.text);
    };
    const auto rowsText = scalarField("rows");
    const auto colsText = scalarField("cols");
    const auto dt = scalarField("dt");
    const auto data = entry.fields.find("data");
    if (!rowsText || !colsText || !dt || data == entry.fields.end())
        throw unreadable("it needs 'rows', 'cols', 'dt' and 'data'");
    const auto rows = parseInteger(*rowsText);
    const auto cols = parseInteger(*colsText);
    constexpr auto kMaxValues = static_cast<long long>(kMaxCalibrationBytes);
    if (!rows || !cols || *rows < 0 || *cols < 0 || *rows > kMaxValues || *cols > kMaxValues ||
        *rows * *cols > kMaxValues)
        throw unreadable("'rows' and 'cols' must be small non-negative integers");
    // FileStorage's element types: an optional channel count, then one of u c w s i f d h.
    const std::size_t digits = dt->find_first_not_of("0123456789");
    if (digits == std::string_view::npos || dt->size() != digits + 1 ||
        std::string_view("ucwsifdh").find(dt->back()) == std::string_view::npos)
        throw unreadable("'dt' is not an element type");
    if (digits > 0 && parseInteger(dt->substr(0, digits)) != 1)
        throw calibrationError(source, quoted(name) + " has more than one channel");
    std::vector<std::string> items;
    if (data->second.kind == FieldValue::Kind::List)
        items = data->second.items;
    else if (data->second.kind == FieldValue::Kind::Scalar)
        items = splitOnSpace(data->second.text);
    else
        throw unreadable("'data' is not a list of numbers");
    if (static_cast<long long>(items.size()) != *rows * *cols)
        throw unreadable("'data' has " + std::to_string(items.size()) + " values for " +
                         std::to_string(*rows) + " x " + std::to_string(*cols));
    cv::Mat m(static_cast<int>(*rows), static_cast<int>(*cols), CV_64FC1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto value = parseNumber(trimmed(items[i]));
        if (!value)
            throw unreadable("'data' holds '" + printable(items[i].substr(0, 40)) +
                             "', not a number");
        m.at<double>(static_cast<int>(i)) = *value;
    }
    return m;
}

cv::Mat readMatrix(const CalibrationEntries& entries, std::string_view name,
                   const std::string& source) {
    const auto it = entries.find(name);
    if (it == entries.end()) throw calibrationError(source, "no " + quoted(name));
    if (it->second.kind != EntryValue::Kind::Map)
        throw calibrationError(source, quoted(name) + " is not a matrix");
    cv::Mat m = matrixFromFields(it->second, name, source);
    if (m.empty()) throw calibrationError(source, quoted(name) + " is empty");
    if (!cv::checkRange(m, true, nullptr, -1e300, 1e300))
        throw calibrationError(source, quoted(name) + " holds a non-finite value");
    return m;
}

void checkCameraMatrix(const cv::Mat& k, const std::string& source) {
    if (k.rows != 3 || k.cols != 3)
        throw calibrationError(source, "'camera_matrix' is " + std::to_string(k.rows) + " x " +
                                           std::to_string(k.cols) + ", expected 3 x 3");
    if (!(k.at<double>(0, 0) > 0.0) || !(k.at<double>(1, 1) > 0.0))
        throw calibrationError(source, "'camera_matrix' has a non-positive focal length");
    if (k.at<double>(1, 0) != 0.0 || k.at<double>(2, 0) != 0.0 || k.at<double>(2, 1) != 0.0 ||
        k.at<double>(2, 2) != 1.0)
        throw calibrationError(source,
                               "'camera_matrix' is not of the form [fx s cx; 0 fy cy; 0 0 1]");
}

cv::Mat checkedDistortion(const cv::Mat& d, const std::string& source) {
    if (d.rows != 1 && d.cols != 1)
        throw calibrationError(source, "'distortion_coefficients' is not a vector");
    const int n = static_cast<int>(d.total());
    // The counts the pose solver accepts.
    if (n != 4 && n != 5 && n != 8 && n != 12 && n != 14)
        throw calibrationError(source, "'distortion_coefficients' has " + std::to_string(n) +
                                           " values, expected 4, 5, 8, 12 or 14");
    return d.reshape(1, n).clone();
}

std::optional<int> readPositiveInt(const CalibrationEntries& entries, std::string_view name,
                                   const std::string& source) {
    const auto it = entries.find(name);
    if (it == entries.end()) return std::nullopt;
    const auto value = it->second.kind == EntryValue::Kind::Scalar
                           ? parseInteger(trimmed(it->second.text))
                           : std::nullopt;
    if (!value || *value <= 0 || *value > std::numeric_limits<int>::max())
        throw calibrationError(source, quoted(name) + " is not a positive integer");
    return static_cast<int>(*value);
}

std::optional<cv::Size> readImageSize(const CalibrationEntries& entries,
                                      const std::string& source) {
    const auto width = readPositiveInt(entries, "image_width", source);
    const auto height = readPositiveInt(entries, "image_height", source);
    if (width.has_value() != height.has_value())
        throw calibrationError(source, "has only one of 'image_width' and 'image_height'");
    if (!width) return std::nullopt;
    return cv::Size(*width, *height);
}

// FileStorage tells its formats apart by the first character, as here.
CalibrationEntries readEntries(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) throw CalibrationSyntaxError("the file is empty");
    if (text[first] == '<') return readXmlEntries(text);
    if (text[first] == '{') return readJsonEntries(text);
    return readYamlEntries(text);
}

std::string sizeLimitText() { return std::to_string(kMaxCalibrationBytes >> 20) + " MiB"; }

}  // namespace

CameraModel parseCalibration(std::string_view bytes, const std::string& sourceName) {
    if (bytes.size() > kMaxCalibrationBytes)
        throw calibrationError(sourceName, "is larger than " + sizeLimitText());
    CalibrationEntries entries;
    try {
        std::string inflated;
        if (isGzip(bytes)) {
            inflated = gunzip(bytes, kMaxCalibrationBytes);
            bytes = inflated;
        }
        entries = readEntries(bytes);
    } catch (const std::bad_alloc&) {
        throw calibrationError(sourceName, "cannot be parsed: out of memory");
    } catch (const std::exception& e) {
        throw calibrationError(sourceName, "cannot be parsed: " + printable(e.what()));
    }
    CameraModel model;
    model.camMatrix = readMatrix(entries, "camera_matrix", sourceName);
    checkCameraMatrix(model.camMatrix, sourceName);
    model.distCoeffs =
        checkedDistortion(readMatrix(entries, "distortion_coefficients", sourceName), sourceName);
    model.imageSize = readImageSize(entries, sourceName);
    return model;
}

CameraModel readCalibrationFile(const std::filesystem::path& path) {
    const std::string source = path.string();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) throw calibrationError(source, "no such file");
    // FIFOs and devices could block or never end.
    if (!std::filesystem::is_regular_file(status))
        throw calibrationError(source, "is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw calibrationError(source, "cannot be opened");
    std::string bytes(kMaxCalibrationBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) throw calibrationError(source, "cannot be read");
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return parseCalibration(bytes, source);
}

}  // namespace VelmoraCalibration
