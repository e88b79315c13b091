// CXmlDoc against pugixml and tinyxml2, side by side in one run: parsing alone, and parsing plus
// the walk an invoice handler does (business, body, input, the header fields by name in document
// order, the groups of the item lists and their children, reading every text), on a 4 KB
// invoice, a 60 KB invoice with 300 item lines and a 50 MB document of the same shape. The
// PeakMemory rows report the memory each library holds at its peak while parsing and walking the
// 50 MB document, above the loaded input, as a multiple of the document's size.
#include "xml/xml_doc.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pugixml.hpp>
#include <string>
#include <tinyxml2.h>

namespace {

using varnotte::CElementName;
using varnotte::CXmlDoc;

// GBK texts of the sample invoice.
const char kSeller[] = "\xB1\xB1\xBE\xA9\xCD\xDF\xC5\xB5\xCC\xD8\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE"
                       "\xB9\xAB\xCB\xBE";
const char kAddress[] = "\xB1\xB1\xBE\xA9\xCA\xD0\xBA\xA3\xB5\xED\xC7\xF8\xD6\xD0\xB9\xD8\xB4\xE5"
                        "\xB4\xF3\xBD\xD6"
                        "1\xBA\xC5 010-62345678";
const char kBank[] = "\xD6\xD0\xB9\xFA\xB9\xA4\xC9\xCC\xD2\xF8\xD0\xD0\xB1\xB1\xBE\xA9\xD6\xD0"
                     "\xB9\xD8\xB4\xE5\xD6\xA7\xD0\xD0 0200001234567890123";
const char kBuyer[] = "\xC9\xCF\xBA\xA3\xCA\xBE\xC0\xFD\xC3\xB3\xD2\xD7\xD3\xD0\xCF\xDE\xB9\xAB"
                      "\xCB\xBE";
const char kItem[] = "*\xD0\xC5\xCF\xA2\xBC\xBC\xCA\xF5\xB7\xFE\xCE\xF1*\xC8\xED\xBC\xFE\xCE\xAC"
                     "\xBB\xA4\xB7\xFE\xCE\xF1";
const char kModel[] = "\xB1\xEA\xD7\xBC\xB0\xE6";
const char kUnit[] = "\xCF\xEE";
const char kPerson[] = "\xCD\xF5\xB7\xBC";
const char kNote[] = "\xBA\xCF\xCD\xAC\xB1\xE0\xBA\xC5\xA3\xBAHT-2026-0815";

// The header fields in the handler's search order, before and after the three lists. Names are
// prepared once, as a handler's tables hold them; the peers take them as C strings.
constexpr CElementName kHeadFields[] = {"skpbh",   "skpkl",  "fplxdm",   "fpzt",
                                        "xhdwsbh", "xhdwmc", "xhdwdzdh", "xhdwyhzh",
                                        "ghdwsbh", "ghdwmc", "ghdwdzdh", "ghdwyhzh"};
constexpr CElementName kTailFields[] = {"hjje", "hjse",  "jshj",   "bz",     "skr",  "fhr",
                                        "kpr",  "jmbbh", "zyspmc", "spsm",   "qdbz", "ssyf",
                                        "kpjh", "tzdbh", "yfpdm",  "yfphm",  "fpdm", "fphm",
                                        "kprq", "skm",   "jym",    "tspzbz", "qmz"};
constexpr CElementName kGroupFields[] = {"fphxz", "spmc", "spsm", "ggxh", "dw",  "spsl",
                                         "dj",    "je",   "sl",   "se",   "hsbz"};
constexpr CElementName kOtherFields[] = {"sl", "se", "je"};
constexpr CElementName kLists[] = {"fyxm", "qdxm", "qtxm"};
constexpr CElementName kBusiness("business");
constexpr CElementName kBody("body");
constexpr CElementName kInput("input");
constexpr CElementName kGroup("group");

struct FieldList {
    const CElementName* names;
    std::size_t count;
};
template <std::size_t N> constexpr FieldList Fields(const CElementName (&names)[N]) {
    return FieldList{names, N};
}
const FieldList kHead = Fields(kHeadFields);
const FieldList kTail = Fields(kTailFields);

// The children of a group: the two signed lists have item lines, "qtxm" its three amounts.
const FieldList& GroupFieldsOf(const CElementName& list) {
    static const FieldList items = Fields(kGroupFields);
    static const FieldList others = Fields(kOtherFields);
    return std::strcmp(list.Text(), "qtxm") == 0 ? others : items;
}

void Field(std::string& s, const char* indent, const char* name, const std::string& value) {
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
void Group(std::string& s, int n) {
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

void List(std::string& s, const char* name, int groups) {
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
std::string MakeInvoice(int itemLines) {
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
std::string MakeInvoiceOfSize(std::size_t bytes) {
    const std::size_t frame = MakeInvoice(0).size();
    const std::size_t perLine = MakeInvoice(100).size() / 100 - frame / 100;
    return MakeInvoice(static_cast<int>((bytes - frame) / perLine));
}

const std::string& Document(int which) {
    static const std::string small = MakeInvoiceOfSize(4 * 1024);
    static const std::string medium = MakeInvoice(300);
    static const std::string large = MakeInvoiceOfSize(50 * 1024 * 1024);
    return which == 0 ? small : which == 1 ? medium : large;
}

// --- the walk, once per library ---

// Prepared false: the same walk with every name given as a C string, as the peers take them.
template <bool Prepared> std::size_t WalkVarnotte(CXmlDoc& doc) {
    std::size_t bytes = 0;
    auto find = [&doc](const CElementName& name) {
        return Prepared ? doc.FindElement(name) : doc.FindElement(name.Text());
    };
    auto readFields = [&](const FieldList& fields) {
        for (const CElementName* name = fields.names; name != fields.names + fields.count; ++name) {
            if (find(*name)) {
                bytes += doc.GetElementText().size();
            }
        }
    };
    find(kBusiness);
    doc.EnterElement();
    find(kBody);
    bytes += doc.GetAttribute("yylxdm").size();
    doc.EnterElement();
    find(kInput);
    doc.EnterElement();
    readFields(kHead);
    for (const CElementName& list : kLists) {
        if (!find(list)) {
            continue;
        }
        const int count = std::atoi(doc.GetAttribute("count").c_str());
        if (count < 1) {
            continue;
        }
        doc.EnterElement();
        const FieldList& fields = GroupFieldsOf(list);
        for (int i = 0; i < count; ++i) {
            find(kGroup);
            doc.EnterElement();
            readFields(fields);
            doc.LeaveElement();
        }
        doc.LeaveElement();
    }
    readFields(kTail);
    doc.LeaveElement();
    doc.LeaveElement();
    doc.LeaveElement();
    return bytes;
}

// The peers' walk: one level is a parent and the child found last, searched forward only, as the
// handlers search. PugiLevel and TinyLevel give Find, Text, Count and Children.
template <class Level> std::size_t WalkLevels(Level input, std::size_t bytes) {
    auto readFields = [&bytes](Level& level, const FieldList& fields) {
        for (const CElementName* name = fields.names; name != fields.names + fields.count; ++name) {
            if (level.Find(name->Text())) {
                bytes += level.Text().size();
            }
        }
    };
    readFields(input, kHead);
    for (const CElementName& list : kLists) {
        if (!input.Find(list.Text())) {
            continue;
        }
        const int count = input.Count();
        Level groups = input.Children();
        const FieldList& fields = GroupFieldsOf(list);
        for (int i = 0; i < count; ++i) {
            groups.Find("group");
            Level group = groups.Children();
            readFields(group, fields);
        }
    }
    readFields(input, kTail);
    return bytes;
}

struct PugiLevel {
    pugi::xml_node parent;
    pugi::xml_node current;
    bool Find(const char* name) {
        for (pugi::xml_node n = current ? current.next_sibling() : parent.first_child(); n;
             n = n.next_sibling()) {
            if (n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0) {
                current = n;
                return true;
            }
        }
        return false;
    }
    std::string Text() const { return current.child_value(); }
    int Count() const { return std::atoi(std::string(current.attribute("count").value()).c_str()); }
    PugiLevel Children() const { return PugiLevel{current, pugi::xml_node()}; }
};

std::size_t WalkPugi(const pugi::xml_document& doc) {
    pugi::xml_node body = doc.child("business").child("body");
    const std::size_t bytes = std::string(body.attribute("yylxdm").value()).size();
    return WalkLevels(PugiLevel{body.child("input"), pugi::xml_node()}, bytes);
}

struct TinyLevel {
    const tinyxml2::XMLElement* parent;
    const tinyxml2::XMLElement* current;
    bool Find(const char* name) {
        const tinyxml2::XMLElement* n =
            current != nullptr ? current->NextSiblingElement(name)
                               : (parent != nullptr ? parent->FirstChildElement(name) : nullptr);
        if (n == nullptr) {
            return false;
        }
        current = n;
        return true;
    }
    std::string Text() const {
        const char* text = current != nullptr ? current->GetText() : nullptr;
        return text != nullptr ? std::string(text) : std::string();
    }
    int Count() const {
        const char* count = current->Attribute("count");
        return std::atoi(std::string(count != nullptr ? count : "").c_str());
    }
    TinyLevel Children() const { return TinyLevel{current, nullptr}; }
};

std::size_t WalkTiny(const tinyxml2::XMLDocument& doc) {
    const tinyxml2::XMLElement* business = doc.FirstChildElement("business");
    const tinyxml2::XMLElement* body =
        business != nullptr ? business->FirstChildElement("body") : nullptr;
    if (body == nullptr) {
        return 0;
    }
    const char* yylxdm = body->Attribute("yylxdm");
    const std::size_t bytes = std::string(yylxdm != nullptr ? yylxdm : "").size();
    return WalkLevels(TinyLevel{body->FirstChildElement("input"), nullptr}, bytes);
}

// --- benchmarks: Arg 0 = 4 KB, 1 = 60 KB, 2 = 50 MB ---

void SetLabel(benchmark::State& state, const std::string& doc) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(doc.size()));
    state.SetLabel(std::to_string(doc.size() / 1024) + " KiB");
}

// One benchmark body for every library: parse returns something to keep, walk the bytes read.
template <class Parse> void RunParse(benchmark::State& state, Parse parse) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        parse(text);
    }
    SetLabel(state, text);
}

template <class ParseWalk> void RunParseWalk(benchmark::State& state, ParseWalk parseWalk) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    std::size_t read = 0;
    for (auto _ : state) {
        read = parseWalk(text);
        benchmark::DoNotOptimize(read);
    }
    SetLabel(state, text);
    state.counters["text_read"] = static_cast<double>(read); // the same for every library
}

