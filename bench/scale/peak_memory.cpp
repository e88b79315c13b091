// Peak memory of one InspectInvoice and one SignEX (software device) on invoices of 200 MB,
// each measured in a process of its own: the peak resident size during the call against the
// resident size with the invoice built, so that the table shows what the call itself needs.
//
//   bench_peak_memory [MEGABYTES]      (default 200; prints a markdown table)
#include "invoice/invoice_inspect.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "sized_invoice.h"
#include "softdevice/provision.h"
#include "varnotte.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kPin[] = "12345678";

// VmRSS or VmHWM of this process in KiB.
long StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(field), field) == 0) {
            return std::atol(line.c_str() + std::strlen(field) + 1);
        }
    }
    return -1;
}

// The typical invoice with one field grown to the size.
std::string LongField(std::size_t bytes) {
    std::string xml = varnotte::testing::Invoice004();
    const std::size_t at = xml.find("</bz>");
    xml.insert(at, std::string(bytes - xml.size(), 'b'));
    return xml;
}

// The typical invoice with the size filled by empty elements the handler never reads.
std::string SmallElements(std::size_t bytes) {
    std::string xml = varnotte::testing::Invoice004();
    const std::size_t at = xml.find("</input>");
    std::string filler;
    filler.reserve(bytes);
    while (filler.size() + xml.size() + 4 <= bytes) {
        filler += "<x/>";
    }
    xml.insert(at, filler);
    return xml;
}

struct Variant {
    const char* name;
    std::string (*make)(std::size_t);
};

const Variant kVariants[] = {
    {"100000 goods lines", &varnotte::bench::SizedInvoice004},
    {"one long field", &LongField},
    {"empty elements", &SmallElements},
};

struct Outcome {
    int result;
    double seconds;
    long baseKib;
    long peakKib;
};

Outcome Measure(const std::string& xml, bool isSign, const std::string& logFile) {
    Outcome o{};
    // Forget the peak of building the invoice: the kernel restarts VmHWM from VmRSS.
    std::ofstream("/proc/self/clear_refs") << "5";
    o.baseKib = StatusKib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    if (isSign) {
        static char signature[VARNOTTE_SIGNATURE_CAPACITY];
        static char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY];
        o.result = SignEX(kPin, xml.c_str(), signature, errorMsg);
    } else {
        o.result = varnotte::InspectInvoice(xml.c_str()).result;
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peakKib = StatusKib("VmHWM:");
    std::remove(logFile.c_str()); // the record holds the whole invoice
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::size_t bytes = megabytes << 20;
    varnotte::testing::CScratchFolder token;
    setenv("VARNOTTE_SOFTDEVICE_DIR", token.Path().c_str(), 1);
    varnotte::softdevice::CProvisionOptions options;
    options.kdfIterations = 1000;
    if (varnotte::softdevice::ProvisionToken(token.Path(), kPin, options) != 0) {
        std::fprintf(stderr, "cannot provision a token\n");
        return 1;
    }
    const std::string logFolder =
        varnotte::platform::FolderOfPath(varnotte::platform::ExecutablePath()) + "SignLog/" +
        varnotte::platform::LocalDateYmd() + "/";

    std::printf("| invoice | size (MiB) | call | result | seconds | peak RSS (MiB) | above the "
                "invoice (MiB) | per input byte |\n|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const Variant& variant : kVariants) {
        for (const bool isSign : {false, true}) {
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0) {
                return 1;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                close(pipeEnds[0]);
                const std::string xml = variant.make(bytes);
                const varnotte::InvoiceFacts facts = varnotte::InspectInvoice(
                    varnotte::testing::Invoice004().c_str()); // key fields: same as the frame's
                const std::string logFile =
                    logFolder + "004_" + facts.keyField2 + "_" + facts.keyField3 + "_sign.log";
                Outcome o = Measure(xml, isSign, logFile);
                const ssize_t written = write(pipeEnds[1], &o, sizeof o);
                _exit(written == sizeof o ? 0 : 1);
            }
            close(pipeEnds[1]);
            Outcome o{};
            const bool isRead = read(pipeEnds[0], &o, sizeof o) == sizeof o;
            close(pipeEnds[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (!isRead) {
                std::printf("| %s | %zu | %s | crashed or out of memory | | | | |\n", variant.name,
                            megabytes, isSign ? "SignEX" : "InspectInvoice");
                continue;
            }
            const double above = static_cast<double>(o.peakKib - o.baseKib) / 1024.0;
            std::printf("| %s | %zu | %s | %d | %.2f | %.0f | %.0f | %.2f |\n", variant.name,
                        megabytes, isSign ? "SignEX" : "InspectInvoice", o.result, o.seconds,
                        static_cast<double>(o.peakKib) / 1024.0, above,
                        above / static_cast<double>(megabytes));
            std::fflush(stdout);
        }
    }
    return 0;
}
