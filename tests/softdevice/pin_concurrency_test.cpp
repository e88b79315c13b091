// The retry counter under logins at once: key derivations run in parallel, a wrong PIN always
// costs a try (threads at once, a kill during its check), checks in flight never take more than
// the tries left minus one, so right PINs at once never lock a token, and a killed right-PIN
// login costs one try (the whole token only at the last try).
#include "devicecore/result_codes.h"
#include "devicecore/secure_memory.h"
#include "softdevice/pin_guard.h"
#include "softdevice/provision.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "temp_token.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

using testing::CTempToken;
using testing::kTestPin;

const char kProvider[] = "MIRVO CSP V1.0";

class PinConcurrencyTest : public ::testing::Test {
  protected:
    void Make(uint32_t retries, uint32_t iterations = testing::kTestIterations) {
        CProvisionOptions options = CTempToken::DefaultOptions();
        options.maxRetries = retries;
        options.kdfIterations = iterations;
        token_ = std::make_unique<CTempToken>(true, options);
        ASSERT_EQ(token_->provisionResult, kOk);
    }
    int32_t Login(const std::string& pin) const {
        CTokenImage image;
        int32_t r = OpenToken(token_->Folder(), kProvider, &image);
        if (r != kOk) {
            return r;
        }
        CSecureBuffer key;
        return LoginToken(token_->Folder(), image, pin, &key);
    }
    uint32_t TriesLeft() const {
        CPinState state;
        EXPECT_EQ(ReadPinState(token_->Folder(), &state), kOk);
        return state.triesLeft;
    }

    // Runs logins on threads at once while a watcher samples the checks in flight; returns the
    // most it saw.
    int RunAtOnce(const std::vector<std::string>& pins, std::vector<int32_t>* results,
                  uint32_t slots) const {
        results->assign(pins.size(), -1);
        std::atomic<bool> done{false};
        int most = 0;
        std::thread watcher([&] {
            while (!done) {
                // Under the token lock, as the checks count: on Windows a count tries each
                // slot's lock, which must not meet a check taking its slot.
                CTokenLock lock;
                if (lock.Acquire(token_->Folder()) == kOk) {
                    most = std::max(most, CAttemptSlot::CountHeld(token_->Folder(), slots));
                }
            }
        });
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < pins.size(); ++i) {
            threads.emplace_back([&, i] { (*results)[i] = Login(pins[i]); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        done = true;
        watcher.join();
        return most;
    }

    std::unique_ptr<CTempToken> token_;
};

TEST_F(PinConcurrencyTest, RightPinsAtOnceNeverLockAndTakeAtMostAllButOneTry) {
    Make(3, 300000); // a derivation long enough for the logins to overlap
    std::vector<int32_t> results;
    const int most = RunAtOnce(std::vector<std::string>(8, kTestPin), &results, 3);
    for (int32_t r : results) {
        EXPECT_EQ(r, kOk);
    }
    EXPECT_LE(most, 2) << "more checks in flight than the tries left minus one";
    EXPECT_EQ(TriesLeft(), 3u);
}

TEST_F(PinConcurrencyTest, WrongPinsAtOnceEachCostATryAndLockAtTheLast) {
    Make(4, 300000);
    std::vector<int32_t> results;
    const int most = RunAtOnce(std::vector<std::string>(8, "000000"), &results, 4);
    EXPECT_LE(most, 3);
    int wrong = 0;
    int locked = 0;
    for (int32_t r : results) {
        wrong += r > kWrongPinBase && r < kWrongPinBase + 100;
        locked += r == kPinLocked;
    }
    EXPECT_EQ(wrong, 3) << "every try but the last answers with the tries left";
    EXPECT_EQ(locked, 5);
    EXPECT_EQ(TriesLeft(), 0u);
    EXPECT_EQ(Login(kTestPin), kPinLocked);
}

TEST_F(PinConcurrencyTest, RightAndWrongAtOnceCountEveryWrongOne) {
    Make(20, 100000);
    std::vector<std::string> pins;
    for (int i = 0; i < 12; ++i) {
        pins.push_back(i % 3 == 0 ? kTestPin : "000000");
    }
    std::vector<int32_t> results;
    RunAtOnce(pins, &results, 20);
    // The right PINs gave back every try but those still in flight; the wrong ones that
    // finished after the last right one are counted.
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(results[i] == kOk, pins[i] == kTestPin) << i;
    }
    EXPECT_LE(TriesLeft(), 20u);
    const uint32_t left = TriesLeft();
    EXPECT_GE(left, 20u - 8u);
    EXPECT_EQ(Login("000000"), WrongPinCode(left - 1));
}

#ifndef _WIN32
// A login killed during its key derivation: the try it took stays taken (a right PIN gives it
// back at the next login); at the last try the token stays locked.
TEST_F(PinConcurrencyTest, KilledLoginCostsItsTry) {
    Make(2, 3000000); // about a second of derivation: the kill falls inside it
    for (const uint32_t before : {2u, 1u}) {
        ASSERT_EQ(TriesLeft(), before);
        const pid_t child = fork();
        if (child == 0) {
            Login(kTestPin);
            _exit(0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (TriesLeft() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the login ended before the kill";
        EXPECT_EQ(TriesLeft(), before - 1);
    }
    EXPECT_EQ(Login(kTestPin), kPinLocked) << "a kill at the last try leaves the token locked";
}
#endif

} // namespace
} // namespace varnotte::softdevice
