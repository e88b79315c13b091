// How handlers read documents that are not laid out as expected: the forward search, missing
// levels, counted lists and their repeats, amounts, status letters, GBK values.
#include "invoice/invoice_004.h"
#include "invoice/invoice_009.h"
#include "invoice/invoice_027.h"
#include "invoice/invoice_inspect.h"
#include "invoice_xml.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace invoice_xml;

// One document and the exact sign text it must give. The name becomes part of the test's name
// through RowName, so it has to be unique in the table and made of letters, digits or underscores.
struct ReadingCase {
    const char* name;
    std::string xml;
    std::string signText;
};

// Type 004 with the lists (or whatever stands there) between a short header and fpdm A,
// fphm B, tspzbz T.
std::string Goods(const std::string& middle, const std::string& header = "") {
    // The header and the lists stand before fpdm, fphm and tspzbz. If reading a list leaves the
    // position in the wrong place, A, B and T vanish from the sign text, so even a row about lists
    // checks where the search goes on afterwards.
    return Input(El("fplxdm", "004") + header + middle +
                 Els({{"fpdm", "A"}, {"fphm", "B"}, {"tspzbz", "T"}}));
}

// The sign text of Goods() with no status, followed by its lines.
std::string GoodsText(const std::string& lines) { return "AB0.000.000.00T" + lines; }

// A 004 line in the sign text from its number, spmc and ggxh, with empty amounts.
std::string Line(int number, const std::string& spmc, const std::string& ggxh = "") {
    // The zeros are two amounts of eight places followed by three of two places. An absent amount
    // is still written as zero, so an item with nothing but a name yields its number, the name and
    // these 32 characters.
    return std::to_string(number) + spmc + ggxh + "0.000000000.000000000.000.000.00";
}

// The groups differ in spmc, so the letter in a line tells which group it was read from, also when
// the count asks for more or fewer lines than there are groups.
const std::vector<Fields> kTwoGroups = {{{"spmc", "P"}}, {{"spmc", "Q"}}};

// The tail lands behind the list. That lets a row show either that a later field is still found
// after the list was read, or that it is lost because the position has left the input element.
std::string Freight(const std::string& middle, const std::string& tail = "") {
    return Input(El("fplxdm", "009") + middle + tail);
}

// Type 027: the group's own fields, then the common part with xssjts_xptxx and the lists.
std::string Retail(const std::string& group, const std::string& xptxx,
                   const std::string& lists = "") {
    // The group's own fields come first, then the common part, and the lists follow xssjts_xptxx
    // inside that common part. The order matters because searches only run forward. These lists
    // carry no count attribute: the number of xssjts_xmxx or xssjts_jsxx elements decides how many
    // items are read.
    return Output(El("fplxdm", "027") +
                  El("fpxx", El("group", group + El("request_common_xssjts",
                                                    El("xssjts_xptxx", xptxx) + lists))));
}

std::string Xmxx(const Fields& fields) { return El("xssjts_xmxx", Els(fields)); }

std::string Jsxx(const Fields& fields) { return El("xssjts_jsxx", Els(fields)); }

// An 027 item line with every value empty but the ones given.
std::string XmxxText(const std::string& xmxh, const std::string& xmmc, const std::string& ggxh) {
    // The item number comes from the document's xmxh here, not from a counter as in type 004, so
    // an item without it starts directly with its name. The amounts have the same places as a 004
    // line: 8, 8, 2, 2, 2.
    return xmxh + xmmc + ggxh + "0.000000000.000000000.000.000.00";
}

// Four absent header amounts at two places each. Texts such as fpdm and lsh come before them and
// item lines after them, so rows can put their own values on either side.
const char kNoRetailHeader[] = "0.000.000.000.00";

