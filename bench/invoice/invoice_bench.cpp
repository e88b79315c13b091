// Each handler's ParseInvoice + BuildSignText on a typical invoice and on invoices with 10, 300
// and 3000 lines, beside pugixml parsing the same document and copying out the same values.
#include "invoice/invoice_004.h"
#include "invoice/invoice_005.h"
#include "invoice/invoice_006.h"
#include "invoice/invoice_007.h"
#include "invoice/invoice_009.h"
#include "invoice/invoice_025.h"
#include "invoice/invoice_027.h"
#include "xml/xml_doc.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

// 北京市海淀区科技有限公司, 办公用品
const char kCompany[] = "\xB1\xB1\xBE\xA9\xCA\xD0\xBA\xA3\xB5\xED\xC7\xF8\xBF\xC6\xBC\xBC\xD3\xD0"
                        "\xCF\xDE\xB9\xAB\xCB\xBE";
const char kGoods[] = "\xB0\xEC\xB9\xAB\xD3\xC3\xC6\xB7";

// Exact match against a list built on the first call. Only names in it get the numeric text from
// Value, so a new numeric field must be added here or it falls through to the later rules.
bool IsAmount(const std::string& name) {
    static const std::vector<std::string> amounts = {
        "hjje",  "hjse", "jshj",  "je",    "se",   "sl",   "spsl", "dj",   "hsdj", "hsje",
        "bhsje", "sjje", "zzssl", "zzsse", "bhsj", "cjhj", "xmsl", "xmdj", "xmje", "bkkpje"};
    for (const std::string& amount : amounts) {
        if (name == amount) {
            return true;
        }
    }
    return false;
}

// Fills a field from its name alone, so the same document comes out on every run. The first
// matching rule wins: fpzt gives "0", je gives "1234.5678", xhdwmc gives kCompany, and fpdm, which
// matches none, gives "9114010fpdm". No value contains a markup character, which is why Elements
// can insert them without escaping.
std::string Value(const std::string& name) {
    if (name == "fpzt" || name == "kpbz") {
        return "0";
    }
    if (name == "qmz") {
        return std::string(88, 'Q');
    }
    if (IsAmount(name)) {
        return "1234.5678";
    }
    // The size test keeps a bare "mc" out of this rule, and it also keeps the subtraction from
    // wrapping on a name shorter than two characters.
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "mc") == 0) {
        return kCompany;
    }
    return "9114010" + name;
}

// Puts the fields out in the order given, one per line. The newlines between elements are
// whitespace-only text, which pugixml drops by default, so they don't appear as nodes in
// CopyLeaves.
std::string Elements(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        out += "<" + name + ">" + Value(name) + "</" + name + ">\n";
    }
    return out;
}

std::vector<std::string> Split(const char* words) {
    std::vector<std::string> out;
    std::string word;
    for (const char* p = words;; ++p) {
        // The terminator takes the same path as a space, so the last word is stored before
        // returning. Runs of spaces give no empty words. Callers split long lists over adjacent
        // literals, so each piece needs its trailing space: without it two field names would join
        // into one.
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
            if (*p == '\0') {
                return out;
            }
        } else {
            word += *p;
        }
    }
}

// Wraps the repeated items in a list element. With count set, lines = 3 opens fyxm as <fyxm
// count="3">; with lines = 0 the element holds only a newline.
std::string Lines(const char* list, const char* item, const char* fields, int lines, bool count) {
    std::string out =
        "<" + std::string(list) + (count ? " count=\"" + std::to_string(lines) + "\">\n" : ">\n");
    // Built once, since every item carries identical content; only the number of repetitions
    // varies with the size.
    const std::string group = Elements(Split(fields));
    for (int i = 0; i < lines; ++i) {
        out += "<" + std::string(item) + ">" + group + "</" + item + ">\n";
    }
    return out + "</" + list + ">\n";
}

// The common envelope for all types but 027, which RetailInvoice builds itself. The code lands in
// fplxdm, and content must already be well-formed elements because it is pasted in as is.
std::string Input(const std::string& code, const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<business id=\"FPKJ\" comment=\"x\">\n"
           "<body yylxdm=\"1\">\n<input>\n<skpbh>499000135468</skpbh>\n<skpkl>88888888</skpkl>\n"
           "<fplxdm>" +
           code + "</fplxdm>\n" + content + "</input>\n</body>\n</business>\n";
}

const char kGoodsLine[] = "fphxz spmc spsm ggxh dw spsl dj je sl se hsbz";

