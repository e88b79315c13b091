// Nothing of a call outlives it: after reading an invoice and writing its record, the heap
// holds exactly what it held before (no spare document with the invoice's bytes, no cached
// folder). A program of its own, since it counts every operator new of the process.
#include "invoice/invoice_inspect.h"
#include "invoice_004.h"
#include "log/sign_log.h"
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>

namespace {

std::atomic<long long> liveBlocks{0};

} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++liveBlocks;
    return p;
}

// The replacement pair is malloc and free: the compiler cannot see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        --liveBlocks;
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace varnotte {
namespace {

TEST(CallState, ReadingAnInvoiceAndLoggingItKeepNothing) {
    const std::string xml = testing::Invoice004();
    const std::string key3 =
        "T" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const char sep = platform::PathSeparator();
    const std::string base = platform::FolderOfPath(platform::ExecutablePath());
    const std::string file = base + "SignLog" + sep + platform::LocalDateYmd() + sep +
                             "VNTEST_STATE_" + key3 + "_sign.log";

    const long long before = liveBlocks;
    for (int call = 0; call < 2; ++call) {
        const InvoiceFacts facts = InspectInvoice(xml.c_str());
        ASSERT_EQ(facts.result, 0);
        WriteSignLog(1, 0, "VNTEST", "STATE", key3, xml, facts.signText, "s");
    }
    const long long after = liveBlocks;
    std::remove(file.c_str());
    EXPECT_EQ(after, before) << "heap blocks kept past the calls";
}

} // namespace
} // namespace varnotte
