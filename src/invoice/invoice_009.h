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
    std::string xmmc;
    std::string bhsje;
    std::string hsbz;
    std::string sjje;
};

// Key fields fplxdm (kept untrimmed), fpdm, fphm; signature field qmz. Members in declaration
// order; the fyxm line is never cleared, so a value a later group lacks repeats the last one.
class CInvoice009 : public CHandlerFrame<CInvoice009, CInvoiceBase> {
  public:
    using Record = CInvoice009;
    static const CInvoiceRules<Record>& Rules();

    FyxmItem009 fyxmItem;
    std::string yylxdm;
    std::string skpbh;
    std::string skpkl;
    std::string fplxdm;
    std::string fpzt;
    std::string cyrsbh;
    std::string cyrmc;
    std::string spfsbh;
    std::string spfmc;
    std::string shrsbh;
    std::string shrmc;
    std::string fhrsbh;
    std::string fhrmc;
    std::string qyd;
    std::vector<FyxmItem009> fyxmList;
    std::string yshwxx;
    std::string hjje;
    std::string sl;
    std::string se;
    std::string jshj;
    std::string czch;
    std::string ccdw;
    std::string bz;
    std::string skr;
    std::string fhr;
    std::string kpr;
    std::string tzdbh;
    std::string yfpdm;
    std::string yfphm;
    std::string fpdm;
    std::string fphm;
    std::string kprq;
    std::string skm;
    std::string swjgdm;
    std::string swjgmc;
    std::string qmz;
    std::string message;
    int fyxmCount = 0;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_009_H
