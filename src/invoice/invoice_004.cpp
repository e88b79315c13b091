#include "invoice/invoice_004.h"

namespace varnotte {

namespace {

using R = CInvoice004::Record;

constexpr auto kSign = Join(goods_sign::kHead, goods_sign::kParties,
                            std::array<CSignStep<R>, 1>{VN_SIGN(R, tzdbh)}, goods_sign::kTail);

} // namespace

const CInvoiceRules<CInvoice004::Record>& CInvoice004::Rules() {
    static const CInvoiceRules<Record> rules = CGoodsShape<FyxmItem>::RulesWith(kSign);
    return rules;
}

} // namespace varnotte
