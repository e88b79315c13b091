// Type 004 invoices.
#ifndef VARNOTTE_INVOICE_INVOICE_004_H
#define VARNOTTE_INVOICE_INVOICE_004_H

#include "invoice/goods_invoice.h"
#include "invoice/invoice_handler.h"

namespace varnotte {

// Key fields fplxdm, fpdm, fphm; signature field qmz.
class CInvoice004 : public CHandlerFrame<CInvoice004, CGoodsInvoice<FyxmItem>> {
  public:
    using Record = CGoodsInvoice<FyxmItem>;
    static const CInvoiceRules<Record>& Rules();
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_004_H
