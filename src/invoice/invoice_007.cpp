#include "invoice/invoice_007.h"

namespace varnotte {

namespace {

using R = CInvoice007::Record;

constexpr auto kSign =
    Join(goods_sign::kHead, std::array<CSignStep<R>, 1>{VN_SIGN(R, jym)}, goods_sign::kParties,
         std::array<CSignStep<R>, 2>{VN_SIGN(R, yfpdm), VN_SIGN(R, yfphm)}, goods_sign::kTail);

// Made while the module loads (the shape's read table is another file's), never later.
const CInvoiceRules<R> kRules = CGoodsShape<FyxmItem>::RulesWith(kSign);

} // namespace

const CInvoiceRules<CInvoice007::Record>& CInvoice007::Rules() { return kRules; }

} // namespace varnotte
