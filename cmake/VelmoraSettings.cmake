# One place for the settings every Velmora target shares: language standard and warnings.
# Sanitizers are switched on for the whole tree in the top-level CMakeLists (VELMORA_SANITIZE).
function(velmora_target_settings target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
    endif()
endfunction()

# A library from an explicit source list, with the shared settings and its Velmora:: alias. Its
# headers are found from the repository root, or from INCLUDE_DIR for the libraries whose headers
# are included by bare name. TYPE is STATIC unless given. Dependencies are Velmora:: aliases or
# imported targets: a misspelt alias stops the configure step, where a raw target name that does
# not exist would silently become a -l flag.
function(velmora_add_library name)
    cmake_parse_arguments(ARG "" "ALIAS;TYPE;INCLUDE_DIR" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    if(NOT ARG_ALIAS OR NOT ARG_SOURCES)
        message(FATAL_ERROR "velmora_add_library(${name}): ALIAS and SOURCES are required")
    endif()
    foreach(dep IN LISTS ARG_PUBLIC_DEPS ARG_PRIVATE_DEPS)
        if(dep MATCHES "^velmora_")
            message(FATAL_ERROR "velmora_add_library(${name}): link ${dep} through its Velmora:: alias")
        endif()
    endforeach()
    if(NOT ARG_TYPE)
        set(ARG_TYPE STATIC)
    endif()
    if(NOT ARG_INCLUDE_DIR)
        set(ARG_INCLUDE_DIR ${PROJECT_SOURCE_DIR})
    endif()
    add_library(${name} ${ARG_TYPE} ${ARG_SOURCES})
    add_library(${ARG_ALIAS} ALIAS ${name})
    velmora_target_settings(${name})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${ARG_INCLUDE_DIR}>)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# A GoogleTest executable from explicit sources, registered with CTest. GRAPHICS marks tests that
# open a GL context: under the sanitizers their leak check is off, since Mesa unloads its drivers
# before the check runs and their one-time allocations cannot be told apart from ours.
function(velmora_add_test name)
    cmake_parse_arguments(ARG "GRAPHICS" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    velmora_target_settings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # One variable only: the discovered tests' property list cannot carry two.
    set(environment "")
    if(VELMORA_SANITIZE AND ARG_GRAPHICS)
        set(environment "ASAN_OPTIONS=detect_leaks=0")
    elseif(VELMORA_SANITIZE)
        set(environment
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp:print_suppressions=0")
    endif()
    if(environment)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${environment}")
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# A program that reads the bundled assets through Velmora::installdirs. In the build tree it finds
# them through velmora-assets.txt beside it, naming the source tree's assets folder; that file is
# never installed, so an installed program looks only in its own prefix.
function(velmora_uses_assets target)
    target_link_libraries(${target} PRIVATE Velmora::installdirs)
    file(GENERATE OUTPUT $<TARGET_FILE_DIR:${target}>/velmora-assets.txt
         CONTENT "${PROJECT_SOURCE_DIR}/assets\n")
endfunction()

# With a shared detection library, an installed binary finds it through a run path relative to
# its own folder (`install_dir`, under the prefix), so the installed prefix can be moved.
function(velmora_relative_rpath target install_dir)
    if(VELMORA_SHARED_DETECTION)
        file(RELATIVE_PATH to_libdir ${CMAKE_INSTALL_PREFIX}/${install_dir}
             ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
    endif()
endfunction()

# Installs a program into the prefix's bin folder.
function(velmora_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    velmora_relative_rpath(${target} ${CMAKE_INSTALL_BINDIR})
endfunction()
