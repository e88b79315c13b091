#include "invoice/invoice_inspect.h"

#include "invoice/invoice_base.h"
#include "invoice/invoice_dispatch.h"
#include "invoice/invoice_rules.h"
#include "xml/xml_doc.h"

namespace varnotte {

namespace {

// The type reader and the handler read the same text: it is indexed once for both.
const InvoiceHandlerEntry* Dispatch(CXmlDoc& doc, InvoiceFacts& facts) {
    facts.typeCode = CInvoiceBase::ReadTypeCode(doc);
    doc.Rewind();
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
    CXmlDoc doc; // the call's own: nothing of the invoice (the tax disk password) outlives it
    doc.SetText(xml);
    if (const InvoiceHandlerEntry* entry = Dispatch(doc, facts)) {
        entry->run(xml, doc, facts, nullptr);
    }
    return facts;
}

InvoiceCheck CheckInvoice(const char* xml) {
    InvoiceCheck check;
    CXmlDoc doc;
    doc.SetText(xml);
    check.xmlErrorText = doc.GetErrorText();
    if (const InvoiceHandlerEntry* entry = Dispatch(doc, check.facts)) {
        check.handlerName = entry->handlerName;
        entry->run(xml, doc, check.facts, &check);
    }
    return check;
}

} // namespace varnotte
