/*
 * Joins the built-in design and the bundled file's into one list, with the built-in one at index
 * 0; nothing is cached, so each call reads the file again.
 */
#include "designs/DefaultDesigns.h"

#include "designs/DesignsFile.h"
#include "detection/BuiltInDesign.h"
#include "installdirs/AssetsDir.h"

namespace VelmoraDesigns {

std::filesystem::path bundledDesignsFile() {
    return Velmora::AssetsDir() / "designs" / "default.json";
}

std::vector<OpenCVVelmora::MarkerDesign> defaultDesigns() {
    std::vector<OpenCVVelmora::MarkerDesign> designs{OpenCVVelmora::builtInDesign()};
    const auto bundled = readDesignsFile(bundledDesignsFile());
    designs.insert(designs.end(), bundled.begin(), bundled.end());
    return designs;
}

}  // namespace VelmoraDesigns
