#include "token_calls.h"

#include "device_library.h"
#include "devicecore/result_codes.h"
#include "softdevice/provision.h"
#include "temp_token.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

namespace fs = std::filesystem;

const char kProvider[] = "MIRVO CSP V1.0";
const char kOtherPin[] = "24681357";
constexpr int32_t kCapacity = 8192;
const unsigned char kData[] = "0041100000000012345678";

// Opens the device, runs the rest on the handle, closes it.
template <typename Body> int32_t OnDevice(Body body) {
    CRYP_HANDLE h = 0;
    int32_t r = Device().OpenDevice(&h, "", kProvider, 1, 0);
    if (r != 0) {
        return r;
    }
    r = body(h);
    Device().CloseDevice(h);
    return r;
}

int32_t ReadCert(CRYP_HANDLE h, std::vector<unsigned char>* cert) {
    cert->resize(kCapacity);
    int32_t len = kCapacity;
    int32_t r = Device().ReadCert(h, 2, cert->data(), &len);
    cert->resize(r == 0 && len > 0 ? static_cast<size_t>(len) : 0);
    return r;
}

int32_t OpenDevice(const std::string&) {
    return OnDevice([](CRYP_HANDLE) { return 0; });
}

int32_t Login(const std::string&) {
    return OnDevice([](CRYP_HANDLE h) {
        int32_t r = Device().Login(h, kTestPin);
        Device().Logout(h);
        return r;
    });
}

int32_t Sign(const std::string&) {
    return OnDevice([](CRYP_HANDLE h) {
        int32_t r = Device().Login(h, kTestPin);
        std::vector<unsigned char> sig(kCapacity);
        int32_t len = kCapacity;
        if (r == 0) {
            r = Device().SignData(h, kData, sizeof kData - 1, 6, 0, 0, sig.data(), &len);
        }
        Device().Logout(h);
        return r;
    });
}

// As the module verifies: the certificate from the opened device, the signature checked
// against it. The signature is made up: its mismatch is the call working.
int32_t Verify(const std::string&) {
    return OnDevice([](CRYP_HANDLE h) {
        std::vector<unsigned char> cert;
        int32_t r = ReadCert(h, &cert);
        const unsigned char sig[] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
        if (r == 0) {
            r = Device().VerifySignedData(h, sig, sizeof sig, 0, kData, sizeof kData - 1,
                                          cert.data(), static_cast<int32_t>(cert.size()));
        }
        return r == kSignatureMismatch ? 0 : r;
    });
}

int32_t CertInfo(const std::string&) {
    return OnDevice([](CRYP_HANDLE h) {
        std::vector<unsigned char> cert;
        int32_t r = ReadCert(h, &cert);
        char text[kCapacity];
        int32_t len = kCapacity;
        return r != 0 ? r
                      : Device().CertInfo(static_cast<int32_t>(cert.size()), cert.data(), 83,
                                          nullptr, &len, text);
    });
}

int32_t PinChange(const std::string&) {
    return OnDevice([](CRYP_HANDLE h) {
        int32_t r = Device().Login(h, kTestPin);
        if (r == 0) {
            r = Device().ChangePin(h, kTestPin, kOtherPin);
        }
        Device().Logout(h);
        return r;
    });
}

int32_t Status(const std::string& folder) {
    CTokenStatus status;
    return ReadTokenStatus(folder, &status);
}

int32_t Provision(const std::string& folder, bool replace) {
    CProvisionOptions options = CTempToken::DefaultOptions();
    options.replaceExisting = replace;
    return ProvisionToken(folder, kTestPin, options);
}

int32_t Init(const std::string& folder) { return Provision(folder, false); }

int32_t InitForce(const std::string& folder) { return Provision(folder, true); }

std::string KindOf(const fs::file_status& st) {
    switch (st.type()) {
    case fs::file_type::fifo:
        return "fifo";
    case fs::file_type::socket:
        return "socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "device";
    default:
        return "other";
    }
}

void SnapshotInto(const fs::path& path, const std::string& name, CTreeSnapshot* out) {
#ifdef _WIN32
    // The runtime's filesystem library does not see links and junctions on Windows.
    DWORD attributes = GetFileAttributesA(path.string().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        (*out)[name] = "reparse point";
        return;
    }
#endif
    std::error_code e;
    fs::file_status st = fs::symlink_status(path, e);
    if (e || st.type() == fs::file_type::not_found) {
        return;
    }
    if (fs::is_symlink(st)) {
        (*out)[name] = "link to " + fs::read_symlink(path, e).string();
    } else if (fs::is_directory(st)) {
        (*out)[name] = "folder";
        for (const auto& entry : fs::directory_iterator(path, e)) {
            SnapshotInto(entry.path(), name + "/" + entry.path().filename().string(), out);
        }
    } else if (fs::is_regular_file(st)) {
        std::ifstream in(path, std::ios::binary);
        (*out)[name] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    } else {
        (*out)[name] = KindOf(st);
    }
}

} // namespace

const std::vector<CTokenCall>& EveryTokenCall() {
    static const std::vector<CTokenCall> calls = {
        {"OpenDevice", OpenDevice, false},
        {"Login", Login, true},
        {"Sign", Sign, true},
        {"Verify", Verify, false},
        {"CertInfo", CertInfo, false},
        {"Status", Status, true},
        {"Init", Init, false},
        {"InitForce", InitForce, false},
        {"PinChange", PinChange, true},
    };
    return calls;
}

CTreeSnapshot SnapshotTree(const std::string& path) {
    CTreeSnapshot out;
    SnapshotInto(fs::path(path), ".", &out);
    return out;
}

} // namespace varnotte::softdevice::testing
