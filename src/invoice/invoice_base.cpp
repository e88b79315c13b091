/*
 * Reads the type code from an invoice's XML so that a handler can be chosen, and gives empty
 * default answers for the text operations that CHandlerFrame overrides.
 */
#include "invoice/invoice_base.h"

#include "xml/xml_doc.h"

namespace varnotte {

CInvoiceBase::CInvoiceBase() = default;

CInvoiceBase::~CInvoiceBase() = default;

int CInvoiceBase::ParseInvoice(const char* xml) {
    CXmlDoc doc;
    doc.SetText(xml);
    typeCode = ReadTypeCode(doc);
    return 0;
}

std::string CInvoiceBase::ReadTypeCode(CXmlDoc& doc) {
    std::string typeCode;
    doc.FindElement("business");
    doc.EnterElement();
    doc.FindElement("body");
    doc.EnterElement();
    // Once input is found, output is not tried, so an input without fplxdm yields an empty code.
    if (doc.FindElement("input") || doc.FindElement("output")) {
        doc.EnterElement();
        if (doc.FindElement("fplxdm")) {
            typeCode = doc.GetElementText();
        }
    }
    return typeCode;
}

std::string CInvoiceBase::BuildSignText() { return std::string(); }

std::string CInvoiceBase::GetErrorText() { return std::string(); }

} // namespace varnotte
