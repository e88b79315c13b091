// A type 004 invoice of any length, as invoice software writes it (GBK texts, the fields of an
// item line on one line), and its field list in the handler's reading order, shared by the XML
// benchmarks.
#ifndef VARNOTTE_BENCH_SUPPORT_INVOICE_004_TEXT_H
#define VARNOTTE_BENCH_SUPPORT_INVOICE_004_TEXT_H

#include "xml/xml_doc.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace varnotte_bench {

using varnotte::CElementName;

// GBK texts of the sample invoice.
inline const char kSeller[] =
    "\xB1\xB1\xBE\xA9\xCD\xDF\xC5\xB5\xCC\xD8\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE"
    "\xB9\xAB\xCB\xBE";
inline const char kAddress[] =
    "\xB1\xB1\xBE\xA9\xCA\xD0\xBA\xA3\xB5\xED\xC7\xF8\xD6\xD0\xB9\xD8\xB4\xE5"
    "\xB4\xF3\xBD\xD6"
    "1\xBA\xC5 010-62345678";
inline const char kBank[] =
    "\xD6\xD0\xB9\xFA\xB9\xA4\xC9\xCC\xD2\xF8\xD0\xD0\xB1\xB1\xBE\xA9\xD6\xD0"
    "\xB9\xD8\xB4\xE5\xD6\xA7\xD0\xD0 0200001234567890123";
inline const char kBuyer[] =
    "\xC9\xCF\xBA\xA3\xCA\xBE\xC0\xFD\xC3\xB3\xD2\xD7\xD3\xD0\xCF\xDE\xB9\xAB"
    "\xCB\xBE";
inline const char kItem[] =
    "*\xD0\xC5\xCF\xA2\xBC\xBC\xCA\xF5\xB7\xFE\xCE\xF1*\xC8\xED\xBC\xFE\xCE\xAC"
    "\xBB\xA4\xB7\xFE\xCE\xF1";
inline const char kModel[] = "\xB1\xEA\xD7\xBC\xB0\xE6";
inline const char kUnit[] = "\xCF\xEE";
inline const char kPerson[] = "\xCD\xF5\xB7\xBC";
inline const char kNote[] = "\xBA\xCF\xCD\xAC\xB1\xE0\xBA\xC5\xA3\xBAHT-2026-0815";

// The header fields in the handler's search order, before and after the three lists. Names are
// prepared once, as a handler's tables hold them; the peers take them as C strings.
inline constexpr CElementName kHeadFields[] = {"skpbh",   "skpkl",  "fplxdm",   "fpzt",
                                               "xhdwsbh", "xhdwmc", "xhdwdzdh", "xhdwyhzh",
                                               "ghdwsbh", "ghdwmc", "ghdwdzdh", "ghdwyhzh"};
inline constexpr CElementName kTailFields[] = {"hjje", "hjse",  "jshj",   "bz",     "skr",  "fhr",
                                               "kpr",  "jmbbh", "zyspmc", "spsm",   "qdbz", "ssyf",
                                               "kpjh", "tzdbh", "yfpdm",  "yfphm",  "fpdm", "fphm",
                                               "kprq", "skm",   "jym",    "tspzbz", "qmz"};
inline constexpr CElementName kGroupFields[] = {"fphxz", "spmc", "spsm", "ggxh", "dw",  "spsl",
                                                "dj",    "je",   "sl",   "se",   "hsbz"};
inline constexpr CElementName kOtherFields[] = {"sl", "se", "je"};
inline constexpr CElementName kLists[] = {"fyxm", "qdxm", "qtxm"};
inline constexpr CElementName kBusiness("business");
inline constexpr CElementName kBody("body");
inline constexpr CElementName kInput("input");
inline constexpr CElementName kGroup("group");

struct FieldList {
    const CElementName* names;
    std::size_t count;
};
template <std::size_t N> constexpr FieldList Fields(const CElementName (&names)[N]) {
    return FieldList{names, N};
}
inline const FieldList kHead = Fields(kHeadFields);
inline const FieldList kTail = Fields(kTailFields);

// The children of a group: the two signed lists have item lines, "qtxm" its three amounts.
inline const FieldList& GroupFieldsOf(const CElementName& list) {
    static const FieldList items = Fields(kGroupFields);
    static const FieldList others = Fields(kOtherFields);
    return std::strcmp(list.Text(), "qtxm") == 0 ? others : items;
}