std::vector<ReadingCase> ReadingCases() {
    // The order of the searches explains most results. With fphm before fpdm, finding fpdm moves
    // the position past fphm, so the text is "A" without "B". In the same way a qtxm list behind
    // hjje is found first, and the 100 standing before it becomes 0.00. A search that finds
    // nothing leaves the position alone, so a missing skpbh does no harm to the fields after it.
    // Literals are split after a GBK value because a following digit such as 0 would join the hex
    // escape.
    return {
        // Element order and the forward search.
        {"NoItemsEndsWithTspzbz", Goods(""), GoodsText("")},
        {"ElementBeforeTheLastFoundIsMissed",
         Input(El("fplxdm", "004") + Els({{"fphm", "B"}, {"fpdm", "A"}, {"tspzbz", "T"}})),
         "A0.000.000.00T"},
        {"OtherElementsBetweenAreSkipped",
         Goods("", Els({{"zz", "1"}, {"skpbh", "S"}, {"yy", "2"}})), "ABS0.000.000.00T"},
        {"FirstOfRepeatedElementWins", Goods("", Els({{"skpbh", "S1"}, {"skpbh", "S2"}})),
         "ABS10.000.000.00T"},
        {"NestedDeeperIsNotFound", Goods("", El("x", El("skpbh", "S"))), GoodsText("")},
        {"ValuesTrimmedInnerBlanksKept", Goods("", El("skpbh", " \t S 1 \r\n")),
         "ABS 10.000.000.00T"},
        {"QtxmAfterHjjeHidesIt",
         Goods(El("hjje", "100") + List("qtxm", "1", {Fields{{"sl", "1"}}})), GoodsText("")},
        {"GbkValuePassesAsBytes", Goods("", El("skpbh", "\xD6\xD0\xCE\xC4")),
         "AB\xD6\xD0\xCE\xC4"
         "0.000.000.00T"},
        // Missing envelope levels.
        {"NoBusinessWrapper",
         "<body><input><fplxdm>004</fplxdm><fpdm>A</fpdm><fphm>B</fphm><tspzbz>T</tspzbz>"
         "</input></body>",
         GoodsText("")},
        {"NoBodyLevel",
         "<business><input><fplxdm>004</fplxdm><fpdm>A</fpdm><fphm>B</fphm><tspzbz>T</tspzbz>"
         "</input></business>",
         GoodsText("")},
        // Counts.
        {"CountMissing", Goods("<fyxm>" + El("group", El("spmc", "P")) + "</fyxm>"), GoodsText("")},
        {"CountZero", Goods(List("fyxm", "0", kTwoGroups)), GoodsText("")},
        {"CountNegative", Goods(List("fyxm", "-2", kTwoGroups)), GoodsText("")},
        {"CountNotANumber", Goods(List("fyxm", "x", kTwoGroups)), GoodsText("")},
        {"CountWithBlanks", Goods(List("fyxm", " 2 ", kTwoGroups)),
         GoodsText(Line(1, "P") + Line(2, "Q"))},
        {"CountWithTrailingText", Goods(List("fyxm", "2x", kTwoGroups)),
         GoodsText(Line(1, "P") + Line(2, "Q"))},
        {"CountAboveGroupsRepeatsTheLast", Goods(List("fyxm", "3", kTwoGroups)),
         GoodsText(Line(1, "P") + Line(2, "Q") + Line(3, "Q"))},
        {"CountBelowGroupsIgnoresTheRest", Goods(List("fyxm", "1", kTwoGroups)),
         GoodsText(Line(1, "P"))},
        // The pass enters nothing, reads the list element's own children, and the closing
        // leave takes the position out of input: the rest of the header is not found.
        {"ListWithoutGroups", Goods("<fyxm count=\"1\"><spmc>Z</spmc></fyxm>"),
         "0.000.000.00" + Line(1, "Z")},
        {"GroupLackingValueRepeatsThePrevious",
         Goods(List("fyxm", "2", {{{"spmc", "P"}, {"ggxh", "G"}}, {{"spmc", "Q"}}})),
         GoodsText(Line(1, "P", "G") + Line(2, "Q", "G"))},
        {"FirstGroupLackingValueIsEmpty",
         Goods(List("fyxm", "2", {{{"spmc", "P"}}, {{"spmc", "Q"}, {"ggxh", "G"}}})),
         GoodsText(Line(1, "P") + Line(2, "Q", "G"))},
        {"FyxmThenQdxmEachNumberedFromOne",
         Goods(List("fyxm", "2", kTwoGroups) + List("qdxm", "1", {{{"spmc", "R"}}})),
         GoodsText(Line(1, "P") + Line(2, "Q") + Line(1, "R"))},
        {"QtxmNeverSigned", Goods(List("qtxm", "1", {{{"sl", "1"}, {"se", "2"}, {"je", "3"}}})),
         GoodsText("")},
        // Amounts and status.
        {"LineAmountsNormalised",
         Goods(List("fyxm", "1",
                    {{{"spsl", "2"}, {"dj", "12.123456789"}, {"je", "1"}, {"sl", "0.17"}}})),
         GoodsText("12.0000000012.123456781.000.170.00")},
        {"StatusTwoIsY", Goods("", El("fpzt", "2")), "AB0.000.000.00YT"},
        {"StatusOneIsN", Goods("", El("fpzt", "1")), "AB0.000.000.00NT"},
        {"StatusFiveAddsNothing", Goods("", El("fpzt", "5")), GoodsText("")},
        {"StatusNotWholeStringAddsNothing", Goods("", El("fpzt", "01")), GoodsText("")},
        // Type 025.
        {"Type025QdxmItemsNotSigned",
         Input(El("fplxdm", "025") + El("fpzt", "0") + List("qdxm", "1", {{{"spmc", "P"}}})),
         "0.000.000.00N"},
        {"Type025HsdjBeforeHsbzIsMissed",
         Input(El("fplxdm", "025") +
               List("fyxm", "1", {{{"spmc", "P"}, {"hsdj", "5"}, {"hsbz", "1"}, {"hsje", "7"}}})),
         "0.000.000.001P0.000000000.000000007.00"},
        // Type 009.
        {"Type009CountOnEmptyList",
         Freight("<fyxm count=\"2\"></fyxm>", Els({{"hjje", "1"}, {"fpdm", "F"}})),
         "0.000.000.000.0010.0020.00"},
        {"Type009GroupLackingXmmcRepeatsIt",
         Freight(List("fyxm", "2", {{{"xmmc", "M1"}, {"bhsje", "1"}}, {{"bhsje", "2"}}})),
         "0.000.000.000.001M11.002M12.00"},
        {"Type009StatusThreeIsYBeforeTheLines",
         Freight(El("fpzt", "3") + List("fyxm", "1", {{{"xmmc", "M"}}}), El("yfphm", "H")),
         "0.000.000.000.00HY1M0.00"},
        {"Type009StatusNineAddsNothing",
         Freight(El("fpzt", "9") + List("fyxm", "1", {{{"xmmc", "M"}}}), El("yfphm", "H")),
         "0.000.000.000.00H1M0.00"},
        // Type 005 and 006.
        {"Type005OutputInPlaceOfInput",
         Output(Els({{"fplxdm", "005"}, {"fpdm", "A"}, {"jshj", "1"}})), "0.000.000.000.00"},
        {"Type006NumbersFirstAreMissed",
         Input(Els({{"fpdm", "A"},
                    {"fphm", "B"},
                    {"kprq", "K"},
                    {"skm", "M"},
                    {"fplxdm", "006"},
                    {"fpzt", "1"},
                    {"bz", "R"}})),
         "0.00RN"},
        {"Type006OutputInPlaceOfInput", Output(Els({{"fplxdm", "006"}, {"cjhj", "1"}})), "0.00"},
        // Type 027.
        {"Type027InputInPlaceOfOutput",
         Input(El("fplxdm", "027") + El("fpxx", El("group", El("fpdm", "A")))), kNoRetailHeader},
        {"Type027NoItemListJsxxFollowsHeader",
         Retail(El("fpdm", "A"), El("lsh", "L"),
                El("xssjts_jsxxs", Jsxx({{"jsxh", "1"}, {"je", "2"}}))),
         "AL0.000.000.000.0012.00"},
        {"Type027EmptyItemListJsxxFollowsHeader",
         Retail(El("fpdm", "A"), El("lsh", "L"),
                "<xssjts_xmxxs/>" + El("xssjts_jsxxs", Jsxx({{"jsxh", "1"}}))),
         "AL0.000.000.000.0010.00"},
        {"Type027ItemLackingGgxhRepeatsIt",
         Retail("", "",
                El("xssjts_xmxxs", Xmxx({{"xmmc", "P"}, {"ggxh", "G"}}) + Xmxx({{"xmmc", "Q"}}))),
         std::string(kNoRetailHeader) + XmxxText("", "P", "G") + XmxxText("", "Q", "G")},
        {"Type027XsrqFirstEightBytes", Retail("", El("xsrq", "20240102030405")),
         "20240102" + std::string(kNoRetailHeader)},
        {"Type027XsrqShorterStandsWhole", Retail("", El("xsrq", "202401")),
         "202401" + std::string(kNoRetailHeader)},
        {"Type027KpbzLetters",
         Retail("", "",
                El("xssjts_jsxxs", Jsxx({{"kpbz", "0"}}) + Jsxx({{"kpbz", "1"}}) +
                                       Jsxx({{"kpbz", "2"}}) + Jsxx({{"kpbz", ""}}))),
         std::string(kNoRetailHeader) + "N0.00" + "Y0.00" + "20.00" + "0.00"},
        {"Type027AmountsOfItems",
         Retail("", "",
                El("xssjts_xmxxs",
                   Xmxx({{"xmsl", "2"}, {"xmdj", "3.14159265358"}, {"xmje", "6.283"}}))),
         std::string(kNoRetailHeader) + "2.000000003.141592656.280.000.00"},
        {"Type027OnlyFirstGroupRead",
         Output(El("fplxdm", "027") +
                El("fpxx", El("group", El("fpdm", "A")) + El("group", El("fphm", "B")))),
         "A" + std::string(kNoRetailHeader)},
    };
}

