// A host program for the load and fault tests: signs invoices with SignEX from several threads
// at once and says whether every call returned 0. Its log lands beside wherever the program
// file stands, so a test copies it into a folder of its own and runs it from there.
//
//   load_worker [--file-size-limit BYTES] THREADS CALLS_PER_THREAD XML_FILE...
//
// Thread t's call c signs file (t + c) mod n. The PIN is VARNOTTE_PIN.
#include "varnotte.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A full disk without a small file system: writes past the limit fail with EFBIG. The signal
// the kernel sends first is the host's to handle; this host ignores it, as a server would.
bool LimitFileSize(const char* bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoull(bytes, nullptr, 10);
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

} // namespace

int main(int argc, char** argv) {
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--file-size-limit") == 0) {
        if (!LimitFileSize(argv[arg + 1])) {
            std::perror("setrlimit");
            return 2;
        }
        arg += 2;
    }
    if (argc - arg < 3) {
        std::fprintf(stderr, "usage: %s [--file-size-limit BYTES] THREADS CALLS XML...\n", argv[0]);
        return 2;
    }
    const int threadCount = std::atoi(argv[arg]);
    const int callsPerThread = std::atoi(argv[arg + 1]);
    std::vector<std::string> invoices;
    for (int i = arg + 2; i < argc; ++i) {
        invoices.push_back(ReadFile(argv[i]));
    }
    const char* pin = std::getenv("VARNOTTE_PIN");
    pin = pin != nullptr ? pin : "";

    std::atomic<bool> isStarted{false};
    std::atomic<int> failures{0};
    std::atomic<int> firstFailure{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            while (!isStarted.load()) {
                std::this_thread::yield();
            }
            std::vector<char> signature(VARNOTTE_SIGNATURE_CAPACITY);
            std::vector<char> errorMsg(VARNOTTE_ERROR_MSG_CAPACITY);
            for (int c = 0; c < callsPerThread; ++c) {
                const std::string& xml =
                    invoices[static_cast<std::size_t>(t + c) % invoices.size()];
                const int r = SignEX(pin, xml.c_str(), signature.data(), errorMsg.data());
                if (r != 0) {
                    int none = 0;
                    firstFailure.compare_exchange_strong(none, r);
                    ++failures;
                }
            }
        });
    }
    isStarted = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failures.load() != 0) {
        std::fprintf(stderr, "%d of %d calls failed, the first with %d\n", failures.load(),
                     threadCount * callsPerThread, firstFailure.load());
        return 1;
    }
    return 0;
}
