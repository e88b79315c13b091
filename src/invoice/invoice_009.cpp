/*
 * Drives the reading and signing of an invoice that carries a repeated list among its flat fields.
 * One list description ties the XML names to a working line, a vector and a counter in
 * CInvoice009. The read table uses it in the middle of the header fields, the sign table uses it
 * again at the end, and Rules() hands out both.
 */
#include "invoice/invoice_009.h"

namespace varnotte {

namespace {

using R = CInvoice009;

constexpr CField<FyxmItem009> kLineFields[] = {
    VN_FIELD(FyxmItem009, xmmc),
    VN_FIELD(FyxmItem009, bhsje),
    VN_FIELD(FyxmItem009, hsbz),
    VN_FIELD(FyxmItem009, sjje),
};

// A line has four values but signs two: hsbz and sjje are kept without entering the text. bhsje
// uses 2 decimals, so 12.5 is signed as 12.50.
constexpr CSignField<FyxmItem009> kLineSign[] = {
    VN_ITEM_SIGN(FyxmItem009, xmmc, kPlain, 0),
    VN_ITEM_SIGN(FyxmItem009, bhsje, kDecimals, 2),
};

constexpr CItemList<R, FyxmItem009> kFyxmList{CListLayout<R, FyxmItem009>{
    "fyxm", "group", kLineFields, std::size(kLineFields), &R::fyxmItem, &R::fyxmList, &R::fyxmCount,
    kLineSign, std::size(kLineSign), true}};

// Rows follow the document's layout, so the list step has to stay between qyd and yshwxx.
constexpr CReadStep<R> kRead[] = {
    VN_READ(R, skpbh),
    VN_READ(R, skpkl),
    CRules<R>::RawField("fplxdm", &R::fplxdm),
    VN_READ(R, fpzt),
    VN_READ(R, cyrsbh),
    VN_READ(R, cyrmc),
    VN_READ(R, spfsbh),
    VN_READ(R, spfmc),
    VN_READ(R, shrsbh),
    VN_READ(R, shrmc),
    VN_READ(R, fhrsbh),
    VN_READ(R, fhrmc),
    VN_READ(R, qyd),
    CRules<R>::List(kFyxmList),
    VN_READ(R, yshwxx),
    VN_READ(R, hjje),
    VN_READ(R, sl),
    VN_READ(R, se),
    VN_READ(R, jshj),
    VN_READ(R, czch),
    VN_READ(R, ccdw),
    VN_READ(R, bz),
    VN_READ(R, skr),
    VN_READ(R, fhr),
    VN_READ(R, kpr),
    VN_READ(R, tzdbh),
    VN_READ(R, yfpdm),
    VN_READ(R, yfphm),
    VN_READ(R, fpdm),
    VN_READ(R, fphm),
    VN_READ(R, kprq),
    VN_READ(R, skm),
    VN_READ(R, swjgdm),
    VN_READ(R, swjgmc),
    VN_READ(R, qmz),
};

// 31 of the 34 flat values, then the lines; skpkl, fplxdm and qmz stay out. Two groups add four
// more values, 35 in all.
constexpr CSignStep<R> kSign[] = {
    VN_SIGN(R, fpdm),      VN_SIGN(R, fphm),
    VN_SIGN(R, kprq),      VN_SIGN(R, skm),
    VN_SIGN(R, cyrmc),     VN_SIGN(R, cyrsbh),
    VN_SIGN(R, spfmc),     VN_SIGN(R, spfsbh),
    VN_SIGN(R, shrmc),     VN_SIGN(R, shrsbh),
    VN_SIGN(R, fhrmc),     VN_SIGN(R, fhrsbh),
    VN_SIGN(R, qyd),       VN_AMOUNT(R, hjje, 2),
    VN_AMOUNT(R, sl, 2),   VN_AMOUNT(R, se, 2),
    VN_AMOUNT(R, jshj, 2), VN_SIGN(R, skpbh),
    VN_SIGN(R, czch),      VN_SIGN(R, ccdw),
    VN_SIGN(R, swjgmc),    VN_SIGN(R, swjgdm),
    VN_SIGN(R, skr),       VN_SIGN(R, fhr),
    VN_SIGN(R, kpr),       VN_SIGN(R, bz),
    VN_SIGN(R, yshwxx),    VN_SIGN(R, tzdbh),
    VN_SIGN(R, yfpdm),     VN_SIGN(R, yfphm),
    VN_STATUS(R, fpzt),    CRules<R>::SignList(kFyxmList),
};

constexpr CInvoiceRules<R> kRules = InputSideRules(kRead, kSign);

} // namespace

const CInvoiceRules<CInvoice009>& CInvoice009::Rules() { return kRules; }

} // namespace varnotte
