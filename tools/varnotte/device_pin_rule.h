// The rule for a new PIN of the device library the module uses, so that the tool can refuse a
// new PIN before the device sees the current one: a wrong current PIN costs a try, and a change
// the device would refuse anyway should not cost one.
#ifndef VARNOTTE_TOOLS_DEVICE_PIN_RULE_H
#define VARNOTTE_TOOLS_DEVICE_PIN_RULE_H

#include <cstddef>
#include <string>

namespace varnotte {

struct PinRule {
    bool isKnown = false; // false: a device whose rule the tool does not know judges alone
    std::size_t minBytes = 0;
    std::size_t maxBytes = 0;
    std::string deviceName; // for the message: "the software device"
};

// Known for the software device only: it is told apart from the PKCS#11 bridge (whose token
// sets its own rule) and from a vendor's library by the loaded CRYP_API library itself.
PinRule DevicePinRule();

} // namespace varnotte

#endif // VARNOTTE_TOOLS_DEVICE_PIN_RULE_H
