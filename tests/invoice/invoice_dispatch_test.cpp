// The dispatch by type code, the list count bound, and what the inspection reports.
#include "invoice/invoice_004.h"
#include "invoice/invoice_009.h"
#include "invoice/invoice_dispatch.h"
#include "invoice/invoice_inspect.h"
#include "invoice_xml.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace invoice_xml;
using varnotte::CheckInvoice;
using varnotte::InspectInvoice;

// 发票类型错误！
const std::string kTypeMessage = "\xB7\xA2\xC6\xB1\xC0\xE0\xD0\xCD\xB4\xED\xCE\xF3\xA3\xA1";
// 发票明细数量超出范围！
const std::string kCountMessage =
    "\xB7\xA2\xC6\xB1\xC3\xF7\xCF\xB8\xCA\xFD\xC1\xBF\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7\xA3\xA1";

// Pins the order of the table and not just its content: adding or moving an entry must be repeated
// in the expected list.
TEST(Dispatch, TableHoldsTheCodesInComparisonOrder) {
    std::size_t count = 0;
    const varnotte::InvoiceHandlerEntry* entries = varnotte::InvoiceHandlers(count);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < count; ++i) {
        codes.push_back(entries[i].typeCode);
    }
    EXPECT_EQ(codes,
              (std::vector<std::string>{"005", "006", "009", "004", "007", "026", "025", "027"}));
}

struct RouteCase {
    const char* name;
    const char* code;
    const char* handler;
};

class DispatchRoute : public testing::TestWithParam<RouteCase> {};

TEST_P(DispatchRoute, CodeReachesItsHandler) {
    const std::string code = GetParam().code;
    // Code 027 is built with Output and gets an empty fpxx, the other codes with Input. The rest
    // of the document stays empty, so the route depends on the code alone.
    const std::string xml =
        code == "027" ? Output(El("fplxdm", code) + El("fpxx", "")) : Input(El("fplxdm", code));
    const varnotte::InvoiceCheck check = CheckInvoice(xml.c_str());
    EXPECT_EQ(check.facts.result, 0);
    EXPECT_EQ(check.facts.typeCode, code);
    EXPECT_EQ(check.handlerName, GetParam().handler);
    EXPECT_EQ(check.facts.keyField1, code);
}

// Codes 007 and 026 share one handler; the type code reported must still be the one that was read.
INSTANTIATE_TEST_SUITE_P(Codes, DispatchRoute,
                         testing::ValuesIn(std::vector<RouteCase>{
                             {"Code005", "005", "CInvoice005"},
                             {"Code006", "006", "CInvoice006"},
                             {"Code009", "009", "CInvoice009"},
                             {"Code004", "004", "CInvoice004"},
                             {"Code007", "007", "CInvoice007"},
                             {"Code026", "026", "CInvoice007"},
                             {"Code025", "025", "CInvoice025"},
                             {"Code027", "027", "CInvoice027"},
                         }),
                         RowName());

struct RejectCase {
    const char* name;
    std::string xml;
    // The code as read, blanks included; it is reported even though no handler takes it.
    std::string typeCode;
};

class DispatchReject : public testing::TestWithParam<RejectCase> {};

TEST_P(DispatchReject, CodeNotInTableGivesTypeError) {
    // A std::string cannot hold a null pointer, so this row is picked out by its name. Renaming it
    // would turn it into a second empty text.
    const char* xml = GetParam().name == std::string("NullText") ? nullptr : GetParam().xml.c_str();
    const varnotte::InvoiceFacts facts = InspectInvoice(xml);
    EXPECT_EQ(facts.result, -1000);
    EXPECT_EQ(facts.message, kTypeMessage);
    EXPECT_EQ(facts.typeCode, GetParam().typeCode);
    EXPECT_EQ(facts.signText, "");
    EXPECT_EQ(CheckInvoice(xml).handlerName, "");
}