// Serves 004, 007 and 025. Type 025 differs only by hsdj and hsje at the end of each fyxm line.
// The qdxm and qtxm lists are present but empty, so document size grows through fyxm alone.
std::string GoodsInvoice(const std::string& code, int lines) {
    const char* line =
        code == "025" ? "fphxz spmc spsm ggxh dw spsl dj je sl se hsbz hsdj hsje" : kGoodsLine;
    return Input(code, Elements(Split("fpzt xhdwsbh xhdwmc xhdwdzdh xhdwyhzh ghdwsbh ghdwmc "
                                      "ghdwdzdh ghdwyhzh")) +
                           Lines("fyxm", "group", line, lines, true) +
                           Lines("qdxm", "group", kGoodsLine, 0, true) +
                           Lines("qtxm", "group", "sl se je", 0, true) +
                           Elements(Split("hjje hjse jshj bz skr fhr kpr jmbbh zyspmc spsm qdbz "
                                          "ssyf kpjh tzdbh yfpdm yfphm fpdm fphm kprq skm jym "
                                          "tspzbz qmz")));
}

std::string FreightInvoice(int lines) {
    return Input("009", Elements(Split("fpzt cyrsbh cyrmc spfsbh spfmc shrsbh shrmc fhrsbh fhrmc "
                                       "qyd")) +
                            Lines("fyxm", "group", "xmmc bhsje hsbz sjje", lines, true) +
                            Elements(Split("yshwxx hjje sl se jshj czch ccdw bz skr fhr kpr tzdbh "
                                           "yfpdm yfphm fpdm fphm kprq skm swjgdm swjgmc qmz")));
}

std::string VehicleInvoice() {
    return Input("005", Elements(Split("fpzt ghfmc sfzhm ghfsbh scqymc cllx cpxh cd hgzh jkzmsh "
                                       "sjdh fdjhm cjhm jshj xhdwmc nshsbh dh zh dz khyh zzssl "
                                       "zzsse bhsj wspzhm dw xcrs bz kpr yfpdm yfphm fpdm fphm "
                                       "kprq skm swjgdm swjgmc qmz")));
}

std::string UsedVehicleInvoice() {
    return Input(
        "006", Elements(Split("fpzt gfmc gfdm gfdz gfdh xfmc xfdm xfdz xfdh cpzh djzh cllx clsbh "
                              "cpxh zrdclglsmc jypmdwmc jypmdwdz jypmdwsbh jypmdwyhzh jypmdwdh "
                              "escscmc escscsbh escscdz escscyhzh escscdh cjhj kpr bz yfpdm yfphm "
                              "fpdm fphm kprq skm qmz")));
}

// Here the lists carry no count attribute, and lines drives only xssjts_xmxxs; xssjts_jsxxs holds
// one entry at every size.
std::string RetailInvoice(int lines) {
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<business>\n<body>\n<output>\n"
           "<fplxdm>027</fplxdm>\n<fpxx>\n<group>\n" +
           Elements(Split("fpdm fphm jyxplb fpzt kprq kpsj skpbh skm jym")) +
           "<request_common_xssjts>\n<xssjts_xptxx>\n" +
           Elements(Split("lsh nsrsbh nsrmc dsbz xhf_nsrsbh xhfmc xhf_dz xhf_dh xhf_yhzh ghfmc "
                          "ghf_nsrsbh ghf_sj sky xsrq jylx y_lsh xslx thhyy jshj bkkpje bkkpsm "
                          "bxbz hjje hjse sphhs bz hykzzd")) +
           "</xssjts_xptxx>\n" +
           Lines("xssjts_xmxxs", "xssjts_xmxx",
                 "xmmc xmsx xmxh xmdw ggxh xmsl xmdj xmbm xmje sl se xmkzzd", lines, false) +
           Lines("xssjts_jsxxs", "xssjts_jsxx", "jsxh jsfs kpbz kh je jskzzd", 1, false) +
           "</request_common_xssjts>\n" + Elements(Split("yfpdm yfphm zfrq zfr qmcs qmz ykfsje")) +
           "</group>\n</fpxx>\n</output>\n</body>\n</business>\n";
}

// Lines of a typical invoice of each type.
constexpr int kTypical = 3;

// Types 005 and 006 ignore lines. A code matched by no test gets the goods layout with that code
// in fplxdm.
std::string Document(const std::string& code, int lines) {
    if (code == "005") {
        return VehicleInvoice();
    }
    if (code == "006") {
        return UsedVehicleInvoice();
    }
    if (code == "009") {
        return FreightInvoice(lines);
    }
    if (code == "027") {
        return RetailInvoice(lines);
    }
    return GoodsInvoice(code, lines);
}

