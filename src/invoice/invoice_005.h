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

    std::string yylxdm;
    // The table macros are given just the member name, so it has to serve as the XML element name
    // too; renaming a member that a table lists changes what is searched.
    std::string skpbh;
    std::string skpkl;
    std::string fplxdm;
    std::string fpzt;
    std::string ghfmc;
    std::string sfzhm;
    std::string ghfsbh;
    std::string scqymc;
    std::string cllx;
    std::string cpxh;
    std::string cd;
    std::string hgzh;
    std::string jkzmsh;
    std::string sjdh;
    std::string fdjhm;
    std::string cjhm;
    std::string jshj;
    std::string xhdwmc;
    std::string nshsbh;
    std::string dh;
    std::string zh;
    std::string dz;
    std::string khyh;
    std::string zzssl;
    std::string zzsse;
    std::string bhsj;
    std::string wspzhm;
    std::string dw;
    std::string xcrs;
    // Read but not signed, unlike bz in type 006.
    std::string bz;
    std::string kpr;
    std::string yfpdm;
    std::string yfphm;
    std::string fpdm;
    std::string fphm;
    std::string kprq;
    std::string skm;
    std::string swjgdm;
    std::string swjgmc;
    std::string qmz;
    // No row of the two tables names this member; GetErrorText returns it through the message
    // pointer in the rules.
    std::string message;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_005_H
