// What a host needs to know of an invoice XML without a device: the sign text, the type code,
// the key fields and the signature field, and (for diagnosis) how each field was found.
#ifndef VARNOTTE_INVOICE_INSPECT_H
#define VARNOTTE_INVOICE_INSPECT_H

#include <string>
#include <vector>

namespace varnotte {

struct InvoiceFacts {
    int result = 0;        // 0, -1000 (type not handled) or the handler's ParseInvoice code
    std::string message;   // GBK message when result is not 0
    std::string typeCode;  // as the type reader found it
    std::string signText;  // bytes the device signs
    std::string keyField1; // fplxdm
    std::string keyField2; // fpdm
    std::string keyField3; // fphm
    std::string signature; // the invoice's Base64 signature field
};

// Runs the type reader, the dispatch and the handler exactly as SignEX does. xml may be null.
InvoiceFacts InspectInvoice(const char* xml);

struct FieldCheck {
    std::string path;           // e.g. "business/body/input/fpdm"
    bool found = false;         // read by the handler
    bool standsEarlier = false; // present in the document, but before a field read earlier
    std::string value;          // trimmed text as read
};

struct ListCheck {
    std::string name;      // list element, e.g. "fyxm"
    std::string countText; // the count attribute as written
    long long count = 0;   // the count the handler uses
    int groupsPresent = 0; // groups that stand in the document
};

struct SignTextPart {
    std::string source; // member or "line N member"
    std::string value;  // bytes it adds to the sign text
};

struct InvoiceCheck {
    InvoiceFacts facts;
    std::string xmlErrorText; // the XML document's error text ("" when well formed)
    std::string handlerName;  // e.g. "CInvoice004"; "" when the type is not handled
    std::vector<FieldCheck> fields;
    std::vector<ListCheck> lists;
    std::vector<SignTextPart> signTextParts;
};

InvoiceCheck CheckInvoice(const char* xml);

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INSPECT_H