class Reading : public testing::TestWithParam<ReadingCase> {};

TEST_P(Reading, GivesSignText) {
    // The whole path runs here, from raw text to sign text. The result is asserted first so that a
    // refused document reports its message instead of a difference between sign texts.
    const varnotte::InvoiceFacts facts = varnotte::InspectInvoice(GetParam().xml.c_str());
    ASSERT_EQ(facts.result, 0) << facts.message;
    EXPECT_EQ(facts.signText, GetParam().signText);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reading, testing::ValuesIn(ReadingCases()), RowName());

// Key fields are found only in search order, and only 009 keeps fplxdm untrimmed.
TEST(ReadingKeyFields, FplxdmBeforeSkpbhIsMissedAndOnlyType009KeepsBlanks) {
    // skpbh is searched before fplxdm. Since it stands second here, finding it moves the position
    // past fplxdm, which leaves the key field empty while S still reaches the sign text.
    const varnotte::InvoiceFacts early =
        varnotte::InspectInvoice(Input(Els({{"fplxdm", "004"}, {"skpbh", "S"}})).c_str());
    EXPECT_EQ(early.keyField1, "");
    EXPECT_EQ(early.signText, "S0.000.000.00");

    varnotte::CInvoice009 freight;
    ASSERT_EQ(freight.ParseInvoice(Input(El("fplxdm", " 009 ")).c_str()), 0);
    EXPECT_EQ(freight.fplxdm, " 009 ");
    varnotte::CInvoice004 goods;
    ASSERT_EQ(goods.ParseInvoice(Input(El("fplxdm", " 004 ") + El("yylxdm", "x")).c_str()), 0);
    EXPECT_EQ(goods.fplxdm, "004");
    // The value 1 comes from the yylxdm attribute that Input() puts on the body element. The child
    // element of the same name, holding x, must not replace it.
    EXPECT_EQ(goods.yylxdm, "1");
}

