#include "temp_token.h"

#include "softdevice/token_file.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace varnotte::softdevice::testing {

const char kTestPin[] = "123456";

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
    // An empty value removes the variable on Windows.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

std::string MakeTempFolder() {
    static std::atomic<int> counter{0};
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path p =
            base / ("vn-softdevice-" + std::to_string(pid) + "-" + std::to_string(++counter));
        // False means the name is already taken, perhaps by a folder left from an earlier process
        // with the same id, so the next number is tried; other errors throw.
        if (std::filesystem::create_directory(p)) {
            return p.string();
        }
    }
}

void RemoveFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

CProvisionOptions CTempToken::DefaultOptions() {
    CProvisionOptions o;
    o.subjectUtf8 = "CN=Varnotte Test,O=Example";
    o.kdfIterations = kTestIterations;
    o.maxRetries = 5;
    return o;
}

CTempToken::CTempToken(bool provision, CProvisionOptions options) : folder_(MakeTempFolder()) {
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", folder_);
    if (provision) {
        provisionResult = ProvisionToken(folder_, kTestPin, options, &cert_);
    }
}

CTempToken::~CTempToken() {
    // A test that ended early may have left a fault armed, which would then hit the next token's
    // writes.
    SetTokenWriteFault(0, CFaultMode::kFail);
    RemoveFolder(folder_);
    // The lock, a staging folder and replaced tokens live beside the folder.
    std::filesystem::path folder(folder_);
    // The dot keeps other tokens out: the prefix for a folder ending in -1 does not match one
    // ending in -10.
    std::string prefix = folder.filename().string() + ".";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path(), ignored)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

std::string CTempToken::File(const char* name) const { return JoinPath(folder_, name); }

} // namespace varnotte::softdevice::testing

#if defined(__SANITIZE_ADDRESS__)
// libcrypto keeps the random generators of a thread from its first random bytes to its end;
// the main thread's are still held at exit, where the leak checker cannot see them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
#endif
