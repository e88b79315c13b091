// CXmlDoc against pugixml and tinyxml2, side by side in one run: parsing alone, and parsing plus
// the walk an invoice handler does (business, body, input, the header fields by name in document
// order, the groups of the item lists and their children, reading every text), on a 4 KB
// invoice, a 60 KB invoice with 300 item lines and a 50 MB document of the same shape. The
// PeakMemory rows report the memory each library holds at its peak while parsing and walking the
// 50 MB document, above the loaded input, as a multiple of the document's size.
#include "support/invoice_004_text.h"
#include "xml/xml_doc.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <malloc.h>
#endif
#include <pugixml.hpp>
#include <string>
#include <tinyxml2.h>

namespace {

using varnotte::CElementName;
using varnotte::CXmlDoc;

using namespace varnotte_bench;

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

// The peak memory rows read Linux's /proc; Windows has no way to reset a process's peak.
#ifndef _WIN32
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
#endif

} // namespace

BENCHMARK(BM_Varnotte_SetText)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tinyxml2_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Varnotte_SetTextWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Varnotte_SetTextWalkCStringNames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml_ParseWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tinyxml2_ParseWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
#ifndef _WIN32
BENCHMARK(BM_PeakMemory_Varnotte)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory_Pugixml)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory_Tinyxml2)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
