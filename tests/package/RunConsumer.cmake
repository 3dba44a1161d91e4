# Installs the build into a fresh prefix, then builds and runs the outside project against it,
# once through find_package and once through pkg-config, both as C++17. With PROGRAMS on, the
# installed programs then run from a copy of the prefix, the original removed. With
# SHARED_FROM (a source tree), what is installed is instead a shared detection library built
# here from that tree, the library alone (seconds).
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
    endif()
endfunction()

if(SHARED_FROM)
    set(BUILD_DIR ${WORK_DIR}/shared-build)
    run(${CMAKE_COMMAND} -S ${SHARED_FROM} -B ${BUILD_DIR} -DVELMORA_SHARED_DETECTION=ON
        -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_PYTHON=OFF -DVELMORA_BUILD_TESTS=OFF
        -DVELMORA_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
        "-DCMAKE_SHARED_LINKER_FLAGS=${EXTRA_FLAGS}")
    run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target velmora_detection --parallel 2)
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer-build
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
# A shared detection library is found through the run path CMake gives the consumer.
run(${WORK_DIR}/consumer-build/consumer)

# pkg-config: the same program with a plain compiler call.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs velmora OUTPUT_VARIABLE flags
    RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know velmora")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(${CXX} -std=c++17 ${extra} ${SOURCE_DIR}/consumer/main.cpp -o ${WORK_DIR}/consumer-pc ${flags})
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run(${WORK_DIR}/consumer-pc)
unset(ENV{LD_LIBRARY_PATH})

if(NOT PROGRAMS)
    return()
endif()

# The programs find their assets beside themselves: a copy of the prefix works on its own, and
# once the copy's assets are gone it fails naming the copy, so nothing is read from the source or
# the build tree.
set(moved ${WORK_DIR}/moved)
file(COPY ${prefix}/ DESTINATION ${moved})
file(REMOVE_RECURSE ${prefix})
set(ENV{ASAN_OPTIONS} detect_leaks=0)  # Mesa's one-time allocations, as for the app's own tests

function(run_program expected_code output_variable)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result STREQUAL expected_code)
        message(FATAL_ERROR "exit ${result}, not ${expected_code}: ${ARGN}\n${out}\n${err}")
    endif()
    set(${output_variable} "${out}${err}" PARENT_SCOPE)
endfunction()
function(expect_in text needle why)
    string(FIND "${text}" "${needle}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${why}:\n${text}")
    endif()
endfunction()

run_program(0 still ${moved}/bin/velmora --headless --screen Texture2DVelmoraSample --frames 2)
expect_in("${still}" "transformationM " "the installed velmora found no marker in its picture")
run_program(0 check ${moved}/bin/velmora-marker --check)
foreach(program velmora-detect velmora-make-picture velmora-calibrate)
    run_program(0 help ${moved}/bin/${program} --help)
endforeach()

set(designs ${moved}/share/velmora/designs/default.json)
file(REMOVE ${designs})
run_program(2 missing ${moved}/bin/velmora --headless --frames 1)
expect_in("${missing}" ${designs} "velmora did not look for its designs in the moved prefix")
run_program(2 missing ${moved}/bin/velmora-marker --check)
expect_in("${missing}" ${designs} "velmora-marker did not look in the moved prefix")
