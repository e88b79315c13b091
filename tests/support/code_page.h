// Whether the system takes GBK bytes in file names as GBK characters: always on POSIX (names
// are bytes), on Windows only under the Chinese ANSI code page 936.
#ifndef VARNOTTE_TESTS_CODE_PAGE_H
#define VARNOTTE_TESTS_CODE_PAGE_H

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace varnotte::testing {

inline bool SystemCodePageIsGbk() {
#ifdef _WIN32
    return GetACP() == 936;
#else
    return true;
#endif
}

inline std::string SystemCodePageName() {
#ifdef _WIN32
    return "ANSI code page " + std::to_string(GetACP());
#else
    return "byte names";
#endif
}

} // namespace varnotte::testing

#endif // VARNOTTE_TESTS_CODE_PAGE_H
