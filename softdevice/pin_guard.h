// The PIN retry counter with lockout. The counter lives in the token's state file; every PIN
// check runs under the token's cross-process lock, so concurrent wrong PINs are all counted.
#ifndef VARNOTTE_SOFTDEVICE_PIN_GUARD_H
#define VARNOTTE_SOFTDEVICE_PIN_GUARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnotte::softdevice {

// The state file's name inside the token folder.
extern const char kPinStateFile[];

struct CPinState {
    uint32_t maxRetries = 0;
    uint32_t triesLeft = 0; // 0: locked until the token is provisioned again
};

std::vector<uint8_t> EncodePinState(const CPinState& state);
bool DecodePinState(const std::vector<uint8_t>& payload, CPinState* state);

// kOk, kTokenIncomplete, kTokenDamaged or kTokenVersionUnsupported.
int32_t ReadPinState(const std::string& folder, CPinState* state);
int32_t WritePinState(const std::string& folder, const CPinState& state);

// Runs one PIN check under the token lock. check returns kOk (the PIN is right),
// kWrongPinBase (it is wrong) or another code (nothing was tried; the counter stays).
// Result: kPinLocked before trying on a locked token; a wrong PIN costs one try and gives
// WrongPinCode(tries left), or kPinLocked when it used the last one; a right PIN restores the
// full count and gives check's kOk; any other code passes through.
int32_t GuardPinCheck(const std::string& folder, const std::function<int32_t()>& check);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_PIN_GUARD_H
