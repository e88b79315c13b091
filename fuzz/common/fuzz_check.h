// A property check for fuzz targets: aborts whether or not NDEBUG is set, so that libFuzzer and
// the corpus replayer both report the broken property with its place.
#ifndef VARNOTTE_FUZZ_CHECK_H
#define VARNOTTE_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif // VARNOTTE_FUZZ_CHECK_H
