// An openssl.cnf that would break OpenSSL (all fetches limited to a FIPS provider that is not
// there, the null provider alone, or an include of a missing file) planted where OpenSSL looks for
// one changes nothing the device does, even after the host process has loaded it into OpenSSL's
// default context. Each row runs in its own process (VARNOTTE_PLANTED_CONFIG names it), since
// OpenSSL reads its configuration once per process.
#include "cert_fixtures.h"
#include "device_library.h"
#include "devicecore/certificate.h"
#include "devicecore/result_codes.h"
#include "devicecore/shared_calls.h"
#include "temp_token.h"
#include "token_calls.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

const char kFipsOnly[] =
    "openssl_conf = s\n[s]\nalg_section = a\n[a]\ndefault_properties = fips=yes\n";
// The null provider alone: the host's default context can then do nothing at all.
const char kNullProvider[] =
    "openssl_conf = s\n[s]\nproviders = p\n[p]\nnull = n\n[n]\nactivate = 1\n";
const char kMissingInclude[] = ".include /nonexistent/varnotte/missing.cnf\n"
                               "openssl_conf = s\n[s]\nproviders = p\n[p]\nfips = f\n"
                               "[f]\nactivate = 1\n";

// False when the folder cannot be made (the built-in one names a place no one can make).
bool Plant(const std::string& path, const char* text) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

int32_t VerifyFixture(const char* name) {
    const std::vector<uint8_t>& cert = CertFixture(std::string(name) + ".der");
    const std::vector<uint8_t>& sig = CertFixture(std::string(name) + ".sig");
    return VerifyWithCertificateCall(sig.data(), static_cast<int32_t>(sig.size()),
                                     reinterpret_cast<const unsigned char*>(kSignedRecord),
                                     static_cast<int32_t>(std::strlen(kSignedRecord)), cert.data(),
                                     static_cast<int32_t>(cert.size()));
}

TEST(PlantedConfigTest, VerificationAndSigningAsWithout) {
    const char* row = std::getenv("VARNOTTE_PLANTED_CONFIG");
    if (row == nullptr) {
        GTEST_SKIP() << "run by ctest with VARNOTTE_PLANTED_CONFIG";
    }
    const std::string folder = MakeTempFolder();
    const std::string kind = row;
    const char* text = kind == "missing-include" ? kMissingInclude
                       : kind == "null-provider" ? kNullProvider
                                                 : kFipsOnly;
    if (kind == "default-place") {
        // Windows only: the folders libcrypto was built to look in, and the one a default
        // build would use, which any user can make there.
#ifndef _WIN32
        GTEST_SKIP() << "Debian's default place is not ours to write";
#else
        UnsetEnv("OPENSSL_CONF");
        ASSERT_TRUE(Plant("C:\\usr\\local\\ssl\\openssl.cnf", text));
        Plant(std::string(OpenSSL_version(OPENSSL_DIR)) + "/openssl.cnf", text);
#endif
    } else {
        ASSERT_TRUE(Plant(folder + "/openssl.cnf", text));
        SetEnv("OPENSSL_CONF", folder + "/openssl.cnf");
    }
    // The host loads the file into the default context, as a host using libcrypto would.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    if (text != kMissingInclude && kind != "default-place") {
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EXPECT_EQ(md, nullptr) << "the planted file did not take effect in the host";
        EVP_MD_free(md);
    }

    for (const char* name : {"p256_token", "sm2_token", "rsa2048", "issued"}) {
        EXPECT_EQ(VerifyFixture(name), kOk) << name;
    }
    std::string subject;
    const std::vector<uint8_t>& ca = CertFixture("ca.der");
    EXPECT_EQ(CertificateItem(ca.data(), ca.size(), kItemSubject, &subject), kOk);
    EXPECT_EQ(subject, "CN=Varnotte Test CA,O=Example CA,C=DE");

    // Through the device library: a new token, a login, a signature and its verification.
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    for (const CTokenCall& call : EveryTokenCall()) {
        const std::string name = call.name;
        if (name == "OpenDevice" || name == "Login" || name == "Sign" || name == "Verify" ||
            name == "CertInfo") {
            EXPECT_EQ(call.run(token.Folder()), 0) << name;
        }
    }
    RemoveFolder(folder);
#ifdef _WIN32
    std::error_code error;
    std::filesystem::remove("C:\\usr\\local\\ssl\\openssl.cnf", error);
#endif
}

} // namespace
} // namespace varnotte::softdevice::testing
