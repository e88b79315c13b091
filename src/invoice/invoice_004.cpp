#include "invoice/invoice_004.h"

namespace varnotte {

namespace {

using R = CInvoice004::Record;

constexpr auto kSign = Join(goods_sign::kHead, goods_sign::kParties,
                            std::array<CSignStep<R>, 1>{VN_SIGN(R, tzdbh)}, goods_sign::kTail);

// Made while the module loads (the shape's read table is another file's), never later.
const CInvoiceRules<R> kRules = CGoodsShape<FyxmItem>::RulesWith(kSign);

} // namespace

const CInvoiceRules<CInvoice004::Record>& CInvoice004::Rules() { return kRules; }

} // namespace varnotte
