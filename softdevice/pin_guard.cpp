/*
 * Keeps the count of PIN tries left in a small record file in the token folder and charges a wrong
 * PIN against it. GuardPinCheck holds the token lock while it reads the counter, runs the caller's
 * check and writes a changed counter back. ReadPinState and WritePinState take no lock, so code
 * that reads, changes and writes must hold it throughout.
 */
#include "softdevice/pin_guard.h"

#include "softdevice/result_codes.h"
#include "softdevice/token_file.h"

namespace varnotte::softdevice {

const char kPinStateFile[] = "pin.state";

namespace {

const char kStateKind[] = "PINS";

} // namespace

std::vector<uint8_t> EncodePinState(const CPinState& state) {
    CByteWriter out;
    out.U32(state.maxRetries);
    out.U32(state.triesLeft);
    return out.Result();
}

bool DecodePinState(const std::vector<uint8_t>& payload, CPinState* state) {
    CByteReader in(payload);
    CPinState s;
    // AtEnd refuses trailing bytes. A maximum of 0 or above 99 is damage, but triesLeft 0 is
    // valid: it is the locked state.
    if (!in.U32(&s.maxRetries) || !in.U32(&s.triesLeft) || !in.AtEnd() || s.maxRetries == 0 ||
        s.maxRetries > kMaxRetriesLimit || s.triesLeft > s.maxRetries) {
        return false;
    }
    *state = s;
    return true;
}

int32_t ReadPinState(const std::string& folder, CPinState* state) {
    uint16_t version = 0;
    std::vector<uint8_t> payload;
    int32_t r = ReadRecordFile(JoinPath(folder, kPinStateFile), kStateKind, kTokenFormatVersion,
                               &version, &payload);
    if (r != kOk) {
        return r;
    }
    return DecodePinState(payload, state) ? kOk : kTokenDamaged;
}

int32_t WritePinState(const std::string& folder, const CPinState& state) {
    return WriteRecordFile(JoinPath(folder, kPinStateFile), kStateKind, kTokenFormatVersion,
                           EncodePinState(state));
}

int32_t GuardPinCheck(const std::string& folder, const std::function<int32_t()>& check) {
    CTokenLock lock;
    int32_t r = lock.Acquire(folder);
    if (r != kOk) {
        return r;
    }
    CPinState state;
    r = ReadPinState(folder, &state);
    if (r != kOk) {
        return r;
    }
    if (state.triesLeft == 0) {
        return kPinLocked;
    }
    r = check();
    if (r == kWrongPinBase) {
        --state.triesLeft;
        // A try that cannot be counted must not be free.
        if (WritePinState(folder, state) != kOk) {
            return kTokenWriteFailed;
        }
        // With 3 tries left, a wrong PIN stores 2 and gives 2302; with 1 left it stores 0 and
        // gives kPinLocked, so 2300 itself never leaves here.
        return state.triesLeft == 0 ? kPinLocked : WrongPinCode(state.triesLeft);
    }
    // A right PIN on a full counter writes nothing.
    if (r == kOk && state.triesLeft != state.maxRetries) {
        state.triesLeft = state.maxRetries;
        // The PIN was right; a counter that could not be restored only stays lower.
        WritePinState(folder, state);
    }
    return r;
}

} // namespace varnotte::softdevice
