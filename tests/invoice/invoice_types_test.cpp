// The worked example of every type, byte for byte, through the dispatch as SignEX runs it.
#include "invoice/invoice_004.h"
#include "invoice/invoice_005.h"
#include "invoice/invoice_006.h"
#include "invoice/invoice_007.h"
#include "invoice/invoice_009.h"
#include "invoice/invoice_025.h"
#include "invoice/invoice_027.h"
#include "invoice/invoice_inspect.h"
#include "invoice_xml.h"

#include <gtest/gtest.h>
#include <type_traits>

namespace {

using namespace invoice_xml;

// The expected values of one example. The first key field doubles as the expected type code, and
// the signature has no member because the documents all carry the same qmz.
struct TypeCase {
    const char* name;
    std::string xml;
    std::string signText;
    std::string keyField1;
    std::string keyField2;
    std::string keyField3;
};

// The type 004 example: header, one fyxm line, the rest of the header.
std::string Goods(const std::string& fplxdm, const Fields& extraGroup, const Fields& beforeFpdm,
                  const Fields& afterKprq) {
    // Extra group fields go behind se, where type 025 finds its hsdj and hsje. Putting them
    // elsewhere could hide them, as the search only moves forward.
    Fields group = {{"spmc", "P"}, {"spsl", "2"},  {"dj", "50"},
                    {"je", "100"}, {"sl", "0.17"}, {"se", "17"}};
    group.insert(group.end(), extraGroup.begin(), extraGroup.end());
    // The two header extras have fixed places for the same reason: yfpdm and yfphm between jshj
    // and fpdm, jym between kprq and qmz. The list stands between the ghdw fields and the totals.
    return Input(Els({{"skpbh", "S9"},
                      {"fplxdm", fplxdm},
                      {"fpzt", "0"},
                      {"xhdwsbh", "X1"},
                      {"xhdwmc", "X"},
                      {"ghdwsbh", "G1"},
                      {"ghdwmc", "G"}}) +
                 List("fyxm", "1", {group}) +
                 Els({{"hjje", "100"}, {"hjse", "17"}, {"jshj", "117"}}) + Els(beforeFpdm) +
                 Els({{"fpdm", "A1"}, {"fphm", "B2"}, {"kprq", "K7"}}) + Els(afterKprq) +
                 El("qmz", "U0lH"));
}

std::vector<TypeCase> TypeCases() {
    const std::string example004 =
        "A1B2K7S9GG1100.0017.00117.00XX1N1P2.0000000050.00000000100.000.1717.00";
    // Type 007 adds J5 after K7 and Y1Y2 after X1; without those fields its text equals that of
    // 004. A 025 line ends 58.50000000 117.00, with hsdj and hsje in place of dj and je and no sl
    // or se. Type 027 cuts xsrq to ABCDEFGH, and its first 0.00 is an amount the document lacks.
    // Its second item gives only Q, 2 and 5, so 2.00000000, 50.00000000, 0.17 and 17.00 are
    // repeated from the first.
    return {
        {"Type004", Goods("004", {}, {}, {}), example004, "004", "A1", "B2"},
        {"Type007SameAs004WithoutItsFields", Goods("007", {}, {}, {}), example004, "007", "A1",
         "B2"},
        {"Type007", Goods("007", {}, {{"yfpdm", "Y1"}, {"yfphm", "Y2"}}, {{"jym", "J5"}}),
         "A1B2K7J5S9GG1100.0017.00117.00XX1Y1Y2N1P2.0000000050.00000000100.000.1717.00", "007",
         "A1", "B2"},
        {"Type026IsType007", Goods("026", {}, {{"yfpdm", "Y1"}, {"yfphm", "Y2"}}, {{"jym", "J5"}}),
         "A1B2K7J5S9GG1100.0017.00117.00XX1Y1Y2N1P2.0000000050.00000000100.000.1717.00", "026",
         "A1", "B2"},
        {"Type025", Goods("025", {{"hsdj", "58.5"}, {"hsje", "117"}}, {}, {}),
         "A1B2K7S9GG1100.0017.00117.00XX1N1P2.0000000058.50000000117.00", "025", "A1", "B2"},
        {"Type009",
         Input(Els({{"skpbh", "S1"},
                    {"fplxdm", "009"},
                    {"fpzt", "0"},
                    {"cyrsbh", "C1"},
                    {"cyrmc", "CN"},
                    {"qyd", "Q"}}) +
               List("fyxm", "2",
                    {{{"xmmc", "M1"}, {"bhsje", "10"}}, {{"xmmc", "M2"}, {"bhsje", "5.5"}}}) +
               Els({{"hjje", "15.5"},
                    {"sl", "0.11"},
                    {"se", "1.71"},
                    {"jshj", "17.21"},
                    {"kpr", "K"},
                    {"fpdm", "F1"},
                    {"fphm", "H1"},
                    {"kprq", "D8"},
                    {"skm", "X"},
                    {"qmz", "U0lH"}})),
         "F1H1D8XCNC1Q15.500.111.7117.21S1KN1M110.002M25.50", "009", "F1", "H1"},
        {"Type005",
         Input(Els({{"skpbh", "S9"},
                    {"fplxdm", "005"},
                    {"fpzt", "2"},
                    {"ghfmc", "G"},
                    {"sfzhm", "ID7"},
                    {"cllx", "L"},
                    {"jshj", "117"},
                    {"zzssl", "0.17"},
                    {"zzsse", "17"},
                    {"bhsj", "100"},
                    {"kpr", "K"},
                    {"fpdm", "A1"},
                    {"fphm", "B2"},
                    {"kprq", "K7"},
                    {"qmz", "U0lH"}})),
         "A1B2K7S9GID7L117.000.1717.00100.00KY", "005", "A1", "B2"},
        {"Type006",
         Input(Els({{"skpbh", "S9"},
                    {"fplxdm", "006"},
                    {"fpzt", "0"},
                    {"gfmc", "G"},
                    {"xfmc", "X"},
                    {"cpzh", "P5"},
                    {"cjhj", "88.5"},
                    {"bz", "R"},
                    {"fpdm", "A1"},
                    {"fphm", "B2"},
                    {"kprq", "K7"},
                    {"skm", "M3"},
                    {"qmz", "U0lH"}})),
         "A1B2K7M3S9GXP588.50RN", "006", "A1", "B2"},
        {"Type027",
         Output(El("fplxdm", "027") +
                El("fpxx",
                   El("group",
                      Els({{"fpdm", "A1"}, {"fphm", "B2"}, {"jyxplb", "J"}}) +
                          El("request_common_xssjts",
                             El("xssjts_xptxx", Els({{"lsh", "L1"},
                                                     {"ghfmc", "G"},
                                                     {"xsrq", "ABCDEFGHIJ"},
                                                     {"jshj", "117"},
                                                     {"hjje", "100"},
                                                     {"hjse", "17"},
                                                     {"bz", "R"}})) +
                                 El("xssjts_xmxxs",
                                    El("xssjts_xmxx", Els({{"xmmc", "P"},
                                                           {"xmxh", "1"},
                                                           {"xmsl", "2"},
                                                           {"xmdj", "50"},
                                                           {"xmje", "100"},
                                                           {"sl", "0.17"},
                                                           {"se", "17"}})) +
                                        El("xssjts_xmxx",
                                           Els({{"xmmc", "Q"}, {"xmxh", "2"}, {"xmje", "5"}}))) +
                                 El("xssjts_jsxxs", El("xssjts_jsxx", Els({{"jsxh", "1"},
                                                                           {"jsfs", "02"},
                                                                           {"kpbz", "1"},
                                                                           {"je", "117"}})))) +
                          El("qmz", "U0lH")))),
         "JA1B2ABCDEFGHGL10.00100.0017.00117.00R1P2.0000000050.00000000100.000.1717.002Q2."
         "0000000050.000000005.000.1717.00102Y117.00",
         "027", "A1", "B2"},
    };
}

// A separate fixture from the reading tests, so the examples can be run on their own by suite
// name.
class WorkedExample : public testing::TestWithParam<TypeCase> {};

TEST_P(WorkedExample, GivesSignTextKeyFieldsAndSignature) {
    const TypeCase& c = GetParam();
    // Goes through the dispatch instead of a handler, so the choice of handler by type code is
    // checked along with the text; 026, for one, must give the 007 layout.
    const varnotte::InvoiceFacts facts = varnotte::InspectInvoice(c.xml.c_str());
    ASSERT_EQ(facts.result, 0) << facts.message;
    // The code that the dispatch reports and the fplxdm that the handler reads are compared
    // separately, since a handler can miss its own field while the dispatch still knows the type.
    EXPECT_EQ(facts.typeCode, c.keyField1);
    EXPECT_EQ(facts.signText, c.signText);
    EXPECT_EQ(facts.keyField1, c.keyField1);
    EXPECT_EQ(facts.keyField2, c.keyField2);
    EXPECT_EQ(facts.keyField3, c.keyField3);
    // The same for all rows, so a new example has to carry this qmz at a place its handler
    // reaches.
    EXPECT_EQ(facts.signature, "U0lH");
}

// ValuesIn copies the rows, so the temporary vector may go away; the names stay valid because they
// are string literals.
INSTANTIATE_TEST_SUITE_P(Types, WorkedExample, testing::ValuesIn(TypeCases()), RowName());

// The entry calls each handler through its own class; 027 stands outside the base's family.
template <class H> constexpr bool kInBaseFamily = std::is_base_of_v<varnotte::CInvoiceBase, H>;
// Checked while compiling, so a handler that leaves the family stops the build before a test runs.
// The trait needs complete classes, which is why the header of each handler is included above.
static_assert(kInBaseFamily<varnotte::CInvoice004> && kInBaseFamily<varnotte::CInvoice005> &&
              kInBaseFamily<varnotte::CInvoice006> && kInBaseFamily<varnotte::CInvoice007> &&
              kInBaseFamily<varnotte::CInvoice009> && kInBaseFamily<varnotte::CInvoice025>);
// A CInvoice027 pointer does not convert to one of CInvoiceBase, so code that handles all types
// through the base cannot take it. The virtual destructors are required on both sides, so that
// deleting a derived object through a pointer to either class runs its full destructor.
static_assert(!kInBaseFamily<varnotte::CInvoice027> &&
              std::has_virtual_destructor_v<varnotte::CInvoice027> &&
              std::has_virtual_destructor_v<varnotte::CInvoiceBase>);

} // namespace
