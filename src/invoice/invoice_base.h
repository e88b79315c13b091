// The invoice frame's base class: its own ParseInvoice is the type reader that the dispatch
// relies on.
#ifndef VARNOTTE_INVOICE_INVOICE_BASE_H
#define VARNOTTE_INVOICE_INVOICE_BASE_H

#include "invoice/value_store.h"

#include <string>

namespace varnotte {

class CXmlDoc;

class CInvoiceBase {
  public:
    CInvoiceBase();
    virtual ~CInvoiceBase();
    // Reads business/body/input/fplxdm (or, when body has no input, .../output/fplxdm) into
    // typeCode exactly as it stands, untrimmed. Always 0; xml may be null.
    virtual int ParseInvoice(const char* xml);
    // The same reading on a document already loaded and not yet navigated.
    static std::string ReadTypeCode(CXmlDoc& doc);
    virtual std::string BuildSignText();
    virtual std::string GetErrorText();

    std::string typeCode;
    // Holds the bytes of every value a derived handler reads, for as long as the handler lives.
    CValueStore valueStore;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_BASE_H
