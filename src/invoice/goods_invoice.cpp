/*
 * Defines the tables that drive reading and signing of the goods invoice shape, for both kinds of
 * fyxm record. Field tables feed the list layouts, the layouts become steps of the read table, and
 * RulesWith joins that table with the sign order of one type. Behaviour changes here by editing
 * table entries, and the order of entries matters. The sign layout attached to a list takes effect
 * only when a type's sign table names that list.
 */
#include "invoice/goods_invoice.h"

namespace varnotte {

namespace {

// One template serves FyxmItem, FyxmItem025 and QdxmItem, which inherit these members from
// CGoodsLine. Of the eleven values, fphxz, spsm and hsbz are read but have no entry in the sign
// layout below.
template <class Line>
constexpr std::array<CField<Line>, 11> kGoodsLineFields = {
    VN_FIELD(Line, fphxz), VN_FIELD(Line, spmc), VN_FIELD(Line, spsm), VN_FIELD(Line, ggxh),
    VN_FIELD(Line, dw),    VN_FIELD(Line, spsl), VN_FIELD(Line, dj),   VN_FIELD(Line, je),
    VN_FIELD(Line, sl),    VN_FIELD(Line, se),   VN_FIELD(Line, hsbz),
};

// A goods line in the sign text of types 004 and 007 (behind its number).
template <class Line>
constexpr std::array<CSignField<Line>, 8> kGoodsLineSign = {
    VN_ITEM_SIGN(Line, spmc, kPlain, 0),  VN_ITEM_SIGN(Line, ggxh, kPlain, 0),
    VN_ITEM_SIGN(Line, dw, kPlain, 0),    VN_ITEM_SIGN(Line, spsl, kDecimals, 8),
    VN_ITEM_SIGN(Line, dj, kDecimals, 8), VN_ITEM_SIGN(Line, je, kDecimals, 2),
    VN_ITEM_SIGN(Line, sl, kDecimals, 2), VN_ITEM_SIGN(Line, se, kDecimals, 2),
};

// The order of this table counts, not that of the struct, which declares je before se.
constexpr std::array<CField<QtxmItem>, 3> kQtxmFields = {
    VN_FIELD(QtxmItem, sl),
    VN_FIELD(QtxmItem, se),
    VN_FIELD(QtxmItem, je),
};

// Left without a general definition, so that a new fyxm record does not compile until it gets
// tables of its own.
template <class Fyxm> struct CFyxmTables;

// References to the shared tables, so the plain record adds no second copy to keep in step.
template <> struct CFyxmTables<FyxmItem> {
    static constexpr const auto& kFields = kGoodsLineFields<FyxmItem>;
    static constexpr const auto& kSign = kGoodsLineSign<FyxmItem>;
};

// Type 025: two more values behind hsbz, and a short line in the sign text.
template <> struct CFyxmTables<FyxmItem025> {
    // Eleven shared entries plus two make thirteen; a change to the shared table reaches type 025
    // as well.
    static constexpr auto kFields =
        Join(kGoodsLineFields<FyxmItem025>, std::array<CField<FyxmItem025>, 2>{
                                                VN_FIELD(FyxmItem025, hsdj),
                                                VN_FIELD(FyxmItem025, hsje),
                                            });
    // Amounts are cut or padded, never rounded: an hsje of "12.345" enters as "12.34", an spsl of
    // "2" as "2.00000000".
    static constexpr std::array<CSignField<FyxmItem025>, 4> kSign = {
        VN_ITEM_SIGN(FyxmItem025, spmc, kPlain, 0),
        VN_ITEM_SIGN(FyxmItem025, spsl, kDecimals, 8),
        VN_ITEM_SIGN(FyxmItem025, hsdj, kDecimals, 8),
        VN_ITEM_SIGN(FyxmItem025, hsje, kDecimals, 2),
    };
};

// The null table and zero size mean that qtxm items have no sign layout, so this list must not be
// put into a sign table.
template <class Fyxm>
const CItemList<CGoodsInvoice<Fyxm>, QtxmItem> kQtxmList{CListLayout<CGoodsInvoice<Fyxm>, QtxmItem>{
    "qtxm", "group", kQtxmFields.data(), kQtxmFields.size(), &CGoodsInvoice<Fyxm>::qtxmItem,
    &CGoodsInvoice<Fyxm>::qtxmList, &CGoodsInvoice<Fyxm>::qtxmCount, nullptr, 0, true}};

} // namespace

// The member pointers tie the list to its working record, its vector and its count in the invoice.
// Pointer and size come from the same table, so adding a field needs no second edit here.
template <class Fyxm>
const CItemList<CGoodsInvoice<Fyxm>, Fyxm> CGoodsShape<Fyxm>::kFyxmList{CListLayout<Record, Fyxm>{
    "fyxm", "group", CFyxmTables<Fyxm>::kFields.data(), CFyxmTables<Fyxm>::kFields.size(),
    &Record::fyxmItem, &Record::fyxmList, &Record::fyxmCount, CFyxmTables<Fyxm>::kSign.data(),
    CFyxmTables<Fyxm>::kSign.size(), true}};

// QdxmItem does not depend on Fyxm, so qdxm lines keep the eleven fields and the long sign layout
// even in the type 025 shape.
template <class Fyxm>
const CItemList<CGoodsInvoice<Fyxm>, QdxmItem> CGoodsShape<Fyxm>::kQdxmList{
    CListLayout<Record, QdxmItem>{
        "qdxm", "group", kGoodsLineFields<QdxmItem>.data(), kGoodsLineFields<QdxmItem>.size(),
        &Record::qdxmItem, &Record::qdxmList, &Record::qdxmCount, kGoodsLineSign<QdxmItem>.data(),
        kGoodsLineSign<QdxmItem>.size(), true}};

// The lists stand between the party fields and the totals. Searches run forward from the current
// position, so moving a step can make an element that is present go unfound. The members yylxdm
// and message have no step here.
template <class Fyxm>
const CReadStep<CGoodsInvoice<Fyxm>> CGoodsShape<Fyxm>::kRead[] = {
    VN_READ(Record, skpbh),
    VN_READ(Record, skpkl),
    VN_READ(Record, fplxdm),
    VN_READ(Record, fpzt),
    VN_READ(Record, xhdwsbh),
    VN_READ(Record, xhdwmc),
    VN_READ(Record, xhdwdzdh),
    VN_READ(Record, xhdwyhzh),
    VN_READ(Record, ghdwsbh),
    VN_READ(Record, ghdwmc),
    VN_READ(Record, ghdwdzdh),
    VN_READ(Record, ghdwyhzh),
    CRules<Record>::List(kFyxmList),
    CRules<Record>::List(kQdxmList),
    CRules<Record>::List(kQtxmList<Fyxm>),
    VN_READ(Record, hjje),
    VN_READ(Record, hjse),
    VN_READ(Record, jshj),
    VN_READ(Record, bz),
    VN_READ(Record, skr),
    VN_READ(Record, fhr),
    VN_READ(Record, kpr),
    VN_READ(Record, jmbbh),
    VN_READ(Record, zyspmc),
    VN_READ(Record, spsm),
    VN_READ(Record, qdbz),
    VN_READ(Record, ssyf),
    VN_READ(Record, kpjh),
    VN_READ(Record, tzdbh),
    VN_READ(Record, yfpdm),
    VN_READ(Record, yfphm),
    VN_READ(Record, fpdm),
    VN_READ(Record, fphm),
    VN_READ(Record, kprq),
    VN_READ(Record, skm),
    VN_READ(Record, jym),
    VN_READ(Record, tspzbz), // before qmz, unlike the declaration order
    VN_READ(Record, qmz),
};

// The header declares kRead without a bound, so its length can be taken only here, behind the
// initializer.
template <class Fyxm>
const std::size_t CGoodsShape<Fyxm>::kReadCount = std::size(CGoodsShape<Fyxm>::kRead);

// These two lines match the extern template declarations in the header, which keep other users
// from instantiating the tables themselves. A further Fyxm record needs a line in both places.
template struct CGoodsShape<FyxmItem>;
template struct CGoodsShape<FyxmItem025>;

} // namespace varnotte
