#include "invoice/invoice_inspect.h"

#include "invoice/invoice_dispatch.h"
#include "xml/xml_doc.h"

namespace varnotte {

namespace {

const InvoiceHandlerEntry* Dispatch(const char* xml, InvoiceFacts& facts) {
    facts.typeCode = ReadInvoiceTypeCode(xml);
    const InvoiceHandlerEntry* entry = FindInvoiceHandler(facts.typeCode);
    if (entry == nullptr) {
        facts.result = kInvoiceTypeNotHandled;
        facts.message = kInvoiceTypeNotHandledMessage;
    }
    return entry;
}

} // namespace

InvoiceFacts InspectInvoice(const char* xml) {
    InvoiceFacts facts;
    if (const InvoiceHandlerEntry* entry = Dispatch(xml, facts)) {
        entry->run(xml, facts, nullptr);
    }
    return facts;
}

InvoiceCheck CheckInvoice(const char* xml) {
    InvoiceCheck check;
    {
        CXmlDoc doc;
        doc.SetText(xml);
        check.xmlErrorText = doc.GetErrorText();
    }
    if (const InvoiceHandlerEntry* entry = Dispatch(xml, check.facts)) {
        check.handlerName = entry->handlerName;
        entry->run(xml, check.facts, &check);
    }
    return check;
}

} // namespace varnotte
