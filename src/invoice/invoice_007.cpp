#include "invoice/invoice_007.h"

namespace varnotte {

namespace {

using R = CInvoice007::Record;

constexpr auto kSign =
    Join(goods_sign::kHead, std::array<CSignStep<R>, 1>{VN_SIGN(R, jym)}, goods_sign::kParties,
         std::array<CSignStep<R>, 2>{VN_SIGN(R, yfpdm), VN_SIGN(R, yfphm)}, goods_sign::kTail);

} // namespace

const CInvoiceRules<CInvoice007::Record>& CInvoice007::Rules() {
    static const CInvoiceRules<Record> rules = CGoodsShape<FyxmItem>::RulesWith(kSign);
    return rules;
}

} // namespace varnotte
