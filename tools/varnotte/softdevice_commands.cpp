#include "commands.h"

namespace varnotte {

int RunSoftdeviceCommand(const std::vector<std::string>&) {
    return Fail("softdevice commands are not available in this build");
}

} // namespace varnotte
