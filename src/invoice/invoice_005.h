// Type 005 invoices (motor vehicles): 40 flat fields under input, searched in declaration
// order.
#ifndef VARNOTTE_INVOICE_INVOICE_005_H
#define VARNOTTE_INVOICE_INVOICE_005_H

#include "invoice/invoice_base.h"
#include "invoice/invoice_handler.h"

#include <string>

namespace varnotte {

// Key fields fplxdm, fpdm, fphm; signature field qmz. Members in declaration order.
class CInvoice005 : public CHandlerFrame<CInvoice005, CInvoiceBase> {
  public:
    using Record = CInvoice005;
    // The frame calls this as Self::Rules(), so it has to stay static and keep this name.
    static const CInvoiceRules<Record>& Rules();

    FieldValue yylxdm;
    FieldValue skpbh;
    FieldValue skpkl;
    FieldValue fplxdm;
    FieldValue fpzt;
    FieldValue ghfmc;
    FieldValue sfzhm;
    FieldValue ghfsbh;
    FieldValue scqymc;
    FieldValue cllx;
    FieldValue cpxh;
    FieldValue cd;
    FieldValue hgzh;
    FieldValue jkzmsh;
    FieldValue sjdh;
    FieldValue fdjhm;
    FieldValue cjhm;
    FieldValue jshj;
    FieldValue xhdwmc;
    FieldValue nshsbh;
    FieldValue dh;
    FieldValue zh;
    FieldValue dz;
    FieldValue khyh;
    FieldValue zzssl;
    FieldValue zzsse;
    FieldValue bhsj;
    FieldValue wspzhm;
    FieldValue dw;
    FieldValue xcrs;
    FieldValue bz;
    FieldValue kpr;
    FieldValue yfpdm;
    FieldValue yfphm;
    FieldValue fpdm;
    FieldValue fphm;
    FieldValue kprq;
    FieldValue skm;
    FieldValue swjgdm;
    FieldValue swjgmc;
    FieldValue qmz;
    FieldValue message;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_005_H
