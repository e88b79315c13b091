// SignEX and VerifySignEX as the module runs them (the invoice entry), over the recording device
// fake, with the operation log caught in memory instead of written beside the program.
// Input: one byte that scripts the device (which call fails, which message it has), then the
// invoice XML text.
//
// Properties: nothing crashes or writes past the caller's buffers (guard bytes behind the
// documented capacities stay); a document the invoice side refuses never reaches the device and
// is never logged; otherwise the device signs exactly the sign text, the result is the device's,
// its message is in errorMsg, always zero-terminated, and one record with the invoice's key
// fields, XML, sign text and signature is logged; a signed copy of the invoice verifies.
#include "api/invoice_entry.h"
#include "common/fuzz_check.h"
#include "fake_device.h"
#include "invoice/invoice_inspect.h"
#include "signed_copy.h"
#include "varnotte.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace varnotte;

namespace {

constexpr char kGuard = '\x77';
constexpr size_t kGuardBytes = 64;
const char kPin[] = "1234";

struct CRecord {
    int kind;
    int result;
    std::string key1, key2, key3, xml, signText, signature;
};
std::vector<CRecord> g_records;

void Catch(int kind, int result, std::string key1, std::string key2, std::string key3,
           std::string xml, std::string signText, std::string signature) {
    g_records.push_back({kind, result, std::move(key1), std::move(key2), std::move(key3),
                         std::move(xml), std::move(signText), std::move(signature)});
}

// A caller's buffer of the documented capacity, with guard bytes behind it.
struct CBuffer {
    explicit CBuffer(size_t capacityBytes)
        : bytes(capacityBytes + kGuardBytes, kGuard), capacity(capacityBytes) {}
    char* data() { return bytes.data(); }
    void CheckBounds() const {
        for (size_t i = capacity; i < bytes.size(); ++i) {
            FUZZ_CHECK(bytes[i] == kGuard);
        }
        FUZZ_CHECK(std::memchr(bytes.data(), '\0', capacity) != nullptr || Untouched());
    }
    bool Untouched() const {
        for (char c : bytes) {
            if (c != kGuard) {
                return false;
            }
        }
        return true;
    }
    std::string Text() const { return std::string(bytes.data()); }
    std::vector<char> bytes;
    size_t capacity;
};

struct CFault {
    const char* function; // null: none
    bool failsSign;       // the sign path stops there (results of Base64 calls are not read)
    bool failsVerify;
};
const CFault kFaults[] = {
    {nullptr, false, false},
    {"Crypt_OpenDevice", true, true},
    {"Crypt_Login", true, false},
    {"Crypt_SignData", true, false},
    {"Crypt_BinaryToBase64String", false, false},
    {"Crypt_ReadCert", false, true},
    {"Crypt_VerifySignedData", false, true},
    {"Crypt_Base64StringToBinary", false, false},
};
constexpr int kFaultCode = 0x0A000100;

std::string ExpectedMessage(int messageMode) {
    switch (messageMode) {
    case 1:
        return ""; // the library has no text
    case 2:
        return std::string(256, 'M'); // a text that fills errorMsg
    case 3:
        return std::string(256, 'L'); // count says more than the buffer holds
    default:
        return "fake error " + std::to_string(kFaultCode);
    }
}

void ScriptMessage(int messageMode) {
    switch (messageMode) {
    case 1:
        fake::SetMessage(kFaultCode, "", 0);
        break;
    case 2:
        fake::SetMessage(kFaultCode, std::string(256, 'M'));
        break;
    case 3:
        fake::SetMessage(kFaultCode, std::string(600, 'L'), 100000);
        break;
    default:
        break;
    }
}

bool Traced(const std::string& line) {
    for (const std::string& traced : fake::Trace()) {
        if (traced == line) {
            return true;
        }
    }
    return false;
}

// The fake's signature ("sig:" and the text) and its Base64 must fit the 8192-byte buffers;
// a longer one is cut there and can no longer verify.
bool FakeSignatureFits(const std::string& signText) {
    return signText.size() + 4 <= 8192 &&
           fake::Base64(fake::DefaultSignature(signText)).size() < VARNOTTE_SIGNATURE_CAPACITY;
}

void CheckRecord(int kind, int result, const InvoiceFacts& facts, const std::string& xml,
                 const std::string& signature) {
    FUZZ_CHECK(g_records.size() == 1);
    const CRecord& r = g_records[0];
    FUZZ_CHECK(r.kind == kind && r.result == result);
    FUZZ_CHECK(r.key1 == facts.keyField1 && r.key2 == facts.keyField2 && r.key3 == facts.keyField3);
    FUZZ_CHECK(r.xml == xml && r.signText == facts.signText && r.signature == signature);
}

// Returns the signature when SignEX succeeded.
std::string CheckSign(const std::string& xml, const InvoiceFacts& facts, const CFault& fault,
                      int messageMode) {
    CBuffer signature(VARNOTTE_SIGNATURE_CAPACITY);
    CBuffer errorMsg(VARNOTTE_ERROR_MSG_CAPACITY);
    const int r = SignInvoice(kPin, xml.c_str(), signature.data(), errorMsg.data(), &Catch);
    signature.CheckBounds();
    errorMsg.CheckBounds();
    if (facts.result != 0) {
        FUZZ_CHECK(r == facts.result);
        FUZZ_CHECK(errorMsg.Text() == facts.message);
        FUZZ_CHECK(signature.Untouched());
        FUZZ_CHECK(fake::Trace().empty() && g_records.empty());
        return "";
    }
    FUZZ_CHECK(Traced("Crypt_SignData(101, " + fake::Quoted(facts.signText) + ", " +
                      std::to_string(facts.signText.size()) + ", 6, 0, 0, zeroed 8192)") ||
               (fault.function != nullptr && fault.failsSign &&
                std::strcmp(fault.function, "Crypt_SignData") != 0));
    if (fault.failsSign) {
        FUZZ_CHECK(r == kFaultCode);
        FUZZ_CHECK(errorMsg.Text() == ExpectedMessage(messageMode));
        FUZZ_CHECK(signature.Untouched());
        CheckRecord(1, r, facts, xml, "");
        return "";
    }
    FUZZ_CHECK(r == 0);
    FUZZ_CHECK(errorMsg.Untouched());
    if (fault.function == nullptr && FakeSignatureFits(facts.signText)) {
        FUZZ_CHECK(signature.Text() == fake::Base64(fake::DefaultSignature(facts.signText)));
    }
    CheckRecord(1, r, facts, xml, signature.Text());
    return signature.Text();
}

void CheckVerify(const std::string& xml, const InvoiceFacts& facts, const CFault& fault,
                 int messageMode, bool mustVerify) {
    CBuffer errorMsg(VARNOTTE_ERROR_MSG_CAPACITY);
    const int r = VerifyInvoice(xml.c_str(), errorMsg.data(), &Catch);
    errorMsg.CheckBounds();
    if (facts.result == VARNOTTE_ERR_INVOICE_TYPE) {
        FUZZ_CHECK(r == facts.result && errorMsg.Text() == facts.message);
        FUZZ_CHECK(fake::Trace().empty());
        FUZZ_CHECK(g_records.size() == 1 && g_records[0].kind == 2 && g_records[0].result == r &&
                   g_records[0].key1.empty() && g_records[0].key2.empty() &&
                   g_records[0].key3.empty());
        return;
    }
    if (facts.result != 0) {
        FUZZ_CHECK(r == facts.result && errorMsg.Text() == facts.message);
        FUZZ_CHECK(fake::Trace().empty() && g_records.empty());
        return;
    }
    if (facts.signature.empty()) {
        FUZZ_CHECK(r == VARNOTTE_ERR_EMPTY_SIGNATURE);
        FUZZ_CHECK(fake::Trace().empty());
    } else if (fault.failsVerify) {
        FUZZ_CHECK(r == kFaultCode);
        FUZZ_CHECK(errorMsg.Text() == ExpectedMessage(messageMode));
    } else {
        FUZZ_CHECK(r == 0 || r == fake::kMismatch);
        FUZZ_CHECK(r == 0 ? errorMsg.Untouched()
                          : errorMsg.Text() == "fake error " + std::to_string(fake::kMismatch));
        if (mustVerify && fault.function == nullptr) {
            FUZZ_CHECK(r == 0);
        }
    }
    CheckRecord(2, r, facts, xml, facts.signature);
}

void Begin(const CFault& fault, int messageMode) {
    fake::Reset();
    g_records.clear();
    if (fault.function != nullptr) {
        fake::SetResult(fault.function, kFaultCode);
    }
    ScriptMessage(messageMode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const CFault& fault = kFaults[data[0] % std::size(kFaults)];
    const int messageMode = (data[0] >> 3) & 3;
    // The module reads a zero-terminated text, as a host passes it: up to the first zero.
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string xml(bytes.c_str());
    const InvoiceFacts facts = InspectInvoice(xml.c_str());
    if (facts.signText.size() > kLargestFuzzSignText) {
        return 0;
    }

    Begin(fault, messageMode);
    const std::string signature = CheckSign(xml, facts, fault, messageMode);
    Begin(fault, messageMode);
    CheckVerify(xml, facts, fault, messageMode, false);

    // What SignEX signed verifies once the tool has written it into the invoice.
    if (!signature.empty() && fault.function == nullptr) {
        const SignedCopy copy = WriteSignedCopy(xml, signature, InspectInvoice);
        if (copy.isWritten) {
            const InvoiceFacts copyFacts = InspectInvoice(copy.xml.c_str());
            Begin(fault, messageMode);
            CheckVerify(copy.xml, copyFacts, fault, messageMode, FakeSignatureFits(facts.signText));
        }
    }
    return 0;
}
