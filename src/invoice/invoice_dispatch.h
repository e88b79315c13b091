// The dispatch by type code that SignEX, VerifySignEX and the inspection share: the type reader,
// then the first entry whose code equals the type code byte for byte.
#ifndef VARNOTTE_INVOICE_INVOICE_DISPATCH_H
#define VARNOTTE_INVOICE_INVOICE_DISPATCH_H

#include "invoice/invoice_inspect.h"

#include <cstddef>
#include <string>

namespace varnotte {

class CXmlDoc;

constexpr int kInvoiceTypeNotHandled = -1000;
extern const char kInvoiceTypeNotHandledMessage[]; // 发票类型错误！

struct InvoiceHandlerEntry {
    const char* typeCode;
    const char* handlerName;
    // Constructs the handler, parses xml, and on success builds the sign text and copies out
    // the key fields and the signature field; on failure sets result and message only. The
    // handler is destroyed before it returns. check may be null; when given, it also receives
    // the fields, lists and sign text parts.
    // doc is xml's document, indexed and not navigated (CXmlDoc::Rewind).
    void (*run)(const char* xml, CXmlDoc& doc, InvoiceFacts& facts, InvoiceCheck* check);
};

// The table in comparison order: "005", "006", "009", "004", "007", "026", "025", "027".
const InvoiceHandlerEntry* InvoiceHandlers(std::size_t& count);

// The entry for typeCode, compared exactly (no trimming, no case folding); null when none.
const InvoiceHandlerEntry* FindInvoiceHandler(const std::string& typeCode);

// The type reader: business/body/input (or output)/fplxdm, untrimmed. xml may be null.
std::string ReadInvoiceTypeCode(const char* xml);

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_DISPATCH_H
