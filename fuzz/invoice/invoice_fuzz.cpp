// Every handler's ParseInvoice and BuildSignText on arbitrary documents, and the dispatch.
// Input: one selector byte, then the XML text. The low bits pick the handler that reads the
// document whatever its type code says; with the high bit set the document also goes through
// the dispatch (InspectInvoice and CheckInvoice).
//
// Properties: nothing crashes or reads out of bounds; the plain run and the checking run of a
// handler agree on every fact; the checked sign-text parts join to the sign text; a failure
// carries a message; the dispatch runs exactly the handler of the type code.
#include "common/fuzz_check.h"
#include "invoice/invoice_dispatch.h"
#include "invoice/invoice_inspect.h"
#include "xml/xml_doc.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace varnotte;

namespace {

bool SameFacts(const InvoiceFacts& a, const InvoiceFacts& b) {
    return a.result == b.result && a.message == b.message && a.signText == b.signText &&
           a.keyField1 == b.keyField1 && a.keyField2 == b.keyField2 && a.keyField3 == b.keyField3 &&
           a.signature == b.signature;
}

// A handler run on a freshly indexed document; the dispatch hands over one that the type reader
// has navigated and rewound, and the two must agree.
void Run(const InvoiceHandlerEntry& entry, const char* xml, InvoiceFacts& facts,
         InvoiceCheck* check) {
    CXmlDoc doc;
    doc.SetText(xml);
    entry.run(xml, doc, facts, check);
}

void CheckHandler(const InvoiceHandlerEntry& entry, const char* xml) {
    InvoiceFacts plain;
    Run(entry, xml, plain, nullptr);
    if (plain.signText.size() > kLargestFuzzSignText) {
        return;
    }
    InvoiceCheck check;
    Run(entry, xml, check.facts, &check);
    FUZZ_CHECK(SameFacts(plain, check.facts));
    if (plain.result != 0) {
        FUZZ_CHECK(!plain.message.empty());
        FUZZ_CHECK(plain.signText.empty());
        return;
    }
    std::string joined;
    for (const SignTextPart& part : check.signTextParts) {
        joined += part.value;
    }
    FUZZ_CHECK(joined == plain.signText);
}

void CheckDispatch(const char* xml) {
    InvoiceFacts inspected = InspectInvoice(xml);
    if (inspected.signText.size() > kLargestFuzzSignText) {
        return;
    }
    InvoiceCheck checked = CheckInvoice(xml);
    FUZZ_CHECK(SameFacts(inspected, checked.facts));
    FUZZ_CHECK(inspected.typeCode == checked.facts.typeCode);
    FUZZ_CHECK(inspected.typeCode == ReadInvoiceTypeCode(xml));
    const InvoiceHandlerEntry* entry = FindInvoiceHandler(inspected.typeCode);
    if (entry == nullptr) {
        FUZZ_CHECK(inspected.result == kInvoiceTypeNotHandled);
        FUZZ_CHECK(inspected.message == kInvoiceTypeNotHandledMessage);
        FUZZ_CHECK(checked.handlerName.empty());
        return;
    }
    FUZZ_CHECK(checked.handlerName == entry->handlerName);
    InvoiceFacts direct;
    Run(*entry, xml, direct, nullptr);
    FUZZ_CHECK(SameFacts(inspected, direct));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    // The handlers read a zero-terminated text, as a host passes it.
    const std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t count = 0;
    const InvoiceHandlerEntry* handlers = InvoiceHandlers(count);
    CheckHandler(handlers[(selector & 0x7F) % count], xml.c_str());
    if (selector & 0x80) {
        CheckDispatch(xml.c_str());
    }
    return 0;
}
