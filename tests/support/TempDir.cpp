/*
 * Ties a uniquely named folder to an object's lifetime: the constructor creates it and keeps its
 * path, write() puts files under that path, and the destructor deletes the whole tree.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace VelmoraTest {

TempDir::TempDir() {
    // mkdtemp picks a name nobody has, so parallel tests never share a folder.
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy; `pattern`
    // stays unchanged for the error message.
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("TempDir: cannot make " + pattern + ": " + std::strerror(errno));
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a late write failure also shows in the stream state
    // tested next.
    out.close();
    if (!out) throw std::runtime_error("TempDir: cannot write " + file.string());
    return file;
}

}  // namespace VelmoraTest