// Codes are compared untrimmed: "004 " and " 009" are rejected although the bare codes are in the
// table. Text that is no XML ends in the same type error as a missing code.
INSTANTIATE_TEST_SUITE_P(Codes, DispatchReject,
                         testing::ValuesIn(std::vector<RejectCase>{
                             {"ShortCode", Input(El("fplxdm", "4")), "4"},
                             {"TrailingBlank", Input(El("fplxdm", "004 ")), "004 "},
                             {"LeadingBlank", Input(El("fplxdm", " 009")), " 009"},
                             {"EmptyCode", Input(El("fplxdm", "")), ""},
                             {"NoCode", Input(El("fpdm", "1")), ""},
                             {"EmptyText", "", ""},
                             {"NullText", "", ""},
                             {"NotXml", "004", ""},
                         }),
                         RowName());

// The output element stands first in the document, yet the code of the input is expected, so the
// position does not decide. Blanks around the code are kept.
TEST(Dispatch, InputWinsOverOutputAndBodyWithoutBusinessIsRead) {
    EXPECT_EQ(varnotte::ReadInvoiceTypeCode(
                  "<business><body><output><fplxdm>027</fplxdm></output><input><fplxdm>009"
                  "</fplxdm></input></body></business>"),
              "009");
    EXPECT_EQ(varnotte::ReadInvoiceTypeCode("<body><input><fplxdm>005</fplxdm></input></body>"),
              "005");
    EXPECT_EQ(varnotte::ReadInvoiceTypeCode(Input(El("fplxdm", " 009 ")).c_str()), " 009 ");
}

// A count far beyond any invoice fails before any item of the list is built; counts up to the
// bound repeat the last group as documented.
TEST(ListBound, CountAboveBoundFailsBeforeBuildingItems) {
    // The first count is one above the bound. The second has 20 digits and does not fit 64 bits,
    // so it checks that an overflowing count is refused and does not wrap to a small one.
    for (const char* count : {"100001", "99999999999999999999"}) {
        const std::string xml = Input(El("fplxdm", "004") + List("fyxm", count, {{{"spmc", "P"}}}));
        varnotte::CInvoice004 goods;
        EXPECT_EQ(goods.ParseInvoice(xml.c_str()), -1002) << count;
        EXPECT_EQ(goods.GetErrorText(), kCountMessage);
        EXPECT_TRUE(goods.fyxmList.empty());
        const varnotte::InvoiceFacts facts = InspectInvoice(xml.c_str());
        EXPECT_EQ(facts.result, -1002);
        EXPECT_EQ(facts.message, kCountMessage);
        EXPECT_EQ(facts.signText, "");
    }
    // The bound holds for qdxm as well, here without a single group.
    const std::string qdxm = Input(El("fplxdm", "004") + List("qdxm", "100001", {}));
    EXPECT_EQ(InspectInvoice(qdxm.c_str()).result, -1002);
}

// One group is given for a count of 100000, so the items behind the first repeat it, and the last
// must still show "M".
TEST(ListBound, CountAtBoundRepeatsLastGroup) {
    varnotte::CInvoice009 freight;
    ASSERT_EQ(freight.ParseInvoice(
                  Input(El("fplxdm", "009") + List("fyxm", "100000", {{{"xmmc", "M"}}})).c_str()),
              0);
    EXPECT_EQ(freight.fyxmCount, 100000);
    // Stops the test on a wrong size, since back() on an empty list is undefined.
    ASSERT_EQ(freight.fyxmList.size(), 100000u);
    EXPECT_EQ(freight.fyxmList.back().xmmc, "M");
}

// Repeats may copy what the document holds plus 64 MiB: one 1 KB value repeated 100000 times
// (100 MB) fails as out of range instead of exhausting memory; 60000 times (60 MB) is read.
TEST(ListBound, RepeatsBeyondTheDocumentAndAllowanceFailBeforeMemoryRunsOut) {
    const std::string value(1024, 'v');
    // 100000 times 1024 bytes is 102400000, above the allowance of 67108864; 60000 times makes
    // 61440000 and stays below it. Both counts keep within the bound of 100000, so the size alone
    // decides.
    for (const auto& [count, result] :
         {std::pair<const char*, int>{"100000", -1002}, std::pair<const char*, int>{"60000", 0}}) {
        const std::string xml =
            Input(El("fplxdm", "004") + List("fyxm", count, {{{"spmc", value}}}));
        varnotte::CInvoice004 goods;
        EXPECT_EQ(goods.ParseInvoice(xml.c_str()), result) << count;
        if (result != 0) {
            EXPECT_EQ(goods.GetErrorText(), kCountMessage);
            // Items built before the limit was reached must not be left behind.
            EXPECT_TRUE(goods.fyxmList.empty());
        }
    }
}