template <bool Prepared = true> std::size_t VarnotteParseWalk(const std::string& text) {
    CXmlDoc doc;
    doc.SetText(text.c_str());
    return WalkVarnotte<Prepared>(doc);
}

std::size_t PugixmlParseWalk(const std::string& text) {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    return WalkPugi(doc);
}

std::size_t Tinyxml2ParseWalk(const std::string& text) {
    tinyxml2::XMLDocument doc;
    doc.Parse(text.data(), text.size());
    return WalkTiny(doc);
}

void BM_Varnotte_SetText(benchmark::State& state) {
    RunParse(state, [](const std::string& text) {
        CXmlDoc doc;
        benchmark::DoNotOptimize(doc.SetText(text.c_str()));
    });
}

void BM_Pugixml_Parse(benchmark::State& state) {
    RunParse(state, [](const std::string& text) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    });
}

void BM_Tinyxml2_Parse(benchmark::State& state) {
    RunParse(state, [](const std::string& text) {
        tinyxml2::XMLDocument doc;
        benchmark::DoNotOptimize(doc.Parse(text.data(), text.size()));
    });
}

void BM_Varnotte_SetTextWalk(benchmark::State& state) {
    RunParseWalk(state, VarnotteParseWalk<true>);
}

// The walk with C-string names: what the prepared names save.
void BM_Varnotte_SetTextWalkCStringNames(benchmark::State& state) {
    RunParseWalk(state, VarnotteParseWalk<false>);
}

