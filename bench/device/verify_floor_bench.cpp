// VerifySignEX and VerifySignDataEX against their floor, on the portable harness so that both
// targets have the figures (Linux, and the 32-bit DLLs under Wine), in one run:
//   floor of VerifySignEX     = OpenSSL's certificate parse + signature verification, a plain
//                               locked append of as many bytes as the call's log record, and
//                               the reads of the token files the call's checks make
//   floor of VerifySignDataEX = the same without the append when the call writes no record
// Each call's row comes after its floor; the ratio column is floor / row, so 0.87 is 1.15x.
// Only the module's exports, the provisioning interface and OpenSSL are used, so the same file
// builds against an earlier version of the device for the comparison with it.
#include "../support/alternating_timer.h"
#include "device/cryp_api.h"
#include "devicecore/certificate.h"
#include "devicecore/shared_calls.h"
#include "invoice/invoice_inspect.h"
#include "invoice_004.h"
#include "softdevice/provision.h"
#include "softdevice/token.h"
#include "varnotte.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

using varnotte_bench::Keep;
namespace fs = std::filesystem;

const char kPin[] = "12345678";

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uintmax_t TreeSize(const fs::path& folder) {
    uintmax_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            total += it->file_size(error);
        }
    }
    return total;
}

// Opens for appending, takes the whole-file lock, writes, lets go, closes: what one record of
// the operation log costs at least.
void LockedAppend(const std::string& path, const std::string& bytes) {
#ifdef _WIN32
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    OVERLAPPED o = {};
    LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &o);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &o);
    CloseHandle(h);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    flock(fd, LOCK_EX);
    Keep(static_cast<size_t>(write(fd, bytes.data(), bytes.size())));
    flock(fd, LOCK_UN);
    close(fd);
#endif
}

struct CFloor {
    OSSL_LIB_CTX* libctx = nullptr;
    std::vector<uint8_t> cert;
    std::vector<uint8_t> signature; // DER
    std::string signText;
    std::vector<std::string> tokenFiles;
    std::string appendPath;
    std::string record; // empty: no append

    // d2i_X509 in a library context of its own, then one EVP verification.
    bool ParseAndVerify() const {
        X509* x = X509_new_ex(libctx, nullptr);
        const unsigned char* p = cert.data();
        bool ok = false;
        if (x != nullptr && d2i_X509(&x, &p, static_cast<long>(cert.size())) != nullptr) {
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            ok = md != nullptr &&
                 EVP_DigestVerifyInit_ex(md, nullptr, "SHA256", libctx, nullptr,
                                         X509_get0_pubkey(x), nullptr) == 1 &&
                 EVP_DigestVerify(md, signature.data(), signature.size(),
                                  reinterpret_cast<const unsigned char*>(signText.data()),
                                  signText.size()) == 1;
            EVP_MD_CTX_free(md);
        }
        X509_free(x);
        return ok;
    }

    void Run() const {
        for (const std::string& file : tokenFiles) {
            Keep(ReadAll(file).size());
        }
        Keep(ParseAndVerify() ? 1 : 0);
        if (!record.empty()) {
            LockedAppend(appendPath, record);
        }
    }
};

