// A property check for fuzz targets: aborts whether or not NDEBUG is set, so that libFuzzer and
// the corpus replayer both report the broken property with its place.
#ifndef VARNOTTE_FUZZ_CHECK_H
#define VARNOTTE_FUZZ_CHECK_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// A list count repeats the last item up to 100000 times, so a few KiB of input can read into a
// sign text of many MiB: a tenth of a second a reading natively, seconds under the sanitizers.
// Targets that read a document several times read such a one once and go on to the next input,
// so that none runs into the timeout; the code under test treats it like any other.
constexpr std::size_t kLargestFuzzSignText = 256 * 1024;

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif // VARNOTTE_FUZZ_CHECK_H