void BM_Pugixml_ParseWalk(benchmark::State& state) { RunParseWalk(state, PugixmlParseWalk); }

void BM_Tinyxml2_ParseWalk(benchmark::State& state) { RunParseWalk(state, Tinyxml2ParseWalk); }

// A value (in kB) of /proc/self/status, or -1.
long StatusKb(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            value = std::atol(line + length + 1);
        }
    }
    std::fclose(status);
    return value;
}

// Peak memory above the loaded input while parsing the 50 MB document, as a multiple of its size:
// the resident set's high-water mark (reset before the parse, after the heap has given its free
// pages back) less the resident set before, so that every allocation counts, malloc's included.
template <class Parse> void PeakMemory(benchmark::State& state, Parse parse) {
    const std::string& text = Document(2);
    double ratio = 0;
    for (auto _ : state) {
        malloc_trim(0);
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear == nullptr) {
            state.SkipWithError("cannot reset the peak resident set size");
            return;
        }
        std::fputs("5", clear);
        std::fclose(clear);
        const long before = StatusKb("VmRSS:");
        parse(text);
        const long peak = StatusKb("VmHWM:");
        ratio = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(text.size());
    }
    state.counters["peak_x_doc"] = ratio;
    state.counters["peak_MiB"] = ratio * static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.SetLabel(std::to_string(text.size() / 1024) + " KiB");
}

void BM_PeakMemory_Varnotte(benchmark::State& state) {
    PeakMemory(state, [](const std::string& text) {
        benchmark::DoNotOptimize(VarnotteParseWalk<>(text));
    });
}

void BM_PeakMemory_Pugixml(benchmark::State& state) {
    PeakMemory(state,
               [](const std::string& text) { benchmark::DoNotOptimize(PugixmlParseWalk(text)); });
}

void BM_PeakMemory_Tinyxml2(benchmark::State& state) {
    PeakMemory(state,
               [](const std::string& text) { benchmark::DoNotOptimize(Tinyxml2ParseWalk(text)); });
}

} // namespace

BENCHMARK(BM_Varnotte_SetText)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tinyxml2_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Varnotte_SetTextWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Varnotte_SetTextWalkCStringNames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml_ParseWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tinyxml2_ParseWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakMemory_Varnotte)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory_Pugixml)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory_Tinyxml2)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