// The operation log of a program outside the system's folders: SignLog beside it.
fs::path LogFolder() {
#ifdef _WIN32
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    return fs::path(exe).parent_path() / "SignLog";
#else
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path() / "SignLog";
#endif
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    double sampleSeconds = 0.1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sample-seconds") == 0) {
            sampleSeconds = std::atof(argv[i + 1]);
        }
    }
    const fs::path work =
        fs::temp_directory_path() /
        ("vn-bench-floor-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path token = work / "token";
    fs::create_directories(work);
#ifdef _WIN32
    _putenv_s("VARNOTTE_SOFTDEVICE_DIR", token.string().c_str());
#else
    setenv("VARNOTTE_SOFTDEVICE_DIR", token.string().c_str(), 1);
#endif
    CFloor floor;
    varnotte::softdevice::CProvisionOptions options;
    if (varnotte::softdevice::ProvisionToken(token.string(), kPin, options, &floor.cert) != 0) {
        std::fprintf(stderr, "provisioning failed\n");
        return 1;
    }
    varnotte::testing::Invoice004Options invoice;
    const std::string unsigned004 = varnotte::testing::Invoice004(invoice);
    floor.signText = varnotte::InspectInvoice(unsigned004.c_str()).signText;
    char signature[8192] = {};
    char err[257] = {};
    if (SignEX(kPin, unsigned004.c_str(), signature, err) != 0) {
        std::fprintf(stderr, "SignEX failed\n");
        return 1;
    }
    invoice.qmz = signature;
    const std::string signed004 = varnotte::testing::Invoice004(invoice);
    std::vector<uint8_t> der(8192);
    int32_t derSize = static_cast<int32_t>(der.size());
    Crypt_Base64StringToBinary(signature, static_cast<int32_t>(std::strlen(signature)), der.data(),
                               &derSize);
    der.resize(static_cast<size_t>(derSize > 0 ? derSize : 0));
    floor.signature = der;
    char dataSignature[8192] = {};
    if (SignDataEX(kPin, floor.signText.c_str(), dataSignature, err) != 0) {
        std::fprintf(stderr, "SignDataEX failed\n");
        return 1;
    }
    // The files a verification's checks read: the token's info, certificate and key.
    for (const char* name : {"token.info", "cert.bin", "key.bin"}) {
        floor.tokenFiles.push_back((token / name).string());
    }
    floor.libctx = OSSL_LIB_CTX_new();
    if (floor.libctx == nullptr || OSSL_PROVIDER_load(floor.libctx, "default") == nullptr ||
        !floor.ParseAndVerify()) {
        std::fprintf(stderr, "the floor's verification failed\n");
        return 1;
    }
    // How many bytes one call adds to the log: the floor appends as many.
    const fs::path logs = LogFolder();
    uintmax_t before = TreeSize(logs);
    if (VerifySignEX(signed004.c_str(), err) != 0) {
        std::fprintf(stderr, "VerifySignEX failed\n");
        return 1;
    }
    const size_t signExRecord = static_cast<size_t>(TreeSize(logs) - before);
    before = TreeSize(logs);
    if (VerifySignDataEX(dataSignature, floor.signText.c_str(), err) != 0) {
        std::fprintf(stderr, "VerifySignDataEX failed\n");
        return 1;
    }
    const size_t dataRecord = static_cast<size_t>(TreeSize(logs) - before);
    floor.appendPath = (work / "append.bin").string();
    CFloor dataFloor = floor;
    floor.record.assign(signExRecord, 'x');
    dataFloor.record.assign(dataRecord, 'x');

    varnotte_bench::CAlternatingTimer timer(rounds, sampleSeconds);
    timer.Add("VerifySignEX", "floor", [&] { floor.Run(); });
    timer.Add("VerifySignEX", "VerifySignEX",
              [&] { Keep(static_cast<size_t>(VerifySignEX(signed004.c_str(), err))); });
    timer.Add("VerifySignDataEX", "floor", [&] { dataFloor.Run(); });
    timer.Add("VerifySignDataEX", "VerifySignDataEX", [&] {
        Keep(static_cast<size_t>(VerifySignDataEX(dataSignature, floor.signText.c_str(), err)));
    });
    // The other calls the change could touch, for the comparison with an earlier version.
    char out[8192] = {};
    timer.Add("calls", "SignEX",
              [&] { Keep(static_cast<size_t>(SignEX(kPin, unsigned004.c_str(), out, err))); });
    timer.Add("calls", "SignDataEX", [&] {
        Keep(static_cast<size_t>(SignDataEX(kPin, floor.signText.c_str(), out, err)));
    });
    std::string subject;
    timer.Add("calls", "CertificateItem subject", [&] {
        Keep(static_cast<size_t>(varnotte::softdevice::CertificateItem(
            floor.cert.data(), floor.cert.size(), varnotte::softdevice::kItemSubject, &subject)));
    });
    // Two certificates in turn (the second differs in its signature's last byte): each item is
    // then the first asked of its certificate.
    std::vector<uint8_t> otherCert = floor.cert;
    otherCert.back() ^= 1;
    bool isOther = false;
    timer.Add("calls", "CertificateItem subject, two certificates in turn", [&] {
        const std::vector<uint8_t>& c = isOther ? otherCert : floor.cert;
        isOther = !isOther;
        Keep(static_cast<size_t>(varnotte::softdevice::CertificateItem(
            c.data(), c.size(), varnotte::softdevice::kItemSubject, &subject)));
    });
    timer.Add("parts", "parse+verify", [&] { Keep(floor.ParseAndVerify() ? 1 : 0); });
    timer.Add("parts", "token file reads", [&] {
        for (const std::string& file : floor.tokenFiles) {
            Keep(ReadAll(file).size());
        }
    });
    timer.Add("parts", "locked append", [&] { LockedAppend(floor.appendPath, floor.record); });
    // What the device spends inside the calls: its verification with the certificate (a key
    // it may keep between calls), and its open of the token with every check.
    timer.Add("parts", "device verification", [&] {
        Keep(static_cast<size_t>(varnotte::softdevice::VerifyWithCertificateCall(
            der.data(), static_cast<int32_t>(der.size()),
            reinterpret_cast<const unsigned char*>(floor.signText.data()),
            static_cast<int32_t>(floor.signText.size()), floor.cert.data(),
            static_cast<int32_t>(floor.cert.size()))));
    });
    timer.Add("parts", "device token open", [&] {
        varnotte::softdevice::CTokenImage image;
        Keep(static_cast<size_t>(
            varnotte::softdevice::OpenToken(token.string(), options.providerName, &image)));
    });

    std::FILE* rows = std::tmpfile();
    if (rows == nullptr) {
        return 1;
    }
    timer.Run(rows);
    std::rewind(rows);
    std::printf("| group | row | median | floor / row |\n|---|---|---:|---:|\n");
    std::map<std::string, double> first;
    char line[512];
    while (std::fgets(line, sizeof line, rows) != nullptr) {
        const char* group = std::strtok(line, "\t");
        const char* name = std::strtok(nullptr, "\t");
        const char* median = std::strtok(nullptr, "\t");
        if (group == nullptr || name == nullptr || median == nullptr) {
            continue;
        }
        const double ns = std::atof(median);
        if (first.count(group) == 0) {
            first[group] = ns;
        }
        std::printf("| %s | %s | %.1f us | %.2f |\n", group, name, ns / 1e3, first[group] / ns);
    }
    std::fclose(rows);
    std::printf(
        "\nrecord bytes: VerifySignEX %zu, VerifySignDataEX %zu; medians of %d rounds; %s\n",
        signExRecord, dataRecord, rounds, OpenSSL_version(OPENSSL_VERSION));
    std::error_code error;
    fs::remove_all(work, error);
    fs::remove_all(logs, error); // this run's records alone: the folder is the program's
    return 0;
}