// The document is built before the loop, so its cost is not timed. Parsing and sign text are
// measured together.
template <class H> void RunHandler(benchmark::State& state, const char* code) {
    const std::string xml = Document(code, static_cast<int>(state.range(0)));
    std::size_t signed_bytes = 0;
    for (auto _ : state) {
        // A fresh handler per iteration keeps state from one parse out of the next; its
        // construction and destruction are part of the measured time.
        H handler;
        if (handler.ParseInvoice(xml.c_str()) != 0) {
            state.SkipWithError("ParseInvoice failed");
            return;
        }
        const std::string text = handler.BuildSignText();
        signed_bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The total over the whole run: 1000 iterations on a 2000-byte document report 2,000,000
    // bytes, from which the library derives the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
    state.counters["xmlBytes"] = static_cast<double>(xml.size());
    state.counters["signTextBytes"] = static_cast<double>(signed_bytes);
}

// The peer: parse, then copy the text of every leaf element (the fields) and the count
// attributes, which is what the handler reads from these documents.
void CopyLeaves(const pugi::xml_node& node, std::vector<std::string>& values) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        // The first child decides whether this is a container or a field. An empty list such as
        // qdxm has no child element, so it takes the leaf branch and adds one empty string.
        if (child.first_child().type() == pugi::node_element) {
            // A container's count goes in before its contents, which keeps values in document
            // order. A missing attribute tests false and adds nothing.
            if (pugi::xml_attribute count = child.attribute("count")) {
                values.emplace_back(count.value());
            }
            CopyLeaves(child, values);
        } else {
            values.emplace_back(child.child_value());
        }
    }
}

void Pugixml(benchmark::State& state, const char* code) {
    const std::string xml = Document(code, static_cast<int>(state.range(0)));
    std::vector<std::string> values;
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a private copy, so xml stays intact for the next iteration; that copy
        // is part of the peer's time.
        if (!doc.load_buffer(xml.data(), xml.size())) {
            state.SkipWithError("pugixml parse failed");
            return;
        }
        // Keeps the vector's capacity, so after the first iteration the peer no longer pays for
        // growing it, only for the strings.
        values.clear();
        CopyLeaves(doc.child("business").child("body"), values);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

// What of the handler's cost is the document index alone.
void XmlIndex(benchmark::State& state, const char* code) {
    const std::string xml = Document(code, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        varnotte::CXmlDoc doc;
        benchmark::DoNotOptimize(doc.LoadText(xml.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

using Runner = void (*)(benchmark::State&, const char*);

// One row per invoice type. code selects the document and run fixes the handler class, so the two
// must agree; handler is only the label shown in the results.
struct TypeBench {
    const char* code;
    const char* handler;
    Runner run;
    bool hasLines;
};

const TypeBench kTypes[] = {
    {"004", "CInvoice004", &RunHandler<varnotte::CInvoice004>, true},
    {"007", "CInvoice007", &RunHandler<varnotte::CInvoice007>, true},
    {"025", "CInvoice025", &RunHandler<varnotte::CInvoice025>, true},
    {"009", "CInvoice009", &RunHandler<varnotte::CInvoice009>, true},
    {"027", "CInvoice027", &RunHandler<varnotte::CInvoice027>, true},
    {"005", "CInvoice005", &RunHandler<varnotte::CInvoice005>, false},
    {"006", "CInvoice006", &RunHandler<varnotte::CInvoice006>, false},
};

} // namespace

// Registers three benchmarks per type and size before running: five types with four sizes and two
// with one give 22 combinations, 66 benchmarks. Arg adds the line count to the name, as in
// CInvoice004/004/300.
int main(int argc, char** argv) {
    for (const TypeBench& type : kTypes) {
        std::vector<int> lines = {kTypical};
        if (type.hasLines) {
            lines.insert(lines.end(), {10, 300, 3000});
        }
        for (int count : lines) {
            const std::string suffix = std::string("/") + type.code;
            benchmark::RegisterBenchmark((type.handler + suffix).c_str(), type.run, type.code)
                ->Arg(count);
            benchmark::RegisterBenchmark(("pugixml" + suffix).c_str(), &Pugixml, type.code)
                ->Arg(count);
            benchmark::RegisterBenchmark(("CXmlDoc.LoadText" + suffix).c_str(), &XmlIndex,
                                         type.code)
                ->Arg(count);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
