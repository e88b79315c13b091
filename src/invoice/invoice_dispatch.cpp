/*
 * Picks a handler by type code and runs one invoice through it. ReadInvoiceTypeCode takes the code
 * from the XML, FindInvoiceHandler looks it up in a constant table, and the entry's function
 * parses, builds the sign text and fills the facts. A new handler is made for each run, so no
 * record carries over between invoices.
 */
#include "invoice/invoice_dispatch.h"

#include "invoice/invoice_004.h"
#include "invoice/invoice_005.h"
#include "invoice/invoice_006.h"
#include "invoice/invoice_007.h"
#include "invoice/invoice_009.h"
#include "invoice/invoice_025.h"
#include "invoice/invoice_027.h"

#include <iterator>

namespace varnotte {

// 发票类型错误！
const char kInvoiceTypeNotHandledMessage[] =
    "\xB7\xA2\xC6\xB1\xC0\xE0\xD0\xCD\xB4\xED\xCE\xF3\xA3\xA1";

namespace {

// What the handler's ParseInvoice and BuildSignText do, on the document the dispatch indexed.
template <class H>
void RunHandler(const char* xml, CXmlDoc& doc, InvoiceFacts& facts, InvoiceCheck* check) {
    H handler;
    // Record may be a base of H, as with type 004, whose rules point into CGoodsInvoice<FyxmItem>.
    typename H::Record& record = handler;
    const auto& rules = H::Rules();
    facts.result = ParseWithRules(rules, record, xml, check, &doc);
    if (facts.result != 0) {
        facts.message = handler.GetErrorText();
        return;
    }
    facts.signText =
        BuildWithRules(rules, record, check != nullptr ? &check->signTextParts : nullptr);
    facts.keyField1 = record.*rules.keyField1;
    facts.keyField2 = record.*rules.keyField2;
    facts.keyField3 = record.*rules.keyField3;
    facts.signature = record.*rules.signature;
}

// The eight codes differ, so at most one entry can match; 007 and 026 share a handler.
const InvoiceHandlerEntry kHandlers[] = {
    {"005", "CInvoice005", &RunHandler<CInvoice005>},
    {"006", "CInvoice006", &RunHandler<CInvoice006>},
    {"009", "CInvoice009", &RunHandler<CInvoice009>},
    {"004", "CInvoice004", &RunHandler<CInvoice004>},
    {"007", "CInvoice007", &RunHandler<CInvoice007>},
    {"026", "CInvoice007", &RunHandler<CInvoice007>},
    {"025", "CInvoice025", &RunHandler<CInvoice025>},
    {"027", "CInvoice027", &RunHandler<CInvoice027>},
};

} // namespace

const InvoiceHandlerEntry* InvoiceHandlers(std::size_t& count) {
    count = std::size(kHandlers);
    return kHandlers;
}

const InvoiceHandlerEntry* FindInvoiceHandler(const std::string& typeCode) {
    for (const InvoiceHandlerEntry& entry : kHandlers) {
        if (typeCode == entry.typeCode) {
            return &entry;
        }
    }
    return nullptr;
}

std::string ReadInvoiceTypeCode(const char* xml) {
    // A plain base object is used because its own ParseInvoice reads just the type, where a
    // handler's override parses the whole invoice.
    CInvoiceBase reader;
    reader.ParseInvoice(xml);
    return reader.typeCode;
}

} // namespace varnotte
