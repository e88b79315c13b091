// Types 007 and 026 invoices: the 004 document, with jym behind skm and yfpdm, yfphm in the place
// of tzdbh in the sign text.
#ifndef VARNOTTE_INVOICE_INVOICE_007_H
#define VARNOTTE_INVOICE_INVOICE_007_H

#include "invoice/goods_invoice.h"
#include "invoice/invoice_handler.h"

namespace varnotte {

// Key fields fplxdm, fpdm, fphm; signature field qmz.
class CInvoice007 : public CHandlerFrame<CInvoice007, CGoodsInvoice<FyxmItem>> {
  public:
    using Record = CGoodsInvoice<FyxmItem>;
    static const CInvoiceRules<Record>& Rules();
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_007_H
