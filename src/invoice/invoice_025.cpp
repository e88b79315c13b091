#include "invoice/invoice_025.h"

namespace varnotte {

namespace {

using R = CInvoice025::Record;

// The qdxm items are read and kept, but do not enter the sign text.
constexpr std::array<CSignStep<R>, 18> kSign = {
    VN_SIGN(R, fpdm),      VN_SIGN(R, fphm),
    VN_SIGN(R, kprq),      VN_SIGN(R, jym),
    VN_SIGN(R, skpbh),     VN_SIGN(R, ghdwmc),
    VN_SIGN(R, ghdwsbh),   VN_AMOUNT(R, hjje, 2),
    VN_AMOUNT(R, hjse, 2), VN_AMOUNT(R, jshj, 2),
    VN_SIGN(R, xhdwmc),    VN_SIGN(R, xhdwsbh),
    VN_SIGN(R, skr),       VN_SIGN(R, bz),
    VN_SIGN(R, yfpdm),     VN_SIGN(R, yfphm),
    VN_STATUS(R, fpzt),    CRules<R>::SignList(CGoodsShape<FyxmItem025>::kFyxmList),
};

// Made while the module loads (the shape's read table is another file's), never later.
const CInvoiceRules<R> kRules = CGoodsShape<FyxmItem025>::RulesWith(kSign);

} // namespace

const CInvoiceRules<CInvoice025::Record>& CInvoice025::Rules() { return kRules; }

} // namespace varnotte
