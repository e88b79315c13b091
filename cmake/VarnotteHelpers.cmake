# Shared build helpers: GoogleTest for both targets, and one way to register a test program.

macro(varnotte_find_gtest)
    if(CMAKE_CROSSCOMPILING)
        # Debian ships GoogleTest as sources for cross builds.
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
        # Third-party code: keep our warning flags off it.
        foreach(t gtest gtest_main gmock gmock_main)
            if(TARGET ${t})
                target_compile_options(${t} PRIVATE -w)
            endif()
        endforeach()
        foreach(t gtest gtest_main gmock)
            if(NOT TARGET GTest::${t})
                add_library(GTest::${t} ALIAS ${t})
            endif()
        endforeach()
    else()
        find_package(GTest REQUIRED)
        find_package(Threads REQUIRED)
    endif()
    include(GoogleTest)
endmacro()

# varnotte_add_gtest(<target> SOURCES ... [LIBS ...])
# Natively every test case becomes its own ctest entry; under Wine the whole program is one
# entry, because a process start under Wine costs far more than a test case.
function(varnotte_add_gtest target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest)
    if(NOT WIN32)
        target_link_libraries(${target} PRIVATE Threads::Threads)
    endif()
    target_compile_definitions(${target} PRIVATE
        VARNOTTE_SOURCE_DIR="${VARNOTTE_ROOT}" VARNOTTE_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${target} COMMAND ${target})
        # A hung program fails its entry instead of stalling the whole run.
        set_tests_properties(${target} PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 300)
    else()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
    endif()
endfunction()

# varnotte_add_fuzzer(<name> SOURCES ... [LIBS ...])
# The libFuzzer program fuzz_<name> (with -DVARNOTTE_BUILD_FUZZ=ON, clang only; the libraries it
# links are instrumented by the top-level flags). Its corpus is fuzz/corpus/<name>/.
function(varnotte_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_include_directories(fuzz_${name} PRIVATE ${VARNOTTE_ROOT}/fuzz ${VARNOTTE_ROOT}/src
                                                    ${VARNOTTE_ROOT})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# varnotte_add_corpus_replay(<name> SOURCES ... [LIBS ...])
# The same fuzz target as a plain program that feeds every file of fuzz/corpus/<name>/ to
# LLVMFuzzerTestOneInput, registered as the native test fuzz_corpus_<name>: the corpus, every
# past finding included, runs on every test run without clang.
function(varnotte_add_corpus_replay name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(CMAKE_CROSSCOMPILING)
        return()
    endif()
    add_executable(replay_${name} ${ARG_SOURCES} ${VARNOTTE_ROOT}/fuzz/replay_main.cpp)
    target_link_libraries(replay_${name} PRIVATE ${ARG_LIBS})
    target_include_directories(replay_${name} PRIVATE ${VARNOTTE_ROOT}/fuzz ${VARNOTTE_ROOT}/src
                                                      ${VARNOTTE_ROOT})
    add_test(NAME fuzz_corpus_${name} COMMAND replay_${name} ${VARNOTTE_ROOT}/fuzz/corpus/${name})
endfunction()
