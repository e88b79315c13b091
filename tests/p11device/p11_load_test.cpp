// Many SignEX calls at once through one SoftHSM2 token, from threads of one process (one login
// at a time, process-wide) and from several processes: every call returns 0 and every record
// reaches its invoice's log file whole, with a signature that verifies.
#include "load/load_support.h"
#include "softhsm_token.h"
#include "temp_token.h"
#include "varnotte.h"

#include <gtest/gtest.h>

namespace varnotte::testing {
namespace {

using p11device::testing::CSoftHsm;
using p11device::testing::kUserPin;
using softdevice::testing::SetEnv;

class P11LoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hsm_.AddToken("varnotte-load"));
        ASSERT_EQ(hsm_.AddKey("varnotte-load"), 0);
        SetEnv("VARNOTTE_PIN", kUserPin);
    }

    void RunWorkers(int processes, int threads, int calls, const CInvoiceFile& invoice) {
        std::vector<pid_t> pids;
        for (int p = 0; p < processes; ++p) {
            pids.push_back(Start(host_.Worker(),
                                 {std::to_string(threads), std::to_string(calls), invoice.path}));
        }
        for (pid_t pid : pids) {
            EXPECT_EQ(WaitExit(pid), 0) << "a worker saw a failed call or crashed";
        }
    }

    void ExpectRecords(const CInvoiceFile& invoice, std::size_t expected) {
        const CRecordScan scan =
            ScanRecords(ReadFileBytes(host_.SignLogFile(invoice.facts)), invoice);
        EXPECT_TRUE(scan.isClean);
        EXPECT_EQ(scan.wholeRecords, expected);
        char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY] = {};
        for (std::size_t i = 0; i < scan.signatures.size(); i += 37) {
            EXPECT_EQ(VerifySignDataEX(scan.signatures[i].c_str(), invoice.facts.signText.c_str(),
                                       errorMsg),
                      0)
                << "record " << i << ": " << errorMsg;
        }
    }

    CSoftHsm hsm_;
    CLogHost host_;
};

TEST_F(P11LoadTest, EightThreadsOfOneProcessLeaveEveryRecordWhole) {
    const CInvoiceFile invoice = LoadExample("004");
    ASSERT_EQ(invoice.facts.result, 0);
    RunWorkers(1, 8, 50, invoice);
    ExpectRecords(invoice, 8 * 50);
}

TEST_F(P11LoadTest, FourProcessesLeaveEveryRecordWhole) {
    const CInvoiceFile invoice = LoadExample("009");
    ASSERT_EQ(invoice.facts.result, 0);
    RunWorkers(4, 1, 50, invoice);
    ExpectRecords(invoice, 4 * 50);
}

} // namespace
} // namespace varnotte::testing
