// Writes the signed copy of an invoice: the signature becomes the text of the signature element
// that the invoice's handler reads, filled in where that element stands, inserted where it is
// missing; every other byte of the document stays as it was.
#ifndef VARNOTTE_TOOLS_SIGNED_COPY_H
#define VARNOTTE_TOOLS_SIGNED_COPY_H

#include "invoice/invoice_inspect.h"

#include <functional>
#include <string>

namespace varnotte {

// Reads an invoice as the module does (InspectInvoice in the tool; a stand-in in tests).
using InvoiceInspector = std::function<InvoiceFacts(const char* xml)>;

struct SignedCopy {
    bool isWritten = false;
    bool isInserted = false; // the element was missing where the handler reads it
    std::string xml;         // the copy, when written
    std::string problem;     // why no copy was written (English, for the terminal)
};

// The placement is proven, not assumed: a place is taken only when the inspector reads the copy
// with the same type code, key fields and sign text as the original, and the signature as its
// signature field. Existing signature elements are tried first, in document order; then an
// insertion behind each element (or as the first child of each element), in document order.
SignedCopy WriteSignedCopy(const std::string& xml, const std::string& signatureBase64,
                           const InvoiceInspector& inspect);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_SIGNED_COPY_H