inline void Field(std::string& s, const char* indent, const char* name, const std::string& value) {
    s += indent;
    s += '<';
    s += name;
    s += '>';
    s += value;
    s += "</";
    s += name;
    s += '>';
    if (*indent != 0) {
        s += '\n';
    }
}

// One item line: the fields of a group stand on one line, as invoice software writes them.
inline void Group(std::string& s, int n) {
    const char* in = "";
    s += "        <group>";
    Field(s, in, "fphxz", "0");
    Field(s, in, "spmc", kItem);
    Field(s, in, "spsm", "304060299");
    Field(s, in, "ggxh", kModel);
    Field(s, in, "dw", kUnit);
    Field(s, in, "spsl", std::to_string(n % 97 + 1));
    Field(s, in, "dj", "500.25");
    Field(s, in, "je", std::to_string((n % 97 + 1) * 500) + ".25");
    Field(s, in, "sl", "0.06");
    Field(s, in, "se", "30.02");
    Field(s, in, "hsbz", "0");
    s += "</group>\n";
}

inline void List(std::string& s, const char* name, int groups) {
    s += "      <";
    s += name;
    s += " count=\"" + std::to_string(groups) + "\">\n";
    for (int i = 0; i < groups; ++i) {
        Group(s, i);
    }
    s += "      </";
    s += name;
    s += ">\n";
}

// A type 004 invoice with the given item lines, split between the two signed lists.
inline std::string MakeInvoice(int itemLines) {
    const char* in = "      ";
    std::string s = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<business id=\"FPKJ\">\n"
                    "  <body yylxdm=\"1\">\n    <input>\n";
    Field(s, in, "skpbh", "661234567890");
    Field(s, in, "skpkl", "88888888");
    Field(s, in, "fplxdm", "004");
    Field(s, in, "fpzt", "0");
    Field(s, in, "xhdwsbh", "91110108MA01ABCD2X");
    Field(s, in, "xhdwmc", kSeller);
    Field(s, in, "xhdwdzdh", kAddress);
    Field(s, in, "xhdwyhzh", kBank);
    Field(s, in, "ghdwsbh", "91310115MA1K4XYZ9P");
    Field(s, in, "ghdwmc", kBuyer);
    Field(s, in, "ghdwdzdh", kAddress);
    Field(s, in, "ghdwyhzh", kBank);
    List(s, "fyxm", itemLines - itemLines / 2);
    List(s, "qdxm", itemLines / 2);
    s += "      <qtxm count=\"1\">\n        <group>\n          <sl>0.06</sl>\n"
         "          <se>60.00</se>\n          <je>1000.00</je>\n        </group>\n"
         "      </qtxm>\n";
    Field(s, in, "hjje", "1601.50");
    Field(s, in, "hjse", "138.20");
    Field(s, in, "jshj", "1739.70");
    Field(s, in, "bz", kNote);
    Field(s, in, "skr", kPerson);
    Field(s, in, "fhr", kPerson);
    Field(s, in, "kpr", kPerson);
    Field(s, in, "jmbbh", "1");
    Field(s, in, "zyspmc", kItem);
    Field(s, in, "spsm", "304060299");
    Field(s, in, "qdbz", "0");
    Field(s, in, "ssyf", "202612");
    Field(s, in, "kpjh", "0");
    Field(s, in, "tzdbh", "");
    Field(s, in, "yfpdm", "");
    Field(s, in, "yfphm", "");
    Field(s, in, "fpdm", "1100261130");
    Field(s, in, "fphm", "00004001");
    Field(s, in, "kprq", "20261223101530");
    Field(s, in, "skm", "03*2/&lt;9+6&gt;8-1*4/&lt;5+7&gt;0-3*2/&lt;9+6&gt;8-1");
    Field(s, in, "jym", "12345678901234567890");
    Field(s, in, "tspzbz", "00");
    Field(s, in, "qmz", "");
    s += "    </input>\n  </body>\n</business>\n";
    return s;
}

// Item lines for a document of about the given size.
inline std::string MakeInvoiceOfSize(std::size_t bytes) {
    const std::size_t frame = MakeInvoice(0).size();
    const std::size_t perLine = MakeInvoice(100).size() / 100 - frame / 100;
    return MakeInvoice(static_cast<int>((bytes - frame) / perLine));
}

} // namespace varnotte_bench

#endif // VARNOTTE_BENCH_SUPPORT_INVOICE_004_TEXT_H