// Missing levels of the 027 shape move the later searches elsewhere; the signature is lost.
TEST(ReadingRetail, MissingCommonLevelOrTrailerFirstLosesSignature) {
    // The group goes straight to jym and qmz with no request_common_xssjts between them. jym is
    // read before that level is looked for and survives as J; qmz is read after it and comes back
    // empty, although it is in the document.
    const varnotte::InvoiceFacts noCommon = varnotte::InspectInvoice(
        Output(El("fplxdm", "027") + El("fpxx", El("group", Els({{"jym", "J"}, {"qmz", "S"}}))))
            .c_str());
    EXPECT_EQ(noCommon.signature, "");
    EXPECT_EQ(noCommon.signText, "J" + std::string(kNoRetailHeader));

    // qmz stands before the common part, so the position has already passed it when its search
    // begins. The last case has the same elements in the expected order and shows that the order
    // alone decides whether S is found.
    const varnotte::InvoiceFacts trailerFirst =
        varnotte::InspectInvoice(Retail(El("qmz", "S"), El("lsh", "L")).c_str());
    EXPECT_EQ(trailerFirst.signature, "");

    const varnotte::InvoiceFacts inOrder = varnotte::InspectInvoice(
        Output(El("fplxdm", "027") +
               El("fpxx", El("group",
                             El("request_common_xssjts", El("xssjts_xptxx", "")) + El("qmz", "S"))))
            .c_str());
    EXPECT_EQ(inOrder.signature, "S");
}

