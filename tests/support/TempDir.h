#pragma once

// A fresh folder for a test's files, removed with everything in it when the object goes, also
// when an assertion ends the test early.

#include <filesystem>
#include <string>

namespace VelmoraTest {

class TempDir {
public:
    /// Makes a new, empty folder (mode 0700) under the system's temporary folder ($TMPDIR or
    /// /tmp). Throws std::runtime_error when it cannot.
    TempDir();
    /// Removes the folder and all in it; errors are ignored.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    /// Writes `text` into the file `name` of the folder, replacing it, and returns its path.
    /// Throws std::runtime_error when the file cannot be written.
    std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

}  // namespace VelmoraTest
