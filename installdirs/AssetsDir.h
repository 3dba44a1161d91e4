#pragma once
// Where a Velmora program finds its bundled assets (designs, pictures, licence texts) at run time.
// Nothing is baked in at build time but a path relative to the executable, so an installed prefix
// works wherever it is copied.
#include <filesystem>

namespace Velmora {

// The assets folder for the program at `executable` (an absolute path, symlinks resolved):
// - beside it, the file velmora-assets.txt names the folder: the build tree writes it next to its
//   programs so that they use the source tree's assets; it is never installed;
// - otherwise the installed layout: <executable's folder>/../share/velmora (after the install's
//   own bin and data folders).
// When neither exists, the installed location is returned all the same, so that a missing file
// is reported where it belongs.
std::filesystem::path AssetsDirFor(const std::filesystem::path& executable);

// AssetsDirFor the running program (/proc/self/exe). Throws std::runtime_error when the running
// program cannot be located.
std::filesystem::path AssetsDir();

}  // namespace Velmora