// The working record is never cleared and each item is a copy of it at that moment.
TEST(ReadingLists, ItemsAreCopiesAndCountsAreKept) {
    varnotte::CInvoice004 goods;
    // Three passes run over two groups. The first stores P with G, the second overwrites only spmc
    // and stores Q with G, and the third finds no further group and stores Q with G again. So the
    // list's size follows the count and not the number of groups.
    ASSERT_EQ(goods.ParseInvoice(
                  Goods(List("fyxm", "3", {{{"spmc", "P"}, {"ggxh", "G"}}, {{"spmc", "Q"}}}) +
                        List("qtxm", "1", {{{"se", "2"}, {"sl", "1"}}}))
                      .c_str()),
              0);
    EXPECT_EQ(goods.fyxmCount, 3);
    ASSERT_EQ(goods.fyxmList.size(), 3u);
    EXPECT_EQ(goods.fyxmList[0].spmc, "P");
    EXPECT_EQ(goods.fyxmList[1].ggxh, "G");
    EXPECT_EQ(goods.fyxmList[2].spmc, "Q");
    EXPECT_EQ(goods.qdxmCount, 0);
    EXPECT_TRUE(goods.qdxmList.empty());
    ASSERT_EQ(goods.qtxmList.size(), 1u);
    EXPECT_EQ(goods.qtxmList[0].sl, "1");
    EXPECT_EQ(goods.qtxmList[0].se, ""); // se is searched before je, after sl: here it stands first
    // Building the sign text changes the handler: hjje goes from empty to "0.00" in the member
    // itself, while the items' amounts are formatted only on their way into the text. Code that
    // needs the header amounts as read has to take them before this call.
    goods.BuildSignText();
    EXPECT_EQ(goods.hjje, "0.00");         // normalised in place
    EXPECT_EQ(goods.fyxmList[0].spsl, ""); // items keep their texts

    varnotte::CInvoice027 retail;
    ASSERT_EQ(retail.ParseInvoice(
                  Retail("", "", El("xssjts_xmxxs", Xmxx({{"xmmc", "P"}}) + Xmxx({{"xmsl", "2"}})))
                      .c_str()),
              0);
    // The second element has only xmsl, yet its item shows P, because type 027 fills one working
    // record for all its items just as type 004 does.
    ASSERT_EQ(retail.xmxxList.size(), 2u);
    EXPECT_EQ(retail.xmxxList[1].xmmc, "P");
    EXPECT_TRUE(retail.jsxxList.empty());
}

// The working record holds the last item's values when a list ends, and a later parse on the
// same handler starts its first item from them (a value the item lacks repeats theirs).
TEST(ReadingLists, WorkingRecordCarriesIntoTheNextParse) {
    varnotte::CInvoice004 goods;
    ASSERT_EQ(
        goods.ParseInvoice(
            Goods(List("fyxm", "2", {{{"spmc", "P"}, {"dw", "D"}}, {{"spmc", "Q"}}})).c_str()),
        0);
    EXPECT_EQ(goods.fyxmItem.spmc, "Q");
    EXPECT_EQ(goods.fyxmItem.dw, "D");
    // The second parse starts with Q and D still in the working record and its only group sets
    // ggxh, so the new item is Q, D, G. Nothing is emptied between the parses, so the list grows
    // from two items to three. A caller who wants only the new invoice's items needs a new
    // handler.
    ASSERT_EQ(goods.ParseInvoice(Goods(List("fyxm", "1", {{{"ggxh", "G"}}})).c_str()), 0);
    ASSERT_EQ(goods.fyxmList.size(), 3u); // items of both parses
    EXPECT_EQ(goods.fyxmList[2].spmc, "Q");
    EXPECT_EQ(goods.fyxmList[2].dw, "D");
    EXPECT_EQ(goods.fyxmList[2].ggxh, "G");
    EXPECT_EQ(goods.fyxmItem.ggxh, "G");

    varnotte::CInvoice027 retail;
    ASSERT_EQ(retail.ParseInvoice(
                  Retail("", "", El("xssjts_xmxxs", Xmxx({{"xmmc", "P"}}) + Xmxx({{"xmsl", "2"}})))
                      .c_str()),
              0);
    EXPECT_EQ(retail.xmxxItem.xmmc, "P");
    EXPECT_EQ(retail.xmxxItem.xmsl, "2");
    ASSERT_EQ(
        retail.ParseInvoice(Retail("", "", El("xssjts_xmxxs", Xmxx({{"xmdw", "U"}}))).c_str()), 0);
    ASSERT_EQ(retail.xmxxList.size(), 3u);
    EXPECT_EQ(retail.xmxxList[2].xmmc, "P");
    EXPECT_EQ(retail.xmxxList[2].xmsl, "2");
    EXPECT_EQ(retail.xmxxList[2].xmdw, "U");
}