// Null means the path was not recorded at all, unlike an entry with found set to false. The
// pointer leads into check and must not outlive it.
const varnotte::FieldCheck* FindField(const varnotte::InvoiceCheck& check,
                                      const std::string& path) {
    for (const varnotte::FieldCheck& field : check.fields) {
        if (field.path == path) {
            return &field;
        }
    }
    return nullptr;
}

TEST(Check, ReportsFieldsListsAndSignTextParts) {
    // fphm stands before fpdm: read fpdm, miss fphm although it is there.
    const std::string xml = Input(
        El("fplxdm", "004") + List("fyxm", "3", {{{"spmc", "P"}, {"spsl", "2"}}, {{"spmc", "Q"}}}) +
        Els({{"fphm", "B"}, {"fpdm", "A"}}));
    const varnotte::InvoiceCheck check = CheckInvoice(xml.c_str());
    EXPECT_EQ(check.xmlErrorText, "");
    EXPECT_EQ(check.handlerName, "CInvoice004");
    ASSERT_EQ(check.facts.result, 0);

    const varnotte::FieldCheck* fpdm = FindField(check, "business/body/input/fpdm");
    ASSERT_NE(fpdm, nullptr);
    EXPECT_TRUE(fpdm->found);
    EXPECT_EQ(fpdm->value, "A");
    const varnotte::FieldCheck* fphm = FindField(check, "business/body/input/fphm");
    ASSERT_NE(fphm, nullptr);
    // fphm is in the document but before fpdm, which was read first, so the search has already
    // passed it. The flag separates this from skm below, which is nowhere.
    EXPECT_FALSE(fphm->found);
    EXPECT_TRUE(fphm->standsEarlier);
    const varnotte::FieldCheck* skm = FindField(check, "business/body/input/skm");
    ASSERT_NE(skm, nullptr);
    EXPECT_FALSE(skm->found);
    EXPECT_FALSE(skm->standsEarlier);
    // Groups are numbered from 1 in a path, so group[2] is the second one.
    const varnotte::FieldCheck* spmc = FindField(check, "business/body/input/fyxm/group[2]/spmc");
    ASSERT_NE(spmc, nullptr);
    EXPECT_EQ(spmc->value, "Q");
    const varnotte::FieldCheck* yylxdm = FindField(check, "business/body/@yylxdm");
    ASSERT_NE(yylxdm, nullptr);
    EXPECT_EQ(yylxdm->value, "1");

    ASSERT_GE(check.lists.size(), 3u);
    // The count is 3 but two groups are there; both numbers are reported, so the repeated line can
    // be seen.
    EXPECT_EQ(check.lists[0].name, "fyxm");
    EXPECT_EQ(check.lists[0].countText, "3");
    EXPECT_EQ(check.lists[0].count, 3);
    EXPECT_EQ(check.lists[0].groupsPresent, 2);
    // A list missing from the document still has its entry, with 0 groups.
    EXPECT_EQ(check.lists[1].name, "qdxm");
    EXPECT_EQ(check.lists[1].groupsPresent, 0);

    std::string joined;
    for (const varnotte::SignTextPart& part : check.signTextParts) {
        joined += part.value;
    }
    // The parts joined in order must give the sign text exactly, so none may be missing, doubled
    // or out of place.
    EXPECT_EQ(joined, check.facts.signText);
    // Recording the parts must not change the text, so the plain inspection has to give the same
    // one.
    EXPECT_EQ(check.facts.signText, InspectInvoice(xml.c_str()).signText);
    ASSERT_FALSE(check.signTextParts.empty());
    EXPECT_EQ(check.signTextParts[0].source, "fpdm");
    const auto line3 = std::find_if(
        check.signTextParts.begin(), check.signTextParts.end(),
        [](const varnotte::SignTextPart& part) { return part.source == "fyxm line 3 spsl"; });
    ASSERT_NE(line3, check.signTextParts.end());
    EXPECT_EQ(line3->value, "2.00000000"); // repeated from group 1 through group 2
}

