/*
 * Maps a flat invoice onto CInvoice006 and then into its sign text. The read table lists the XML
 * fields in search order, and the sign table picks from the members they filled. kRules binds the
 * two together with the key fields that the dispatch copies out after a successful parse; callers
 * get the set through Rules().
 */
#include "invoice/invoice_006.h"

namespace varnotte {

namespace {

using R = CInvoice006;

constexpr CReadStep<R> kRead[] = {
    VN_READ(R, skpbh),     VN_READ(R, skpkl),      VN_READ(R, fplxdm),    VN_READ(R, fpzt),
    VN_READ(R, gfmc),      VN_READ(R, gfdm),       VN_READ(R, gfdz),      VN_READ(R, gfdh),
    VN_READ(R, xfmc),      VN_READ(R, xfdm),       VN_READ(R, xfdz),      VN_READ(R, xfdh),
    VN_READ(R, cpzh),      VN_READ(R, djzh),       VN_READ(R, cllx),      VN_READ(R, clsbh),
    VN_READ(R, cpxh),      VN_READ(R, zrdclglsmc), VN_READ(R, jypmdwmc),  VN_READ(R, jypmdwdz),
    VN_READ(R, jypmdwsbh), VN_READ(R, jypmdwyhzh), VN_READ(R, jypmdwdh),  VN_READ(R, escscmc),
    VN_READ(R, escscsbh),  VN_READ(R, escscdz),    VN_READ(R, escscyhzh), VN_READ(R, escscdh),
    VN_READ(R, cjhj),      VN_READ(R, kpr),        VN_READ(R, bz),        VN_READ(R, yfpdm),
    VN_READ(R, yfphm),     VN_READ(R, fpdm),       VN_READ(R, fphm),      VN_READ(R, kprq),
    VN_READ(R, skm),       VN_READ(R, qmz),
};

// 35 of the 38 values read are signed; skpkl, fplxdm and qmz are left out. cjhj is the one amount
// step, and fpzt, the one status step, closes the text although it is among the first values read.
constexpr CSignStep<R> kSign[] = {
    VN_SIGN(R, fpdm),     VN_SIGN(R, fphm),      VN_SIGN(R, kprq),       VN_SIGN(R, skm),
    VN_SIGN(R, skpbh),    VN_SIGN(R, gfmc),      VN_SIGN(R, gfdm),       VN_SIGN(R, gfdz),
    VN_SIGN(R, gfdh),     VN_SIGN(R, xfmc),      VN_SIGN(R, xfdm),       VN_SIGN(R, xfdz),
    VN_SIGN(R, xfdh),     VN_SIGN(R, cpzh),      VN_SIGN(R, djzh),       VN_SIGN(R, cllx),
    VN_SIGN(R, clsbh),    VN_SIGN(R, cpxh),      VN_SIGN(R, zrdclglsmc), VN_SIGN(R, jypmdwmc),
    VN_SIGN(R, jypmdwdz), VN_SIGN(R, jypmdwsbh), VN_SIGN(R, jypmdwyhzh), VN_SIGN(R, jypmdwdh),
    VN_SIGN(R, escscmc),  VN_SIGN(R, escscsbh),  VN_SIGN(R, escscdz),    VN_SIGN(R, escscyhzh),
    VN_SIGN(R, escscdh),  VN_AMOUNT(R, cjhj, 2), VN_SIGN(R, kpr),        VN_SIGN(R, bz),
    VN_SIGN(R, yfpdm),    VN_SIGN(R, yfphm),     VN_STATUS(R, fpzt),
};

constexpr CInvoiceRules<R> kRules = InputSideRules(kRead, kSign);

} // namespace

const CInvoiceRules<CInvoice006>& CInvoice006::Rules() { return kRules; }

} // namespace varnotte
