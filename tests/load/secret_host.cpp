// The 32-bit host of the secret scan under Wine (tests/load/secret_test.cpp): signs each
// argument with SignDataEX (the PIN from VARNOTTE_PIN), prints "message<TAB>signature" per line
// and then "ready", and waits for its standard input to close, while the scanning parent reads
// its memory. With --plant MASKED MASK first (64 hex digits each) it also keeps their XOR in
// its heap, so that the scan can show it sees the process.
#include "varnotte.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* pin = std::getenv("VARNOTTE_PIN");
    if (pin == nullptr) {
        std::printf("no VARNOTTE_PIN\n");
        return 2;
    }
    int first = 1;
    volatile unsigned char* planted = nullptr;
    if (argc > 3 && std::strcmp(argv[1], "--plant") == 0) {
        planted = static_cast<unsigned char*>(std::malloc(32));
        for (int i = 0; i < 32; ++i) {
            unsigned masked = 0;
            unsigned mask = 0;
            std::sscanf(argv[2] + 2 * i, "%2x", &masked);
            std::sscanf(argv[3] + 2 * i, "%2x", &mask);
            planted[i] = static_cast<unsigned char>(masked ^ mask);
        }
        first = 4;
    }
    for (int i = first; i < argc; ++i) {
        char signature[8192] = {};
        char message[257] = {};
        int r = SignDataEX(pin, argv[i], signature, message);
        if (r != 0) {
            std::printf("failed %d\n", r);
            return 1;
        }
        std::printf("%s\t%s\n", argv[i], signature);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) {
    }
    return planted != nullptr && planted[0] == 0 ? 3 : 0;
}
