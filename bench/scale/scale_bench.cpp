// How cost grows with the invoice, from a typical 4 KB invoice to 50 MB: the invoice side of
// SignEX alone (type reader, dispatch, handler, sign text), the log record alone, and SignEX
// whole on the software device (a token with a cheap KDF, so that the size shows).
#include "invoice/invoice_inspect.h"
#include "log/sign_log.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "sized_invoice.h"
#include "softdevice/provision.h"
#include "varnotte.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using varnotte::testing::CScratchFolder;

const char kPin[] = "12345678";

const std::string& Invoice(std::size_t bytes) {
    static std::map<std::size_t, std::string> invoices;
    std::string& xml = invoices[bytes];
    if (xml.empty()) {
        xml = varnotte::bench::SizedInvoice004(bytes);
    }
    return xml;
}

void SetUpSizes(benchmark::internal::Benchmark* b) {
    for (long bytes : {4L << 10, 64L << 10, 1L << 20, 16L << 20, 50L << 20}) {
        b->Arg(bytes);
    }
    b->Unit(benchmark::kMillisecond);
}

void BM_InspectInvoice(benchmark::State& state) {
    const std::string& xml = Invoice(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const varnotte::InvoiceFacts facts = varnotte::InspectInvoice(xml.c_str());
        if (facts.result != 0) {
            state.SkipWithError("the invoice is not read");
            break;
        }
        benchmark::DoNotOptimize(facts.signText.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_InspectInvoice)->Apply(SetUpSizes);

// A damaged document: 65535 open elements, then end tags that close none of them. Each such
// end tag once meant a walk over every open element.
void BM_UnmatchedEndTagsUnderDeepNesting(benchmark::State& state) {
    std::string xml;
    for (int i = 0; i < 65535; ++i) {
        xml += "<a>";
    }
    while (xml.size() < static_cast<std::size_t>(state.range(0))) {
        xml += "</b>";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(varnotte::InspectInvoice(xml.c_str()).result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_UnmatchedEndTagsUnderDeepNesting)
    ->Arg(1L << 20)
    ->Arg(16L << 20)
    ->Unit(benchmark::kMillisecond);

void BM_WriteSignLog(benchmark::State& state) {
    const std::string& xml = Invoice(static_cast<std::size_t>(state.range(0)));
    const varnotte::InvoiceFacts facts = varnotte::InspectInvoice(xml.c_str());
    CScratchFolder scratch;
    const std::string file = scratch.Path() + "SignLog/20260131/004_" + facts.keyField2 + "_" +
                             facts.keyField3 + "_sign.log";
    for (auto _ : state) {
        varnotte::WriteSignLogAt(scratch.Path(), "20260131", 1, 0, facts.keyField1, facts.keyField2,
                                 facts.keyField3, xml, facts.signText,
                                 "MEUCIQDsignaturesignaturesignaturesignaturesignaturesignature=");
        state.PauseTiming();
        std::remove(file.c_str()); // the file would grow by the record at every round
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_WriteSignLog)->Apply(SetUpSizes);

void BM_SignEX_SoftDevice(benchmark::State& state) {
    const std::string& xml = Invoice(static_cast<std::size_t>(state.range(0)));
    const varnotte::InvoiceFacts facts = varnotte::InspectInvoice(xml.c_str());
    CScratchFolder token;
#ifdef _WIN32
    _putenv_s("VARNOTTE_SOFTDEVICE_DIR", token.Path().c_str());
#else
    setenv("VARNOTTE_SOFTDEVICE_DIR", token.Path().c_str(), 1);
#endif
    varnotte::softdevice::CProvisionOptions options;
    options.kdfIterations = 1000;
    if (varnotte::softdevice::ProvisionToken(token.Path(), kPin, options) != 0) {
        state.SkipWithError("no token");
        return;
    }
    const std::string log = varnotte::platform::FolderOfPath(varnotte::platform::ExecutablePath()) +
                            "SignLog/" + varnotte::platform::LocalDateYmd() + "/004_" +
                            facts.keyField2 + "_" + facts.keyField3 + "_sign.log";
    char signature[VARNOTTE_SIGNATURE_CAPACITY];
    char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY];
    // One call first, untimed: the first in the process also sets the device library up, which
    // is no cost of the size (and with Wine's coarse CPU clock could make the whole measurement).
    SignEX(kPin, xml.c_str(), signature, errorMsg);
    std::remove(log.c_str());
    for (auto _ : state) {
        if (SignEX(kPin, xml.c_str(), signature, errorMsg) != 0) {
            state.SkipWithError("SignEX failed");
            break;
        }
        state.PauseTiming();
        std::remove(log.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_SignEX_SoftDevice)->Apply(SetUpSizes);

} // namespace

BENCHMARK_MAIN();
