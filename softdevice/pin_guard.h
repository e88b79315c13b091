// The PIN retry counter with lockout. The counter lives in the token's state file; every PIN
// check takes its try under the token's cross-process lock, so concurrent wrong PINs are all
// counted.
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

// Runs one PIN check. check returns kOk (the PIN is right), kWrongPinBase (it is wrong) or
// another code (nothing was tried). Under the token lock a try is taken before check runs (so
// a wrong PIN costs it even when the process is killed meanwhile); check then runs without the
// lock (checksUnderLock false: logins, whose key derivation is the whole cost, run in
// parallel) or under it (a PIN change, which rewrites the key). Checks run at once only while
// each leaves a try untouched: the last try is taken by a check alone, the others wait for it
// (at most 10 s, then kTokenLockFailed). Result: kPinLocked on a locked token; a wrong PIN
// gives WrongPinCode(tries left), or kPinLocked when it used the last one; a right PIN
// restores the full count, less the tries of the checks still running, and gives check's kOk;
// another code gives the try back and passes through.
int32_t GuardPinCheck(const std::string& folder, const std::function<int32_t()>& check,
                      bool checksUnderLock);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_PIN_GUARD_H
