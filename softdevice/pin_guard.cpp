#include "softdevice/pin_guard.h"

#include "devicecore/result_codes.h"
#include "softdevice/token_file.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;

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

namespace {

// How long an attempt waits for one that must finish first (the last try, or no try to
// spare), before it gives up with the lock's code.
constexpr auto kAttemptWait = std::chrono::seconds(10);
constexpr auto kAttemptPoll = std::chrono::milliseconds(2);

// The end of an attempt, under the lock: a right PIN gives back every try but those of the
// checks still running; a wrong one keeps the try it took at its start; one that tried
// nothing gives that try back.
int32_t FinishAttempt(const std::string& folder, int32_t result, const CPinState& started) {
    CPinState state;
    if (ReadPinState(folder, &state) != kOk) {
        state = started; // the file went: report what the start saw
    } else if (result != kWrongPinBase) {
        const int held = CAttemptSlot::CountHeld(folder, state.maxRetries);
        const uint32_t others = held > 0 ? static_cast<uint32_t>(held - 1) : 0;
        const uint32_t restored = result == kOk
                                      ? state.maxRetries - std::min(others, state.maxRetries - 1)
                                      : std::min(state.triesLeft + 1, state.maxRetries);
        if (restored != state.triesLeft) {
            state.triesLeft = restored;
            // A right PIN whose counter could not be restored only leaves it lower.
            WritePinState(folder, state);
        }
    }
    if (result == kWrongPinBase) {
        return state.triesLeft == 0 ? kPinLocked : WrongPinCode(state.triesLeft);
    }
    return result;
}

} // namespace

int32_t GuardPinCheck(const std::string& folder, const std::function<int32_t()>& check,
                      bool checksUnderLock) {
    const auto deadline = std::chrono::steady_clock::now() + kAttemptWait;
    CAttemptSlot slot;
    CPinState started;
    for (;;) {
        bool isStarted = false;
        {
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
            const int inFlight = CAttemptSlot::CountHeld(folder, state.maxRetries);
            if (inFlight < 0) {
                return kTokenLockFailed;
            }
            if (state.triesLeft == 0 && inFlight == 0) {
                return kPinLocked;
            }
            // A check may start while it leaves a try untouched; the last try only alone. So
            // right PINs running at once can never lock the token, and a wrong one never runs
            // beyond the tries that are left.
            if (state.triesLeft >= 2 || (state.triesLeft == 1 && inFlight == 0)) {
                if (!slot.Take(folder, state.maxRetries)) {
                    return kTokenLockFailed;
                }
                started = state;
                --state.triesLeft;
                // The try is taken before the PIN is tried: a wrong PIN costs it whatever
                // happens next, a kill included. One that cannot be written must not be free.
                if (WritePinState(folder, state) != kOk) {
                    return kTokenWriteFailed;
                }
                if (checksUnderLock) {
                    return FinishAttempt(folder, check(), started);
                }
                isStarted = true;
            }
        }
        if (isStarted) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return kTokenLockFailed;
        }
        // Without the lock, while the checks in flight finish.
        std::this_thread::sleep_for(kAttemptPoll);
    }
    // The key derivation, the bulk of the work, runs with no lock held.
    const int32_t result = check();
    CTokenLock lock;
    if (lock.Acquire(folder) != kOk) {
        // The try stays taken; a right PIN still unlocked the key.
        return result == kWrongPinBase ? WrongPinCode(started.triesLeft - 1) : result;
    }
    return FinishAttempt(folder, result, started);
}

} // namespace varnotte::softdevice
