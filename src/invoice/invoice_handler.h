// The four operations every handler offers, written once over the handler's tables: a handler
// class derives from CHandlerFrame<itself, its base> and provides Rules().
#ifndef VARNOTTE_INVOICE_INVOICE_HANDLER_H
#define VARNOTTE_INVOICE_INVOICE_HANDLER_H

#include "invoice/invoice_rules.h"
#include "invoice/value_store.h"

#include <string>

namespace varnotte {

// Base for a handler that stands outside the CInvoiceBase family (type 027): only the store of
// the values it reads.
class CNoInvoiceBase {
  public:
    CValueStore valueStore;
};

// Self::Record is the class that holds the members the tables name (Self or one of its bases).
// The operations are declared in the slot order destructor, ParseInvoice, BuildSignText,
// GetErrorText; with Base CInvoiceBase they override its four.
template <class Self, class Base> class CHandlerFrame : public Base {
  public:
    virtual ~CHandlerFrame() = default;
    virtual int ParseInvoice(const char* xml) {
        return ParseWithRules(Self::Rules(), Record(), xml, nullptr);
    }
    virtual std::string BuildSignText() { return BuildWithRules(Self::Rules(), Record(), nullptr); }
    virtual std::string GetErrorText() { return std::string(Record().*Self::Rules().message); }

  private:
    auto& Record() {
        typename Self::Record& record = static_cast<Self&>(*this);
        return record;
    }
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_HANDLER_H
