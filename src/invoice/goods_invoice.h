// The document shape that types 004, 007/026 and 025 share: the header fields, the lists fyxm,
// qdxm and qtxm of "group" elements, the rest of the header. The types differ in their sign
// text only (and 025 in two more values per fyxm group).
#ifndef VARNOTTE_INVOICE_GOODS_INVOICE_H
#define VARNOTTE_INVOICE_GOODS_INVOICE_H

#include "invoice/invoice_base.h"
#include "invoice/invoice_rules.h"

#include <array>
#include <string>
#include <vector>

namespace varnotte {

// The eleven values of a goods line, in reading order.
struct CGoodsLine {
    FieldValue fphxz;
    FieldValue spmc;
    FieldValue spsm;
    FieldValue ggxh;
    FieldValue dw;
    FieldValue spsl;
    FieldValue dj;
    FieldValue je;
    FieldValue sl;
    FieldValue se;
    FieldValue hsbz;
};

struct FyxmItem : CGoodsLine {};
struct QdxmItem : CGoodsLine {};

// A type 025 fyxm group carries the unit price and amount with tax behind hsbz.
struct FyxmItem025 : CGoodsLine {
    FieldValue hsdj;
    FieldValue hsje;
};

// Read sl, se, je; kept, never signed.
struct QtxmItem {
    FieldValue sl;
    FieldValue je;
    FieldValue se;
};

// The members of the shared shape, in declaration order; Fyxm is FyxmItem, or FyxmItem025 for
// type 025. Working records are never cleared: a value a later group lacks repeats the last
// group's.
template <class Fyxm> class CGoodsInvoice : public CInvoiceBase {
  public:
    Fyxm fyxmItem;
    QdxmItem qdxmItem;
    QtxmItem qtxmItem;
    FieldValue yylxdm;
    FieldValue skpbh;
    FieldValue skpkl;
    FieldValue fplxdm;
    FieldValue fpzt;
    FieldValue xhdwsbh;
    FieldValue xhdwmc;
    FieldValue xhdwdzdh;
    FieldValue xhdwyhzh;
    FieldValue ghdwsbh;
    FieldValue ghdwmc;
    FieldValue ghdwdzdh;
    FieldValue ghdwyhzh;
    ItemList<Fyxm> fyxmList{CStoreAllocator<Fyxm>(valueStore)};
    ItemList<QdxmItem> qdxmList{CStoreAllocator<QdxmItem>(valueStore)};
    ItemList<QtxmItem> qtxmList{CStoreAllocator<QtxmItem>(valueStore)};
    FieldValue hjje;
    FieldValue hjse;
    FieldValue jshj;
    FieldValue bz;
    FieldValue skr;
    FieldValue fhr;
    FieldValue kpr;
    FieldValue jmbbh;
    FieldValue zyspmc;
    FieldValue spsm;
    FieldValue qdbz;
    FieldValue ssyf;
    FieldValue kpjh;
    FieldValue tzdbh;
    FieldValue yfpdm;
    FieldValue yfphm;
    FieldValue fpdm;
    FieldValue fphm;
    FieldValue kprq;
    FieldValue skm;
    FieldValue jym;
    FieldValue qmz;
    FieldValue tspzbz;
    FieldValue message;
    int fyxmCount = 0;
    int qdxmCount = 0;
    int qtxmCount = 0;
};

// The shape's tables, defined once in goods_invoice.cpp for both Fyxm records. The lists carry
// the sign layout of their items; a type's sign table decides whether a list enters it.
template <class Fyxm> struct CGoodsShape {
    using Record = CGoodsInvoice<Fyxm>;
    static const CItemList<Record, Fyxm> kFyxmList;
    static const CItemList<Record, QdxmItem> kQdxmList;
    static const CReadStep<Record> kRead[];
    static const std::size_t kReadCount;
    // The rules of one type of the shape, given its sign text order.
    template <std::size_t N>
    static CInvoiceRules<Record> RulesWith(const std::array<CSignStep<Record>, N>& sign) {
        return InputSideRules<Record>(kRead, kReadCount, sign.data(), N);
    }
};

extern template struct CGoodsShape<FyxmItem>;
extern template struct CGoodsShape<FyxmItem025>;

// The runs of the sign text that types 004 and 007/026 share; each type puts its own members
// between them.
namespace goods_sign {
using R = CGoodsInvoice<FyxmItem>;
inline constexpr std::array<CSignStep<R>, 4> kHead = {
    VN_SIGN(R, fpdm),
    VN_SIGN(R, fphm),
    VN_SIGN(R, kprq),
    VN_SIGN(R, skm),
};
inline constexpr std::array<CSignStep<R>, 16> kParties = {
    VN_SIGN(R, skpbh),    VN_SIGN(R, ghdwmc),    VN_SIGN(R, ghdwsbh),   VN_SIGN(R, ghdwdzdh),
    VN_SIGN(R, ghdwyhzh), VN_AMOUNT(R, hjje, 2), VN_AMOUNT(R, hjse, 2), VN_AMOUNT(R, jshj, 2),
    VN_SIGN(R, xhdwmc),   VN_SIGN(R, xhdwsbh),   VN_SIGN(R, xhdwdzdh),  VN_SIGN(R, xhdwyhzh),
    VN_SIGN(R, skr),      VN_SIGN(R, fhr),       VN_SIGN(R, kpr),       VN_SIGN(R, bz),
};
inline constexpr std::array<CSignStep<R>, 4> kTail = {
    VN_STATUS(R, fpzt),
    VN_SIGN(R, tspzbz),
    CRules<R>::SignList(CGoodsShape<FyxmItem>::kFyxmList),
    CRules<R>::SignList(CGoodsShape<FyxmItem>::kQdxmList),
};
} // namespace goods_sign

} // namespace varnotte

#endif // VARNOTTE_INVOICE_GOODS_INVOICE_H
