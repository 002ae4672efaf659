# The fuzz targets, built by clang in build/fuzz as a project of their own (they need
# libFuzzer, which GCC has not), and every committed corpus file replayed through its target
# with address and undefined-behaviour sanitizers: a regression test of a few seconds.
include(ExternalProject)
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)

find_program(ROUNDELRY_CLANGXX NAMES clang++ clang++-14)
if(NOT ROUNDELRY_CLANGXX)
    message(FATAL_ERROR "The fuzz targets need clang++ and libFuzzer (Debian: clang, "
        "libclang-rt-dev; tools/bootstrap.sh installs them), or -DROUNDELRY_FUZZ_REPLAY=OFF")
endif()

set(ROUNDELRY_FUZZ_BINARY_DIR ${PROJECT_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzztargets
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${ROUNDELRY_FUZZ_BINARY_DIR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${ROUNDELRY_CLANGXX} -DCMAKE_BUILD_TYPE=Debug
        -DROUNDELRY_FUZZ=ON -DROUNDELRY_WERROR=${ROUNDELRY_WERROR} -DROUNDELRY_QT=${ROUNDELRY_QT}
    # The sources are the project's own, so the tree is brought up to date on every build.
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")

set(replay_tmp ${CMAKE_CURRENT_BINARY_DIR}/tmp/fuzz)
file(MAKE_DIRECTORY ${replay_tmp})
foreach(name IN LISTS ROUNDELRY_FUZZ_TARGETS)
    set(dict)
    if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/dict/${name}.dict)
        set(dict -dict=${PROJECT_SOURCE_DIR}/fuzz/dict/${name}.dict)
    endif()
    # -runs=0: each corpus file is run once and nothing new is tried. An input that crashes,
    # breaks a promise, takes more than 5 s or more than 2 GB (twice the largest picture the
    # loader holds) is written to the test's folder. The dictionary is only read, so that one
    # the bounded fuzzing could not parse fails here first.
    add_test(NAME fuzz_replay_${name}
        COMMAND ${ROUNDELRY_FUZZ_BINARY_DIR}/fuzz/fuzz_${name} -runs=0 -timeout=5
            -rss_limit_mb=2048 -artifact_prefix=${replay_tmp}/ ${dict} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES
        WORKING_DIRECTORY ${replay_tmp}
        TIMEOUT 120
        LABELS fuzz
        ENVIRONMENT "${ROUNDELRY_TEST_ENVIRONMENT};${ROUNDELRY_SANITIZER_ENVIRONMENT};TMPDIR=${replay_tmp}")
endforeach()
