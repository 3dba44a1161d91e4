/*
 * Works out the assets folder from where the executable lies. A pointer file beside the program
 * wins if it yields any text; otherwise a fixed relative path is joined to the program's folder.
 * The resulting folder is not checked for existence.
 */
#include "installdirs/AssetsDir.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#ifndef VELMORA_ASSETS_FROM_BINDIR
#error "VELMORA_ASSETS_FROM_BINDIR must give the installed assets relative to the programs"
#endif

namespace Velmora {
namespace {

constexpr const char* kBuildTreePointer = "velmora-assets.txt";
// A pointer file holds one path: no more than this is read.
constexpr std::size_t kMaxPointerBytes = 4096;

std::filesystem::path readPointer(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxPointerBytes, '\0');
    // A file shorter than the buffer sets the stream's fail bit, but gcount still tells how many
    // bytes arrived. It is 0 for a file that did not open, which gives an empty path.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::filesystem::path AssetsDirFor(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    std::error_code error;
    // With an error code, a failed lookup counts as no pointer file instead of throwing.
    if (std::filesystem::is_regular_file(folder / kBuildTreePointer, error)) {
        auto pointed = readPointer(folder / kBuildTreePointer);
        if (!pointed.empty()) return pointed;
    }
    return (folder / VELMORA_ASSETS_FROM_BINDIR).lexically_normal();
}

std::filesystem::path AssetsDir() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute()) {
        throw std::runtime_error("cannot locate the running program to find its assets: " +
                                 error.message());
    }
    return AssetsDirFor(executable);
}

}  // namespace Velmora
