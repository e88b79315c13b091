/*
 * Walks a nested output document into one CInvoice027 record and lays out the sign text from it.
 * The read table mixes navigation with field steps, so the current XML level passes from row to
 * row, and moving a row can change where it looks. Two list descriptions serve both tables:
 * reading fills their vectors, and signing goes through them after the header values.
 */
#include "invoice/invoice_027.h"

namespace varnotte {

namespace {

using R = CInvoice027;

constexpr CField<XmxxItem> kXmxxFields[] = {
    VN_FIELD(XmxxItem, xmmc), VN_FIELD(XmxxItem, xmsx), VN_FIELD(XmxxItem, xmxh),
    VN_FIELD(XmxxItem, xmdw), VN_FIELD(XmxxItem, ggxh), VN_FIELD(XmxxItem, xmsl),
    VN_FIELD(XmxxItem, xmdj), VN_FIELD(XmxxItem, xmbm), VN_FIELD(XmxxItem, xmje),
    VN_FIELD(XmxxItem, sl),   VN_FIELD(XmxxItem, se),   VN_FIELD(XmxxItem, xmkzzd),
};

// All 12 values of a line are signed, in an order of their own: xmxh leads here although xmmc
// leads the struct. xmsl and xmdj use 8 decimals, while xmje, sl and se use 2, so 1.5 becomes
// 1.50000000 or 1.50.
constexpr CSignField<XmxxItem> kXmxxSign[] = {
    VN_ITEM_SIGN(XmxxItem, xmxh, kPlain, 0),    VN_ITEM_SIGN(XmxxItem, xmmc, kPlain, 0),
    VN_ITEM_SIGN(XmxxItem, ggxh, kPlain, 0),    VN_ITEM_SIGN(XmxxItem, xmdw, kPlain, 0),
    VN_ITEM_SIGN(XmxxItem, xmsl, kDecimals, 8), VN_ITEM_SIGN(XmxxItem, xmdj, kDecimals, 8),
    VN_ITEM_SIGN(XmxxItem, xmje, kDecimals, 2), VN_ITEM_SIGN(XmxxItem, sl, kDecimals, 2),
    VN_ITEM_SIGN(XmxxItem, se, kDecimals, 2),   VN_ITEM_SIGN(XmxxItem, xmsx, kPlain, 0),
    VN_ITEM_SIGN(XmxxItem, xmbm, kPlain, 0),    VN_ITEM_SIGN(XmxxItem, xmkzzd, kPlain, 0),
};

constexpr CField<JsxxItem> kJsxxFields[] = {
    VN_FIELD(JsxxItem, jsxh), VN_FIELD(JsxxItem, jsfs), VN_FIELD(JsxxItem, kpbz),
    VN_FIELD(JsxxItem, kh),   VN_FIELD(JsxxItem, je),   VN_FIELD(JsxxItem, jskzzd),
};

constexpr CSignField<JsxxItem> kJsxxSign[] = {
    VN_ITEM_SIGN(JsxxItem, jsxh, kPlain, 0),  VN_ITEM_SIGN(JsxxItem, jsfs, kPlain, 0),
    VN_ITEM_SIGN(JsxxItem, kpbz, kFlag, 0),   VN_ITEM_SIGN(JsxxItem, kh, kPlain, 0),
    VN_ITEM_SIGN(JsxxItem, je, kDecimals, 2), VN_ITEM_SIGN(JsxxItem, jskzzd, kPlain, 0),
};

// The nullptr stands where type 009 gives its counter member, so the number of lines is known from
// the vector alone.
constexpr CItemList<R, XmxxItem> kXmxxList{CListLayout<R, XmxxItem>{
    "xssjts_xmxxs", "xssjts_xmxx", kXmxxFields, std::size(kXmxxFields), &R::xmxxItem, &R::xmxxList,
    nullptr, kXmxxSign, std::size(kXmxxSign), false}};

constexpr CItemList<R, JsxxItem> kJsxxList{CListLayout<R, JsxxItem>{
    "xssjts_jsxxs", "xssjts_jsxx", kJsxxFields, std::size(kJsxxFields), &R::jsxxItem, &R::jsxxList,
    nullptr, kJsxxSign, std::size(kJsxxSign), false}};

using Step = CRules<R>;

// Seven Enter steps lead down into xssjts_xptxx. The first Leave is needed because both lists are
// siblings of that element, the second because yfpdm to ykfsje lie beside request_common_xssjts. A
// list step must end on the level where it began, as no navigation stands between the two lists.
constexpr CReadStep<R> kRead[] = {
    Step::Find("business"),
    Step::Enter(),
    Step::Find("body"),
    Step::Enter(),
    Step::Find("output"),
    Step::Enter(),
    VN_READ(R, fplxdm),
    Step::Find("fpxx"),
    Step::Enter(),
    Step::Find("group"),
    Step::Enter(),
    VN_READ(R, fpdm),
    VN_READ(R, fphm),
    VN_READ(R, jyxplb),
    VN_READ(R, fpzt),
    VN_READ(R, kprq),
    VN_READ(R, kpsj),
    VN_READ(R, skpbh),
    VN_READ(R, skm),
    VN_READ(R, jym),
    Step::Find("request_common_xssjts"),
    Step::Enter(),
    Step::Find("xssjts_xptxx"),
    Step::Enter(),
    VN_READ(R, lsh),
    VN_READ(R, nsrsbh),
    VN_READ(R, nsrmc),
    VN_READ(R, dsbz),
    VN_READ(R, xhf_nsrsbh),
    VN_READ(R, xhfmc),
    VN_READ(R, xhf_dz),
    VN_READ(R, xhf_dh),
    VN_READ(R, xhf_yhzh),
    VN_READ(R, ghfmc),
    VN_READ(R, ghf_nsrsbh),
    VN_READ(R, ghf_sj),
    VN_READ(R, sky),
    VN_READ(R, xsrq),
    VN_READ(R, jylx),
    VN_READ(R, y_lsh),
    VN_READ(R, xslx),
    VN_READ(R, thhyy),
    VN_READ(R, jshj),
    VN_READ(R, bkkpje),
    VN_READ(R, bkkpsm),
    VN_READ(R, bxbz),
    VN_READ(R, hjje),
    VN_READ(R, hjse),
    VN_READ(R, sphhs),
    VN_READ(R, bz),
    VN_READ(R, hykzzd),
    Step::Leave(),
    Step::List(kXmxxList),
    Step::List(kJsxxList),
    Step::Leave(),
    VN_READ(R, yfpdm),
    VN_READ(R, yfphm),
    VN_READ(R, zfrq),
    VN_READ(R, zfr),
    VN_READ(R, qmcs),
    VN_READ(R, qmz),
    VN_READ(R, ykfsje),
};

// The text opens with jyxplb, not fpdm; fpzt, skm, yfpdm and yfphm are read but not signed. xsrq
// gives its first 8 characters, so 1234567890 enters as 12345678. With two xmxx lines and one jsxx
// line, 26 + 24 + 6 = 56 values are taken.
constexpr CSignStep<R> kSign[] = {
    VN_SIGN(R, jyxplb),        VN_SIGN(R, fpdm),
    VN_SIGN(R, fphm),          CRules<R>::Sign("xsrq", &R::xsrq, SignFormat::kFirst8),
    VN_SIGN(R, jym),           VN_SIGN(R, skpbh),
    VN_SIGN(R, ghfmc),         VN_SIGN(R, ghf_nsrsbh),
    VN_SIGN(R, lsh),           VN_AMOUNT(R, bkkpje, 2),
    VN_AMOUNT(R, hjje, 2),     VN_AMOUNT(R, hjse, 2),
    VN_AMOUNT(R, jshj, 2),     VN_SIGN(R, xhfmc),
    VN_SIGN(R, xhf_nsrsbh),    VN_SIGN(R, xhf_dz),
    VN_SIGN(R, xhf_dh),        VN_SIGN(R, xhf_yhzh),
    VN_SIGN(R, kprq),          VN_SIGN(R, sky),
    VN_SIGN(R, jylx),          VN_SIGN(R, xslx),
    VN_SIGN(R, thhyy),         VN_SIGN(R, bz),
    VN_SIGN(R, y_lsh),         VN_SIGN(R, sphhs),
    Step::SignList(kXmxxList), Step::SignList(kJsxxList),
};

// Entries are matched by position. The last five all point to string members, so swapping fpdm and
// fphm would still compile and exchange keyField2 and keyField3.
constexpr CInvoiceRules<R> kRules = {nullptr,  nullptr,          kRead,       std::size(kRead),
                                     kSign,    std::size(kSign), &R::message, &R::fplxdm,
                                     &R::fpdm, &R::fphm,         &R::qmz};

} // namespace

const CInvoiceRules<CInvoice027>& CInvoice027::Rules() { return kRules; }

} // namespace varnotte
