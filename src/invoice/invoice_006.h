// Type 006 invoices (used vehicles): flat fields under input; fpdm, fphm and kprq are declared
// early but searched near the end.
#ifndef VARNOTTE_INVOICE_INVOICE_006_H
#define VARNOTTE_INVOICE_INVOICE_006_H

#include "invoice/invoice_base.h"
#include "invoice/invoice_handler.h"

#include <string>

namespace varnotte {

// Key fields fplxdm, fpdm, fphm; signature field qmz. Members in declaration order.
class CInvoice006 : public CHandlerFrame<CInvoice006, CInvoiceBase> {
  public:
    using Record = CInvoice006;
    static const CInvoiceRules<Record>& Rules();

    FieldValue yylxdm;
    FieldValue skpbh;
    FieldValue skpkl;
    FieldValue fplxdm;
    FieldValue fpzt;
    FieldValue fpdm;
    FieldValue fphm;
    FieldValue kprq;
    FieldValue gfmc;
    FieldValue gfdm;
    FieldValue gfdz;
    FieldValue gfdh;
    FieldValue xfmc;
    FieldValue xfdm;
    FieldValue xfdz;
    FieldValue xfdh;
    FieldValue cpzh;
    FieldValue djzh;
    FieldValue cllx;
    FieldValue clsbh;
    FieldValue cpxh;
    FieldValue zrdclglsmc;
    FieldValue jypmdwmc;
    FieldValue jypmdwdz;
    FieldValue jypmdwsbh;
    FieldValue jypmdwyhzh;
    FieldValue jypmdwdh;
    FieldValue escscmc;
    FieldValue escscsbh;
    FieldValue escscdz;
    FieldValue escscyhzh;
    FieldValue escscdh;
    FieldValue cjhj;
    FieldValue kpr;
    FieldValue bz;
    FieldValue yfpdm;
    FieldValue yfphm;
    FieldValue skm;
    FieldValue qmz;
    FieldValue message;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_006_H
