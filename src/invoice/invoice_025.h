// Type 025 invoices: the 004 document with hsdj and hsje in each fyxm group, and a short
// sign text: 16 header values, the status, and per fyxm line spmc, spsl, hsdj, hsje.
#ifndef VARNOTTE_INVOICE_INVOICE_025_H
#define VARNOTTE_INVOICE_INVOICE_025_H

#include "invoice/goods_invoice.h"
#include "invoice/invoice_handler.h"

namespace varnotte {

// Key fields fplxdm, fpdm, fphm; signature field qmz.
class CInvoice025 : public CHandlerFrame<CInvoice025, CGoodsInvoice<FyxmItem025>> {
  public:
    using Record = CGoodsInvoice<FyxmItem025>;
    static const CInvoiceRules<Record>& Rules();
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_025_H
