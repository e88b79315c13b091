// The invoice side (type reader, dispatch, handler), then the device, then the log.
#include "api/invoice_entry.h"

#include "api/output_buffers.h"
#include "device/sign_device.h"
#include "invoice/invoice_inspect.h"
#include "varnotte.h"

#include <cstring>
#include <utility>

namespace varnotte {

namespace {

// The caller's errorMsg holds kMessageCapacity bytes and a zero.
void CopyMessage(char* errorMsg, const std::string& text) {
    const std::size_t length =
        text.size() < static_cast<std::size_t>(kMessageCapacity) ? text.size() : kMessageCapacity;
    std::memcpy(errorMsg, text.data(), length);
    errorMsg[length] = '\0';
}

// The invoice side shared by both exports. Returns 0 when the device step may follow; otherwise
// the result to return, with its message already in errorMsg. The handler is gone when this
// returns: only the copied texts in facts remain.
int ReadInvoice(const char* xml, InvoiceFacts& facts, char* errorMsg) {
    facts = InspectInvoice(xml);
    if (facts.result != 0) {
        CopyMessage(errorMsg, facts.message);
    }
    return facts.result;
}

// The log's copy of the XML, taken before the device step: the first large heap block asked
// for after the device's cryptography makes the C library first merge the many small blocks
// that cryptography freed (some 10 microseconds), and with this copy made earlier nothing after
// the device needs one for a usual invoice.
std::string XmlForLog(const char* xml) { return std::string(xml); }

} // namespace

int SignInvoice(const char* pin, const char* invoiceXml, char* signature, char* errorMsg,
                SignLogSink log) {
    if (const int r = CheckOutputBuffers(errorMsg, {signature})) {
        return r; // before the invoice is read: no device call, no record
    }
    const char* xml = invoiceXml != nullptr ? invoiceXml : "";
    InvoiceFacts facts;
    const int readResult = ReadInvoice(xml, facts, errorMsg);
    if (readResult != 0) {
        return readResult;
    }
    std::string xmlText = XmlForLog(xml);
    CSignDevice device;
    const int result = device.SignData(pin, facts.signText.c_str(), signature, errorMsg);
    // signature was written only on success; on failure the record gets no signature rather
    // than whatever the caller's buffer held.
    std::string signatureText = result == 0 ? std::string(signature) : std::string();
    log(1, result, std::move(facts.keyField1), std::move(facts.keyField2),
        std::move(facts.keyField3), std::move(xmlText), std::move(facts.signText),
        std::move(signatureText));
    return result;
}

int VerifyInvoice(const char* invoiceXml, char* errorMsg, SignLogSink log) {
    if (const int r = CheckOutputBuffers(errorMsg)) {
        return r;
    }
    const char* xml = invoiceXml != nullptr ? invoiceXml : "";
    InvoiceFacts facts;
    const int readResult = ReadInvoice(xml, facts, errorMsg);
    if (readResult == VARNOTTE_ERR_INVOICE_TYPE) {
        // Empty key fields: no record, but the log and day folders are made. The type error's
        // message stands in both text positions.
        log(2, readResult, "", "", "", xml, facts.message, facts.message);
        return readResult;
    }
    if (readResult != 0) {
        return readResult;
    }
    std::string xmlText = XmlForLog(xml);
    CSignDevice device;
    const int result =
        device.VerifySignData(facts.signature.c_str(), facts.signText.c_str(), errorMsg);
    log(2, result, std::move(facts.keyField1), std::move(facts.keyField2),
        std::move(facts.keyField3), std::move(xmlText), std::move(facts.signText),
        std::move(facts.signature));
    return result;
}

} // namespace varnotte
