// SignEX and VerifySignEX as functions of the module, with the operation log as an argument so
// that tests can watch every record the entry asks for. The exports pass WriteSignLog.
#ifndef VARNOTTE_API_INVOICE_ENTRY_H
#define VARNOTTE_API_INVOICE_ENTRY_H

#include <string>

namespace varnotte {

// WriteSignLog's shape: kind, result, key fields 1 to 3, XML text, sign text, signature text.
using SignLogSink = void (*)(int, int, std::string, std::string, std::string, std::string,
                             std::string, std::string);

// Reads the invoice, signs its sign text with the device and logs the operation (kind 1).
// A failed signing logs the empty string as signature. invoiceXml and pin may be null.
int SignInvoice(const char* pin, const char* invoiceXml, char* signature, char* errorMsg,
                SignLogSink log);

// Reads the invoice, verifies its qmz-style signature field over the rebuilt sign text and logs
// the operation (kind 2). invoiceXml may be null.
int VerifyInvoice(const char* invoiceXml, char* errorMsg, SignLogSink log);

} // namespace varnotte

#endif // VARNOTTE_API_INVOICE_ENTRY_H
