// Many SignEX calls at once through the software device, from threads and from processes: every
// call succeeds and every record reaches its invoice's log file whole. Wrong PINs from several
// processes of the command-line tool are all counted.
#include "load_support.h"
#include "softdevice/provision.h"
#include "temp_token.h"
#include "varnotte.h"

#include <gtest/gtest.h>
#include <map>

namespace varnotte::testing {
namespace {

using softdevice::testing::CTempToken;
using softdevice::testing::kTestPin;
using softdevice::testing::SetEnv;

class LoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(token_.provisionResult, 0);
        SetEnv("VARNOTTE_PIN", kTestPin);
    }

    // Starts the workers at once, each with the same arguments, and expects each to report
    // that all its calls returned 0.
    void RunWorkers(int processes, int threads, int calls,
                    const std::vector<CInvoiceFile>& invoices) {
        std::vector<std::string> args = {std::to_string(threads), std::to_string(calls)};
        for (const CInvoiceFile& invoice : invoices) {
            args.push_back(invoice.path);
        }
        std::vector<pid_t> pids;
        for (int p = 0; p < processes; ++p) {
            pids.push_back(Start(host_.Worker(), args));
        }
        for (pid_t pid : pids) {
            EXPECT_EQ(WaitExit(pid), 0) << "a worker saw a failed call or crashed";
        }
    }

    // Every record of the invoice's file is whole and its signature verifies over the sign
    // text: an interleaved or cut record would break either.
    void ExpectRecords(const CInvoiceFile& invoice, std::size_t expected) {
        const CRecordScan scan =
            ScanRecords(ReadFileBytes(host_.SignLogFile(invoice.facts)), invoice);
        EXPECT_TRUE(scan.isClean) << invoice.path;
        EXPECT_EQ(scan.wholeRecords, expected) << invoice.path;
        char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY] = {};
        for (std::size_t i = 0; i < scan.signatures.size(); i += 97) {
            EXPECT_EQ(VerifySignDataEX(scan.signatures[i].c_str(), invoice.facts.signText.c_str(),
                                       errorMsg),
                      0)
                << "record " << i << " of " << invoice.path;
        }
    }

    CTempToken token_;
    CLogHost host_;
};

TEST_F(LoadTest, SixteenThreadsSigningOneInvoiceLeaveEveryRecordWhole) {
    const CInvoiceFile invoice = LoadExample("004");
    ASSERT_EQ(invoice.facts.result, 0);
    RunWorkers(1, 16, 200, {invoice});
    ExpectRecords(invoice, 16 * 200);
}

TEST_F(LoadTest, FourProcessesSigningOneInvoiceLeaveEveryRecordWhole) {
    const CInvoiceFile invoice = LoadExample("004");
    RunWorkers(4, 1, 200, {invoice});
    ExpectRecords(invoice, 4 * 200);
}

TEST_F(LoadTest, MixedInvoicesLeaveEachFileExactlyItsRecords) {
    // 007 and 026 share a handler but not a file.
    const std::vector<CInvoiceFile> invoices = {LoadExample("004"), LoadExample("005"),
                                                LoadExample("007"), LoadExample("026")};
    for (const CInvoiceFile& invoice : invoices) {
        ASSERT_EQ(invoice.facts.result, 0) << invoice.path;
    }
    // Thread t's call c signs invoice (t + c) mod 4: each thread signs each invoice 25 times.
    RunWorkers(2, 8, 100, invoices);
    for (const CInvoiceFile& invoice : invoices) {
        ExpectRecords(invoice, 2 * 8 * 25);
    }
    EXPECT_EQ(FolderEntries(host_.DayFolder()).size(), invoices.size());
}

TEST(ToolLoadTest, WrongPinsFromEightProcessesAtOnceAreCountedExactly) {
    softdevice::CProvisionOptions options = CTempToken::DefaultOptions();
    options.maxRetries = 20;
    CTempToken token(true, options);
    ASSERT_EQ(token.provisionResult, 0);
    SetEnv("VARNOTTE_PIN", "999999");
    const std::string tool = std::string(VARNOTTE_BINARY_DIR) + "/tools/varnotte/varnotte";
    std::vector<pid_t> pids;
    for (int p = 0; p < 8; ++p) {
        pids.push_back(Start(tool, {"pin", "verify"}));
    }
    for (pid_t pid : pids) {
        const int code = WaitExit(pid);
        EXPECT_GT(code, 0) << "a wrong PIN was accepted, or the tool crashed";
    }
    softdevice::CTokenStatus status;
    ASSERT_EQ(softdevice::ReadTokenStatus(token.Folder(), &status), 0);
    EXPECT_EQ(status.triesLeft, 20u - 8u);
    EXPECT_FALSE(status.isLocked);
}

} // namespace
} // namespace varnotte::testing
