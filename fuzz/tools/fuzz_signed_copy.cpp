// The signed-copy writer over any document, read by the real handlers. The whole input is the
// document; its length picks the signature offered, a few of which must be refused.
//
// Nothing may crash. A copy is written only for an invoice its handler reads and a Base64
// signature; the written copy reads with the same type code, key fields and sign text as the
// original and the signature as its signature field; it differs from the input only in one
// stretch that holds the signature, and an insertion keeps every byte of the input; signing
// the copy again fills the same element instead of inserting another.
#include "common/fuzz_check.h"
#include "invoice/invoice_inspect.h"
#include "signed_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

using namespace varnotte;

namespace {

const char* const kSignatures[] = {
    "MEUCIQDk1/8Ax+3zLYM5Y4f=",
    "MEUCIQDk1/8Ax+3zLYM5Y4fYyD0w1U5AqkIh2Y1ixVWDhsIhAPo=",
    "QUJD",
    "",                // refused: empty
    "QU JD",           // refused: not Base64 text
    "<qmz>QUJD</qmz>", // refused: markup
};
const char kResign[] = "WFla";

bool SameReading(const InvoiceFacts& a, const InvoiceFacts& b) {
    return a.result == b.result && a.typeCode == b.typeCode && a.signText == b.signText &&
           a.keyField1 == b.keyField1 && a.keyField2 == b.keyField2 && a.keyField3 == b.keyField3;
}

bool IsBase64Text(const std::string& s) {
    return !s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789+/=") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each candidate place costs one parse; invoices are a few KiB.
    if (size > 16384) {
        return 0;
    }
    const std::string xml(reinterpret_cast<const char*>(data), size);
    // The writer reads the document once per candidate place.
    if (InspectInvoice(xml.c_str()).signText.size() > kLargestFuzzSignText) {
        return 0;
    }
    const std::string signature = kSignatures[size % std::size(kSignatures)];
    const SignedCopy copy = WriteSignedCopy(xml, signature, InspectInvoice);
    if (!copy.isWritten) {
        FUZZ_CHECK(!copy.problem.empty());
        return 0;
    }
    FUZZ_CHECK(IsBase64Text(signature));
    FUZZ_CHECK(xml.find('\0') == std::string::npos);
    const InvoiceFacts before = InspectInvoice(xml.c_str());
    const InvoiceFacts after = InspectInvoice(copy.xml.c_str());
    FUZZ_CHECK(before.result == 0);
    FUZZ_CHECK(SameReading(before, after));
    FUZZ_CHECK(after.signature == signature);

    std::size_t prefix = 0;
    while (prefix < xml.size() && prefix < copy.xml.size() && xml[prefix] == copy.xml[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < xml.size() - prefix && suffix < copy.xml.size() - prefix &&
           xml[xml.size() - 1 - suffix] == copy.xml[copy.xml.size() - 1 - suffix]) {
        ++suffix;
    }
    if (copy.isInserted) {
        FUZZ_CHECK(prefix + suffix == xml.size());
    }
    // The changed stretch of the copy, widened by the signature's length on both sides (the
    // signature's own bytes may match the text around it).
    std::size_t from = prefix > signature.size() ? prefix - signature.size() : 0;
    std::size_t to = std::min(copy.xml.size(), copy.xml.size() - suffix + signature.size());
    FUZZ_CHECK(copy.xml.substr(from, to - from).find(signature) != std::string::npos);

    const SignedCopy again = WriteSignedCopy(copy.xml, kResign, InspectInvoice);
    FUZZ_CHECK(again.isWritten && !again.isInserted);
    const InvoiceFacts resigned = InspectInvoice(again.xml.c_str());
    FUZZ_CHECK(SameReading(before, resigned));
    FUZZ_CHECK(resigned.signature == kResign);
    return 0;
}
