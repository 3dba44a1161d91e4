# Installs the detection library as a package: headers, the library (static, or shared with
# VELMORA_SHARED_DETECTION), an exported CMake package (find_package(Velmora) -> Velmora::detection) and a pkg-config file (velmora).
include(CMakePackageConfigHelpers)

set(VELMORA_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
set(VELMORA_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)

target_include_directories(velmora_detection PUBLIC
    $<INSTALL_INTERFACE:${VELMORA_INCLUDE_INSTALL_DIR}>)
set_target_properties(velmora_detection PROPERTIES EXPORT_NAME detection
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# The library builds as C++20, but its headers need only C++17 (std::optional): consumers are
# not made to use more.
set_property(TARGET velmora_detection PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_17)

install(TARGETS velmora_detection EXPORT VelmoraTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${VELMORA_INCLUDE_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/detection/
    DESTINATION ${VELMORA_INCLUDE_INSTALL_DIR}/detection
    FILES_MATCHING PATTERN "*.h"
    # The detector's internals: no installed header includes them.
    PATTERN "DesignMatcher.h" EXCLUDE
    PATTERN "EdgeFit.h" EXCLUDE
    PATTERN "MarkerCells.h" EXCLUDE
    PATTERN "MarkerDetectorScratch.h" EXCLUDE
    PATTERN "ThreadTeam.h" EXCLUDE)
install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${VELMORA_CMAKE_INSTALL_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelmoraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake
    INSTALL_DESTINATION ${VELMORA_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake ${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
    DESTINATION ${VELMORA_CMAKE_INSTALL_DIR})

# Relative to the .pc file, so the installed tree can be moved.
file(RELATIVE_PATH VELMORA_PC_TO_PREFIX
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
# The headers include OpenCV's; AprilTag (and OpenCV's aruco, within opencv4) only make the
# marker families. A static library needs both on the plain link line; a shared one links them
# itself.
if(VELMORA_SHARED_DETECTION)
    set(VELMORA_PC_REQUIRES "opencv4")
    set(VELMORA_PC_REQUIRES_PRIVATE "apriltag")
else()
    set(VELMORA_PC_REQUIRES "opencv4 apriltag")
    set(VELMORA_PC_REQUIRES_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora.pc.in ${PROJECT_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
