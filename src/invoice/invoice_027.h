// Type 027 invoices: the output side of the envelope, the invoice three levels further down
// (fpxx/group, then request_common_xssjts/xssjts_xptxx), and two lists read while their item
// elements last, without a count. Stands outside the CInvoiceBase family, with the same four
// operations in the same slot order.
#ifndef VARNOTTE_INVOICE_INVOICE_027_H
#define VARNOTTE_INVOICE_INVOICE_027_H

#include "invoice/invoice_handler.h"

#include <string>
#include <vector>

namespace varnotte {

struct XmxxItem {
    FieldValue xmmc;
    FieldValue xmsx;
    FieldValue xmxh;
    FieldValue xmdw;
    FieldValue ggxh;
    FieldValue xmsl;
    FieldValue xmdj;
    FieldValue xmbm;
    FieldValue xmje;
    FieldValue sl;
    FieldValue se;
    FieldValue xmkzzd;
};

struct JsxxItem {
    FieldValue jsxh;
    FieldValue jsfs;
    FieldValue kpbz;
    FieldValue kh;
    FieldValue je;
    FieldValue jskzzd;
};

// Key fields fplxdm, fpdm, fphm; signature field qmz. Members in declaration order; the
// working items are never cleared.
class CInvoice027 : public CHandlerFrame<CInvoice027, CNoInvoiceBase> {
  public:
    using Record = CInvoice027;
    static const CInvoiceRules<Record>& Rules();

    XmxxItem xmxxItem;
    JsxxItem jsxxItem;
    FieldValue fplxdm;
    FieldValue fpdm;
    FieldValue fphm;
    FieldValue jyxplb;
    FieldValue fpzt;
    FieldValue kprq;
    FieldValue kpsj;
    FieldValue skpbh;
    FieldValue skm;
    FieldValue jym;
    FieldValue lsh;
    FieldValue nsrsbh;
    FieldValue nsrmc;
    FieldValue dsbz;
    FieldValue xhf_nsrsbh;
    FieldValue xhfmc;
    FieldValue xhf_dz;
    FieldValue xhf_dh;
    FieldValue xhf_yhzh;
    FieldValue ghfmc;
    FieldValue ghf_nsrsbh;
    FieldValue ghf_sj;
    FieldValue sky;
    FieldValue xsrq;
    FieldValue jylx;
    FieldValue y_lsh;
    FieldValue xslx;
    FieldValue thhyy;
    FieldValue jshj;
    FieldValue bkkpje;
    FieldValue bkkpsm;
    FieldValue bxbz;
    FieldValue hjje;
    FieldValue hjse;
    FieldValue sphhs;
    FieldValue bz;
    FieldValue hykzzd;
    ItemList<XmxxItem> xmxxList{CStoreAllocator<XmxxItem>(valueStore)};
    ItemList<JsxxItem> jsxxList{CStoreAllocator<JsxxItem>(valueStore)};
    FieldValue yfpdm;
    FieldValue yfphm;
    FieldValue zfrq;
    FieldValue zfr;
    FieldValue qmcs;
    FieldValue qmz;
    FieldValue ykfsje;
    FieldValue message;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_027_H
