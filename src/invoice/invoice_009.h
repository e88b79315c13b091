// Type 009 invoices (freight): header fields, a counted fyxm list of "group" lines, more
// header fields, all under input.
#ifndef VARNOTTE_INVOICE_INVOICE_009_H
#define VARNOTTE_INVOICE_INVOICE_009_H

#include "invoice/invoice_base.h"
#include "invoice/invoice_handler.h"

#include <string>
#include <vector>

namespace varnotte {

struct FyxmItem009 {
    FieldValue xmmc;
    FieldValue bhsje;
    FieldValue hsbz;
    FieldValue sjje;
};

// Key fields fplxdm (kept untrimmed), fpdm, fphm; signature field qmz. Members in declaration
// order; the fyxm line is never cleared, so a value a later group lacks repeats the last one.
class CInvoice009 : public CHandlerFrame<CInvoice009, CInvoiceBase> {
  public:
    using Record = CInvoice009;
    static const CInvoiceRules<Record>& Rules();

    FyxmItem009 fyxmItem;
    FieldValue yylxdm;
    FieldValue skpbh;
    FieldValue skpkl;
    FieldValue fplxdm;
    FieldValue fpzt;
    FieldValue cyrsbh;
    FieldValue cyrmc;
    FieldValue spfsbh;
    FieldValue spfmc;
    FieldValue shrsbh;
    FieldValue shrmc;
    FieldValue fhrsbh;
    FieldValue fhrmc;
    FieldValue qyd;
    ItemList<FyxmItem009> fyxmList{CStoreAllocator<FyxmItem009>(valueStore)};
    FieldValue yshwxx;
    FieldValue hjje;
    FieldValue sl;
    FieldValue se;
    FieldValue jshj;
    FieldValue czch;
    FieldValue ccdw;
    FieldValue bz;
    FieldValue skr;
    FieldValue fhr;
    FieldValue kpr;
    FieldValue tzdbh;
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
    int fyxmCount = 0;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_009_H
