/*
 * Passes the arguments and standard streams on; the result becomes the exit code.
 */
#include <iostream>

#include "MarkerTool.h"

int main(int argc, char** argv) {
    return VelmoraTools::runMarkerCommandLine(argc, argv, std::cout, std::cerr);
}
