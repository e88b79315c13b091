/*
 * Holds two constant step tables for a flat invoice: one fills the members of CInvoice005 from
 * XML, the other turns those members into the sign text. Rules() hands both to CHandlerFrame as
 * one rule set. Parsing has to come first, since the sign steps work on whatever the read steps
 * left in the record.
 */
#include "invoice/invoice_005.h"

namespace varnotte {

namespace {

using R = CInvoice005;

constexpr CReadStep<R> kRead[] = {
    VN_READ(R, skpbh),  VN_READ(R, skpkl),  VN_READ(R, fplxdm), VN_READ(R, fpzt),
    VN_READ(R, ghfmc),  VN_READ(R, sfzhm),  VN_READ(R, ghfsbh), VN_READ(R, scqymc),
    VN_READ(R, cllx),   VN_READ(R, cpxh),   VN_READ(R, cd),     VN_READ(R, hgzh),
    VN_READ(R, jkzmsh), VN_READ(R, sjdh),   VN_READ(R, fdjhm),  VN_READ(R, cjhm),
    VN_READ(R, jshj),   VN_READ(R, xhdwmc), VN_READ(R, nshsbh), VN_READ(R, dh),
    VN_READ(R, zh),     VN_READ(R, dz),     VN_READ(R, khyh),   VN_READ(R, zzssl),
    VN_READ(R, zzsse),  VN_READ(R, bhsj),   VN_READ(R, wspzhm), VN_READ(R, dw),
    VN_READ(R, xcrs),   VN_READ(R, bz),     VN_READ(R, kpr),    VN_READ(R, yfpdm),
    VN_READ(R, yfphm),  VN_READ(R, fpdm),   VN_READ(R, fphm),   VN_READ(R, kprq),
    VN_READ(R, skm),    VN_READ(R, swjgdm), VN_READ(R, swjgmc), VN_READ(R, qmz),
};

// Of the 40 values read, 35 enter here; skpkl, fplxdm, scqymc, bz and qmz stay out. Row order is
// the order of the sign text and differs from the read order: swjgmc stands before swjgdm here,
// but after it above.
constexpr CSignStep<R> kSign[] = {
    VN_SIGN(R, fpdm),       VN_SIGN(R, fphm),   VN_SIGN(R, kprq),   VN_SIGN(R, skm),
    VN_SIGN(R, skpbh),      VN_SIGN(R, ghfmc),  VN_SIGN(R, sfzhm),  VN_SIGN(R, ghfsbh),
    VN_SIGN(R, cllx),       VN_SIGN(R, cpxh),   VN_SIGN(R, cd),     VN_SIGN(R, hgzh),
    VN_SIGN(R, jkzmsh),     VN_SIGN(R, sjdh),   VN_SIGN(R, fdjhm),  VN_SIGN(R, cjhm),
    VN_AMOUNT(R, jshj, 2),  VN_SIGN(R, xhdwmc), VN_SIGN(R, nshsbh), VN_SIGN(R, dh),
    VN_SIGN(R, zh),         VN_SIGN(R, dz),     VN_SIGN(R, khyh),   VN_AMOUNT(R, zzssl, 2),
    VN_AMOUNT(R, zzsse, 2), VN_SIGN(R, swjgmc), VN_SIGN(R, swjgdm), VN_AMOUNT(R, bhsj, 2),
    VN_SIGN(R, wspzhm),     VN_SIGN(R, dw),     VN_SIGN(R, xcrs),   VN_SIGN(R, kpr),
    VN_SIGN(R, yfpdm),      VN_SIGN(R, yfphm),  VN_STATUS(R, fpzt),
};

constexpr CInvoiceRules<R> kRules = InputSideRules(kRead, kSign);

} // namespace

const CInvoiceRules<CInvoice005>& CInvoice005::Rules() { return kRules; }

} // namespace varnotte