// Fields standing too early are told apart from absent ones at every level, in every group.
TEST(Check, FindsFieldsStandingTooEarlyInEveryGroup) {
    const Fields late = {{"ggxh", "G"}, {"spmc", "P"}}; // ggxh is searched after spmc
    // fpzt comes before the type code and fphm before fpdm. Groups 2 and 4 hold ggxh too early,
    // while groups 1 and 3 have none and must not be listed.
    const std::string xml =
        Input(Els({{"fpzt", "0"}, {"fplxdm", "004"}}) +
              List("fyxm", "4", {{{"spmc", "P"}}, late, {{"spmc", "Q"}}, late}) +
              Els({{"fphm", "B"}, {"fpdm", "A"}}));
    const varnotte::InvoiceCheck check = CheckInvoice(xml.c_str());
    std::vector<std::string> early;
    for (const varnotte::FieldCheck& field : check.fields) {
        if (field.standsEarlier) {
            early.push_back(field.path);
        }
    }
    // The paths follow the order of searching, not that of the document's groups alone: fpzt, then
    // the list's groups, then fphm.
    EXPECT_EQ(early, (std::vector<std::string>{
                         "business/body/input/fpzt", "business/body/input/fyxm/group[2]/ggxh",
                         "business/body/input/fyxm/group[4]/ggxh", "business/body/input/fphm"}));
}

// The result is -1000, the same as for an unknown type; the XML error text is what tells the two
// apart.
TEST(Check, ReportsXmlFaultAndUnhandledType) {
    const varnotte::InvoiceCheck broken = CheckInvoice("<business><body>");
    EXPECT_NE(broken.xmlErrorText, "");
    EXPECT_EQ(broken.facts.result, -1000);
    EXPECT_EQ(broken.handlerName, "");
    EXPECT_TRUE(broken.fields.empty());
}

// "=" directly before the tag's end: the value is the character that stopped it, ">", and a
// lone ">" after another attribute's "=" is that attribute's value. A count reads 0 from ">"
// as from "", so the sign text is the one of empty values.
struct AttributeEdgeRow {
    const char* name;
    std::string body; // the body start tag
    std::string list; // the fyxm start tag
    std::string yylxdm;
    std::string countText;
};

class CheckAttributeEdge : public testing::TestWithParam<AttributeEdgeRow> {};

// The closing tags are fixed, so the texts passed must be start tags of body and fyxm.
std::string WithTags(const std::string& body, const std::string& list) {
    return "<business>" + body + "<input>" + El("fplxdm", "004") + El("fpdm", "A") + list +
           El("group", El("spmc", "P")) + "</fyxm></input></body></business>";
}

TEST_P(CheckAttributeEdge, ShowsTheValueAndKeepsTheSignText) {
    const AttributeEdgeRow& row = GetParam();
    const varnotte::InvoiceCheck check = CheckInvoice(WithTags(row.body, row.list).c_str());
    ASSERT_EQ(check.facts.result, 0);
    const varnotte::FieldCheck* yylxdm = FindField(check, "business/body/@yylxdm");
    ASSERT_NE(yylxdm, nullptr);
    EXPECT_EQ(yylxdm->value, row.yylxdm);
    ASSERT_FALSE(check.lists.empty());
    EXPECT_EQ(check.lists[0].countText, row.countText);
    // One group is present, but the count read from the attribute is 0.
    EXPECT_EQ(check.lists[0].count, 0);
    // The reference is the same document with empty attributes: the odd values may show in the
    // report but must not reach the sign text.
    const std::string empty = WithTags("<body yylxdm=''>", "<fyxm count=''>");
    EXPECT_EQ(check.facts.signText, InspectInvoice(empty.c_str()).signText);
}

// In the last row b and c take the ">", and yylxdm and count, standing without "=", give their own
// names as values. "count" is no number and reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Check, CheckAttributeEdge,
    testing::Values(AttributeEdgeRow{"EqualsThenEnd", "<body yylxdm=>", "<fyxm count=>", ">", ">"},
                    AttributeEdgeRow{"EqualsSpaceThenEnd", "<body yylxdm= >", "<fyxm count= >", ">",
                                     ">"},
                    AttributeEdgeRow{"LoneGreaterIsAnotherValue", "<body b=> yylxdm>",
                                     "<fyxm c=> count>", "yylxdm", "count"}),
    RowName());

} // namespace
