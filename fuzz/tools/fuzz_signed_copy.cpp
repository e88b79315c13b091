// The signed-copy writer over any document, read by the real handlers. Nothing may crash; a
// copy, when written, reads with the same sign text and the signature as its signature field,
// and differs from the input only in one stretch that holds the signature.
#include "invoice/invoice_inspect.h"
#include "signed_copy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each candidate place costs one parse; invoices are a few KiB.
    if (size > 16384) {
        return 0;
    }
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const std::string signature = "MEUCIQDk1/8Ax+3zLYM5Y4f=";
    varnotte::SignedCopy copy = varnotte::WriteSignedCopy(xml, signature, varnotte::InspectInvoice);
    if (!copy.isWritten) {
        return 0;
    }
    varnotte::InvoiceFacts before = varnotte::InspectInvoice(xml.c_str());
    varnotte::InvoiceFacts after = varnotte::InspectInvoice(copy.xml.c_str());
    Require(after.result == 0 && after.signature == signature);
    Require(after.signText == before.signText);
    std::size_t prefix = 0;
    while (prefix < xml.size() && prefix < copy.xml.size() && xml[prefix] == copy.xml[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < xml.size() - prefix && suffix < copy.xml.size() - prefix &&
           xml[xml.size() - 1 - suffix] == copy.xml[copy.xml.size() - 1 - suffix]) {
        ++suffix;
    }
    // The changed stretch of the copy, widened by the signature's length on both sides (the
    // signature's own bytes may match the text around it).
    std::size_t from = prefix > signature.size() ? prefix - signature.size() : 0;
    std::size_t to = copy.xml.size() - suffix + signature.size();
    Require(copy.xml.substr(from, to - from).find(signature) != std::string::npos);
    return 0;
}
