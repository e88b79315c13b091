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

    std::string yylxdm;
    std::string skpbh;
    std::string skpkl;
    std::string fplxdm;
    std::string fpzt;
    std::string fpdm;
    std::string fphm;
    std::string kprq;
    std::string gfmc;
    std::string gfdm;
    std::string gfdz;
    std::string gfdh;
    std::string xfmc;
    std::string xfdm;
    std::string xfdz;
    std::string xfdh;
    std::string cpzh;
    std::string djzh;
    std::string cllx;
    std::string clsbh;
    std::string cpxh;
    std::string zrdclglsmc;
    std::string jypmdwmc;
    std::string jypmdwdz;
    std::string jypmdwsbh;
    std::string jypmdwyhzh;
    std::string jypmdwdh;
    std::string escscmc;
    std::string escscsbh;
    std::string escscdz;
    std::string escscyhzh;
    std::string escscdh;
    std::string cjhj;
    std::string kpr;
    std::string bz;
    std::string yfpdm;
    std::string yfphm;
    std::string skm;
    std::string qmz;
    std::string message;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_006_H
