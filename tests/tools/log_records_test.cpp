// Reading log records back: files built as the module writes them, split by the stated rule,
// with the real handlers building the sign texts, and a fake builder where a tie must show.
#include "invoice/invoice_inspect.h"
#include "log_records.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace varnotte {
namespace {

std::string ReadExample(const std::string& type) {
    std::ifstream in(std::string(VARNOTTE_SOURCE_DIR) + "/examples/invoice-" + type + ".xml",
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// As the module's writer puts a text on disk: every LF as CR LF.
std::string OnDisk(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

std::string SignTextOf(const std::string& xml) { return InspectInvoice(xml.c_str()).signText; }

std::string Record(const std::string& xml, const std::string& signature) {
    return OnDisk(xml) + "\r\n\r\n" + OnDisk(SignTextOf(xml)) + "\r\n\r\n" + signature;
}

bool RealBuilder(const std::string& xml, std::string* signText) {
    InvoiceFacts facts = InspectInvoice(xml.c_str());
    if (facts.result != 0 || facts.keyField1.empty()) {
        return false;
    }
    *signText = facts.signText;
    return true;
}

const char kSig[] = "MEUCIQDk1/8Ax+3zLYM5Y4fYyD0w1U5AqkIh2Y1ixVWDhsIhAPo=";

// The example with a blank line before every element of input: "\r\n\r\n<" inside the XML,
// which an empty signature followed by a record also gives.
std::string WithBlankLines(const std::string& xml) {
    std::string out;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml.compare(i, 5, "\n    ") == 0 || xml.compare(i, 5, "\n  </") == 0) {
            out += "\n";
        }
        out += xml[i];
    }
    return out;
}

std::string WithCrLf(const std::string& xml) {
    std::string out;
    for (char c : xml) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

struct Expected {
    bool isRecord;
    std::string xml; // for records
    std::string signature;
};

struct SplitRow {
    const char* name;
    std::string file;
    std::vector<Expected> pieces; // raw pieces: isRecord false, xml unused
};

std::vector<SplitRow> SplitRows() {
    const std::string a = ReadExample("004");
    const std::string b = ReadExample("009");
    const std::string blank = WithBlankLines(a);
    const std::string trailing = a + "\n\n"; // the file's own line end and a blank line
    const std::string crlf = WithCrLf(b);
    std::string broken = Record(b, kSig);
    broken.insert(broken.size() - 10, "\r\n"); // a signature wrapped onto two lines
    const std::string cut = Record(b, kSig).substr(0, 900);
    return {
        {"OneRecord", Record(a, kSig), {{true, a, kSig}}},
        {"SameInvoiceTwice", Record(a, kSig) + Record(a, kSig), {{true, a, kSig}, {true, a, kSig}}},
        {"EmptySignatureThenARecord",
         Record(a, "") + Record(b, kSig),
         {{true, a, ""}, {true, b, kSig}}},
        {"BlankLinesInTheXmlAndEmptySignatures",
         Record(blank, "") + Record(blank, kSig) + Record(blank, ""),
         {{true, blank, ""}, {true, blank, kSig}, {true, blank, ""}}},
        {"XmlEndingInBlankLines",
         Record(trailing, kSig) + Record(trailing, ""),
         {{true, trailing, kSig}, {true, trailing, ""}}},
        {"XmlWithCrLfKeepsItsCr",
         Record(crlf, kSig) + Record(a, ""),
         {{true, crlf, kSig}, {true, a, ""}}},
        {"SignatureWithALineBreakIsUnreadableButTheNextRecordIsRead",
         Record(a, kSig) + broken + Record(a, kSig),
         {{true, a, kSig}, {false, "", ""}, {true, a, kSig}}},
        {"CutLastRecord", Record(a, kSig) + cut, {{true, a, kSig}, {false, "", ""}}},
        {"BytesBeforeTheFirstRecord",
         "\xEF\xBB\xBF" + Record(a, kSig) + Record(b, ""),
         {{false, "", ""}, {true, a, kSig}, {true, b, ""}}},
        {"NoRecordAtAll", "not a log\r\n\r\n", {{false, "", ""}}},
    };
}

class LogSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(LogSplit, GivesEachRecordOnceAndCoversEveryByte) {
    const SplitRow& row = GetParam();
    std::vector<LogPiece> pieces = SplitLogRecords(row.file, RealBuilder);
    ASSERT_EQ(pieces.size(), row.pieces.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const LogPiece& p = pieces[i];
        EXPECT_EQ(p.offset, offset) << i;
        offset += p.length;
        ASSERT_EQ(p.isRecord, row.pieces[i].isRecord) << i;
        if (p.isRecord) {
            EXPECT_EQ(p.xml, row.pieces[i].xml) << i;
            EXPECT_EQ(p.signText, SignTextOf(p.xml)) << i;
            EXPECT_EQ(p.signature, row.pieces[i].signature) << i;
            EXPECT_TRUE(p.isSignTextBuilt) << i;
        } else {
            EXPECT_FALSE(p.isAmbiguous) << i;
        }
    }
    EXPECT_EQ(offset, row.file.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, LogSplit, ::testing::ValuesIn(SplitRows()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LogSplit, EmptyFileHasNoPieces) { EXPECT_TRUE(SplitLogRecords("", RealBuilder).empty()); }

// A sign text that is not the one the XML builds (another module's log, a hand-made file) is
// still split when only one reading fits, and said so.
TEST(LogSplit, SignTextNotBuiltFromTheXmlIsFlagged) {
    const std::string file = "<a>1</a>\r\n\r\nTEXT\r\n\r\nQUJD<b/>\r\n\r\nMORE\r\n\r\n";
    std::vector<LogPiece> pieces = SplitLogRecords(file, RealBuilder);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].xml, "<a>1</a>");
    EXPECT_EQ(pieces[0].signText, "TEXT");
    EXPECT_EQ(pieces[0].signature, "QUJD");
    EXPECT_FALSE(pieces[0].isSignTextBuilt);
    EXPECT_EQ(pieces[1].xml, "<b/>");
    EXPECT_EQ(pieces[1].signature, "");
}

// Two readings of one record, equally good: the XML's trailing blank lines could belong to the
// sign text. Neither is chosen; the bytes are given raw, flagged with the count.
TEST(LogSplit, TiedReadingsAreRawAndFlaggedNeverMerged) {
    const std::map<std::string, std::string> built = {{"<a/>", "\n\nP"}, {"<a/>\n\n", "P"}};
    auto fake = [&built](const std::string& xml, std::string* signText) {
        auto found = built.find(xml);
        if (found == built.end()) {
            return false;
        }
        *signText = found->second;
        return true;
    };
    const std::string tied = "<a/>\r\n\r\n\r\n\r\nP\r\n\r\nQUJD";
    const std::string next = "<b/>\r\n\r\nX\r\n\r\n";
    std::vector<LogPiece> pieces = SplitLogRecords(tied + next, fake);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_FALSE(pieces[0].isRecord);
    EXPECT_TRUE(pieces[0].isAmbiguous);
    EXPECT_EQ(pieces[0].readings, 2u);
    EXPECT_EQ(pieces[0].length, tied.size());
    EXPECT_TRUE(pieces[1].isRecord);
    EXPECT_EQ(pieces[1].xml, "<b/>");
}

struct MaskRow {
    const char* name;
    const char* text;
    const char* masked;
};

class LogMask : public ::testing::TestWithParam<MaskRow> {};

TEST_P(LogMask, HidesTheTaxDiskPassword) {
    EXPECT_EQ(MaskElementText(GetParam().text, "skpkl"), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogMask,
    ::testing::ValuesIn(std::vector<MaskRow>{
        {"Plain", "<a><skpkl>88888888</skpkl></a>", "<a><skpkl>********</skpkl></a>"},
        {"Twice", "<skpkl>1</skpkl><skpkl>22</skpkl>",
         "<skpkl>********</skpkl><skpkl>********</skpkl>"},
        {"Attribute", "<skpkl id=\"x\">12</skpkl>", "<skpkl id=\"x\">********</skpkl>"},
        {"Cdata", "<skpkl><![CDATA[1<2]]></skpkl>", "<skpkl>********</skpkl>"},
        {"EmptyStays", "<skpkl></skpkl><skpkl/>", "<skpkl></skpkl><skpkl/>"},
        {"LongerNameStays", "<skpklx>1</skpklx>", "<skpklx>1</skpklx>"},
        {"CutAtTheEnd", "<b><skpkl>8888", "<b><skpkl>********"},
        {"NoEndTagStopsAtMarkup", "<skpkl>12<fplxdm>004</fplxdm>",
         "<skpkl>********<fplxdm>004</fplxdm>"},
    }),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace varnotte