// Parses on several threads at once each read their own text, and a short invoice read after
// a long one reads as it does alone.
TEST(ReadingDocuments, ConcurrentAndConsecutiveParsesReadTheirOwnText) {
    std::vector<std::string> texts;
    std::vector<std::string> expected;
    // The four texts have 20, 80, 180 and 320 lines, and every name starts with the text's own
    // number. A line that leaked from another document would therefore differ from the expected
    // one. The expected texts are built here on one thread, before any other starts.
    for (int lines = 1; lines <= 4; ++lines) {
        std::vector<Fields> groups;
        for (int i = 0; i < lines * lines * 20; ++i) {
            groups.push_back({{"spmc", std::to_string(lines) + "P" + std::to_string(i)}});
        }
        texts.push_back(Goods(List("fyxm", std::to_string(groups.size()), groups)));
        varnotte::CInvoice004 goods;
        EXPECT_EQ(goods.ParseInvoice(texts.back().c_str()), 0);
        expected.push_back(goods.BuildSignText());
    }
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference: texts and expected are only read from here on, and the counter is
        // atomic.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Starting at t and stepping by one, each thread goes through all four texts in
                // turn. After index 3 it returns to index 0, so the 320-line invoice is followed
                // by the 20-line one on the same thread.
                const std::size_t which = static_cast<std::size_t>(t + round) % texts.size();
                varnotte::CInvoice004 goods;
                if (goods.ParseInvoice(texts[which].c_str()) != 0 ||
                    goods.BuildSignText() != expected[which]) {
                    ++mismatches;
                }
            }
        });
    }
    // Every thread must be joined before the count is read and before the vectors they refer to go
    // out of scope. Destroying a thread that is still joinable would end the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// The values outlive the caller's text, whether they view the handler's copy of a long text,
// are copies from a text too short to view, or were decoded.
TEST(ReadingDocuments, ValuesOutliveTheCallersText) {
    // The padding grows one byte at a time, so the lengths cross the border between texts that are
    // copied and texts that are viewed, wherever it lies within that range. Where std::string
    // takes 32 bytes, that is 0 to 64. The first document is a bare fpzt element, which keeps the
    // whole text as short as possible.
    for (std::size_t padding = 0; padding <= 2 * sizeof(std::string); ++padding) {
        std::string text = "<fpzt>" + std::string(padding, 'p') + "1</fpzt>";
        varnotte::CInvoice004 alone;
        ASSERT_EQ(alone.ParseInvoice(text.c_str()), 0);
        std::string invoice =
            Goods("", El("bz", "a&amp;b") + El("kpr", " K" + std::string(padding, 'k') + " "));
        varnotte::CInvoice004 goods;
        ASSERT_EQ(goods.ParseInvoice(invoice.c_str()), 0);
        // The caller's strings are overwritten with the same number of bytes while the handlers
        // are still alive. A value that still pointed into them would now read as a run of x. bz
        // covers the decoded case, kpr the trimmed one.
        text.assign(text.size(), 'x');
        invoice.assign(invoice.size(), 'x');
        EXPECT_EQ(alone.fpzt, std::string(padding, 'p') + "1") << padding;
        EXPECT_EQ(goods.bz, "a&b");
        EXPECT_EQ(goods.kpr, "K" + std::string(padding, 'k'));
        EXPECT_EQ(goods.fpdm, "A");
    }
}

TEST(ReadingEmpty, EveryHandlerRefusesEmptyText) {
    // 传入XML为空！
    const std::string message = "\xB4\xAB\xC8\xEB"
                                "XML"
                                "\xCE\xAA\xBF\xD5\xA3\xA1";
    // An empty string and a null pointer are refused alike, with -1001 and the same message. The
    // message is compared as GBK bytes, which are spelled out so that the encoding of the source
    // file has no influence on it.
    varnotte::CInvoice004 goods;
    EXPECT_EQ(goods.ParseInvoice(""), -1001);
    EXPECT_EQ(goods.GetErrorText(), message);
    varnotte::CInvoice027 retail;
    EXPECT_EQ(retail.ParseInvoice(nullptr), -1001);
    EXPECT_EQ(retail.GetErrorText(), message);
}

} // namespace
