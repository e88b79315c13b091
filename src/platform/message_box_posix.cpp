#include "platform/platform.h"

#include <cstdio>

namespace varnotte::platform {

// No desktop to show a box on: the text goes to standard error and counts as confirmed.
int ShowMessageBox(const char* text) {
    std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
    std::fflush(stderr);
    return 1;
}

} // namespace varnotte::platform
