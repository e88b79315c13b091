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
    std::string xmmc;
    std::string xmsx;
    std::string xmxh;
    std::string xmdw;
    std::string ggxh;
    std::string xmsl;
    std::string xmdj;
    std::string xmbm;
    std::string xmje;
    std::string sl;
    std::string se;
    std::string xmkzzd;
};

struct JsxxItem {
    std::string jsxh;
    std::string jsfs;
    std::string kpbz;
    std::string kh;
    std::string je;
    std::string jskzzd;
};

// Key fields fplxdm, fpdm, fphm; signature field qmz. Members in declaration order; the
// working items are never cleared.
class CInvoice027 : public CHandlerFrame<CInvoice027, CNoInvoiceBase> {
  public:
    using Record = CInvoice027;
    static const CInvoiceRules<Record>& Rules();

    XmxxItem xmxxItem;
    JsxxItem jsxxItem;
    std::string fplxdm;
    std::string fpdm;
    std::string fphm;
    std::string jyxplb;
    std::string fpzt;
    std::string kprq;
    std::string kpsj;
    std::string skpbh;
    std::string skm;
    std::string jym;
    std::string lsh;
    std::string nsrsbh;
    std::string nsrmc;
    std::string dsbz;
    std::string xhf_nsrsbh;
    std::string xhfmc;
    std::string xhf_dz;
    std::string xhf_dh;
    std::string xhf_yhzh;
    std::string ghfmc;
    std::string ghf_nsrsbh;
    std::string ghf_sj;
    std::string sky;
    std::string xsrq;
    std::string jylx;
    std::string y_lsh;
    std::string xslx;
    std::string thhyy;
    std::string jshj;
    std::string bkkpje;
    std::string bkkpsm;
    std::string bxbz;
    std::string hjje;
    std::string hjse;
    std::string sphhs;
    std::string bz;
    std::string hykzzd;
    std::vector<XmxxItem> xmxxList;
    std::vector<JsxxItem> jsxxList;
    std::string yfpdm;
    std::string yfphm;
    std::string zfrq;
    std::string zfr;
    std::string qmcs;
    std::string qmz;
    std::string ykfsje;
    std::string message;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_027_H
