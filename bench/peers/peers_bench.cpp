// CXmlDoc and the type 004 handler against RapidXML and pugixml, in one run, on fixed documents:
// examples/invoice-004.xml (read from the working folder), a generated 4 KB invoice, and
// generated invoices of 300 and 40,000 item lines. The same program builds for Linux and for 32-bit
// Windows (run under Wine), so that both targets are measured with one harness.
//
// The rows of a document:
//   parse         CXmlDoc::SetText; RapidXML parse_default on a copy of the text in a buffer
//                 reused from call to call (the copy is timed: it parses in place, as SetText
//                 copies the text too); pugixml load_buffer with parse_default
//   parse+reads   the parse, then the reads: the handler's field list in its order (business,
//                 body@yylxdm, input, the header fields, each list's count and groups, the rest),
//                 every value trimmed as the handler trims it, into strings reused from value to
//                 value as a handler's members are
//   reads         the reads alone, on a document parsed once
//   ParseInvoice, ParseInvoice+BuildSignText   the whole handler, constructed per call
//                 (parseInvoiceNewDocument: ParseInvoice's reading on a document of its own, as
//                 without the process's spare document)
//
// Output: one line per row, "document<TAB>row<TAB>median ns<TAB>least<TAB>most".
#include "invoice/field_util.h"
#include "invoice/invoice_004.h"
#include "support/alternating_timer.h"
#include "support/invoice_004_text.h"
#include "xml/xml_doc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <rapidxml.hpp>
#include <string>

namespace {

using namespace varnotte_bench;
using varnotte::CFieldUtil;
using varnotte::CInvoice004;
using varnotte::CXmlDoc;

// The strings a handler reads into, reused from call to call.
struct CValues {
    std::string yylxdm;
    std::string count;
    std::string value;
    std::size_t bytes = 0; // of all values read: the same for every library, checked
    CFieldUtil util;

    void Take(std::string& read) {
        util.TrimInPlace(read);
        bytes += read.size();
    }
};

long ParseCount(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

std::size_t ReadVarnotte(CXmlDoc& doc, CValues& values) {
    values.bytes = 0;
    auto readFields = [&](const FieldList& fields) {
        for (const CElementName* name = fields.names; name != fields.names + fields.count; ++name) {
            if (doc.FindElement(*name)) {
                doc.ReadElementText(values.value);
                values.Take(values.value);
            }
        }
    };
    doc.FindElement(kBusiness);
    doc.EnterElement();
    doc.FindElement(kBody);
    values.yylxdm = doc.GetAttribute("yylxdm");
    values.Take(values.yylxdm);
    doc.EnterElement();
    doc.FindElement(kInput);
    doc.EnterElement();
    readFields(kHead);
    for (const CElementName& list : kLists) {
        if (!doc.FindElement(list)) {
            continue;
        }
        values.count = doc.GetAttribute("count");
        values.Take(values.count);
        const long count = ParseCount(values.count);
        if (count < 1) {
            continue;
        }
        doc.EnterElement();
        const FieldList& fields = GroupFieldsOf(list);
        for (long i = 0; i < count; ++i) {
            doc.FindElement(kGroup);
            doc.EnterElement();
            readFields(fields);
            doc.LeaveElement();
        }
        doc.LeaveElement();
    }
    readFields(kTail);
    return values.bytes;
}

// The peers' reads: one level is a parent and the child found last, searched forward only, as
// the handler searches. A Level gives Find, Read, Attribute and Children.
template <class Level> std::size_t ReadLevels(Level top, CValues& values) {
    values.bytes = 0;
    auto readFields = [&values](Level& level, const FieldList& fields) {
        for (const CElementName* name = fields.names; name != fields.names + fields.count; ++name) {
            if (level.Find(name->Text())) {
                level.Read(values.value);
                values.Take(values.value);
            }
        }
    };
    top.Find("business");
    Level business = top.Children();
    business.Find("body");
    business.Attribute("yylxdm", values.yylxdm);
    values.Take(values.yylxdm);
    Level body = business.Children();
    body.Find("input");
    Level input = body.Children();
    readFields(input, kHead);
    for (const CElementName& list : kLists) {
        if (!input.Find(list.Text())) {
            continue;
        }
        input.Attribute("count", values.count);
        values.Take(values.count);
        const long count = ParseCount(values.count);
        Level groups = input.Children();
        const FieldList& fields = GroupFieldsOf(list);
        for (long i = 0; i < count; ++i) {
            groups.Find("group");
            Level group = groups.Children();
            readFields(group, fields);
        }
    }
    readFields(input, kTail);
    return values.bytes;
}

struct CRapidLevel {
    const rapidxml::xml_node<>* parent;
    const rapidxml::xml_node<>* current;
    bool Find(const char* name) {
        const rapidxml::xml_node<>* n = current != nullptr  ? current->next_sibling(name)
                                        : parent != nullptr ? parent->first_node(name)
                                                            : nullptr;
        if (n == nullptr) {
            return false;
        }
        current = n;
        return true;
    }
    void Read(std::string& out) const { out.assign(current->value(), current->value_size()); }
    void Attribute(const char* name, std::string& out) const {
        const rapidxml::xml_attribute<>* a =
            current != nullptr ? current->first_attribute(name) : nullptr;
        if (a != nullptr) {
            out.assign(a->value(), a->value_size());
        } else {
            out.clear();
        }
    }
    CRapidLevel Children() const { return CRapidLevel{current, nullptr}; }
};

struct CPugiLevel {
    pugi::xml_node parent;
    pugi::xml_node current;
    bool Find(const char* name) {
        const pugi::xml_node n = current ? current.next_sibling(name) : parent.child(name);
        if (!n) {
            return false;
        }
        current = n;
        return true;
    }
    void Read(std::string& out) const { out = current.child_value(); }
    void Attribute(const char* name, std::string& out) const {
        out = current.attribute(name).value();
    }
    CPugiLevel Children() const { return CPugiLevel{current, pugi::xml_node()}; }
};

std::size_t ReadRapid(const rapidxml::xml_document<>& doc, CValues& values) {
    return ReadLevels(CRapidLevel{&doc, nullptr}, values);
}

std::size_t ReadPugi(const pugi::xml_document& doc, CValues& values) {
    return ReadLevels(CPugiLevel{doc, pugi::xml_node()}, values);
}

// RapidXML parses in place: the copy of the text belongs to the parse, into a buffer kept from
// call to call as a caller that parses many texts keeps one. The document (with its 64 KB pool)
// stands on the stack, as its own examples keep it.
template <class Use> std::size_t RapidParse(const std::string& text, Use use) {
    static std::string copy;
    copy.assign(text);
    rapidxml::xml_document<> doc;
    doc.parse<rapidxml::parse_default>(&copy[0]);
    return use(doc);
}

// A parse kept for the reads alone.
struct CRapidParse {
    std::string copy;
    rapidxml::xml_document<> doc;
    explicit CRapidParse(const std::string& text) : copy(text) {
        doc.parse<rapidxml::parse_default>(&copy[0]);
    }
};

struct CDocument {
    std::string label;
    std::string text;
};

void AddRows(CAlternatingTimer& timer, const CDocument& d) {
    static CValues values;
    const std::string& text = d.text;
    const char* group = d.label.c_str();
    timer.Add(group, "setText", [&text] {
        CXmlDoc doc;
        Keep(doc.SetText(text.c_str()));
    });
    timer.Add(group, "rapidParse", [&text] {
        Keep(RapidParse(text, [](const rapidxml::xml_document<>& doc) {
            return static_cast<std::size_t>(doc.first_node() != nullptr);
        }));
    });
    timer.Add(group, "pugiParse", [&text] {
        pugi::xml_document doc;
        Keep(doc.load_buffer(text.data(), text.size()).status);
    });
    timer.Add(group, "setTextReads", [&text] {
        CXmlDoc doc;
        doc.SetText(text.c_str());
        Keep(ReadVarnotte(doc, values));
    });
    timer.Add(group, "rapidParseReads", [&text] {
        Keep(RapidParse(
            text, [](const rapidxml::xml_document<>& doc) { return ReadRapid(doc, values); }));
    });
    timer.Add(group, "pugiParseReads", [&text] {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size());
        Keep(ReadPugi(doc, values));
    });
    // Documents parsed once, for the reads alone (never freed: the program ends after the run).
    auto* doc = new CXmlDoc;
    doc->SetText(text.c_str());
    auto* rapid = new CRapidParse(text);
    auto* pugiDoc = new pugi::xml_document;
    pugiDoc->load_buffer(text.data(), text.size());
    timer.Add(group, "reads", [doc] {
        doc->Rewind();
        Keep(ReadVarnotte(*doc, values));
    });
    timer.Add(group, "rapidReads", [rapid] { Keep(ReadRapid(rapid->doc, values)); });
    timer.Add(group, "pugiReads", [pugiDoc] { Keep(ReadPugi(*pugiDoc, values)); });
    timer.Add(group, "parseInvoice", [&text] {
        varnotte::CInvoice004 handler;
        Keep(static_cast<std::size_t>(handler.ParseInvoice(text.c_str())));
    });
    // The same with a new document for each call, as when the process keeps no spare one.
    timer.Add(group, "parseInvoiceNewDocument", [&text] {
        CXmlDoc own; // outlives the handler, whose values view its text
        own.LoadText(text.c_str());
        varnotte::CInvoice004 handler;
        CInvoice004::Record& record = handler;
        Keep(static_cast<std::size_t>(
            varnotte::ParseWithRules(CInvoice004::Rules(), record, text.c_str(), nullptr, &own)));
    });
    timer.Add(group, "handler", [&text] {
        varnotte::CInvoice004 handler;
        handler.ParseInvoice(text.c_str());
        Keep(handler.BuildSignText().size());
    });
}

// Every library must read the same values, or the rows would not compare like with like.
bool ReadsAgree(const CDocument& d) {
    CValues values;
    CXmlDoc doc;
    doc.SetText(d.text.c_str());
    const std::size_t ours = ReadVarnotte(doc, values);
    CRapidParse rapid(d.text);
    const std::size_t rapidBytes = ReadRapid(rapid.doc, values);
    pugi::xml_document pugiDoc;
    pugiDoc.load_buffer(d.text.data(), d.text.size());
    const std::size_t pugiBytes = ReadPugi(pugiDoc, values);
    varnotte::CInvoice004 handler;
    const bool parsed = handler.ParseInvoice(d.text.c_str()) == 0 &&
                        handler.fyxmList.size() + handler.qdxmList.size() > 0;
    if (ours == 0 || ours != rapidBytes || ours != pugiBytes || !parsed) {
        std::fprintf(stderr,
                     "%s: the reads differ (CXmlDoc %zu, RapidXML %zu, pugixml %zu bytes)%s\n",
                     d.label.c_str(), ours, rapidBytes, pugiBytes,
                     parsed ? "" : ", or the handler read no items");
        return false;
    }
    return true;
}

std::string ReadFile(const char* path) {
    std::string text;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(file);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    double sampleSeconds = 0.02;
    const char* rows = "";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sample-seconds") == 0) {
            sampleSeconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rows") == 0) {
            rows = argv[i + 1];
        }
    }
    if (rounds < 1 || sampleSeconds <= 0) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--sample-seconds S] [--rows ROW,ROW]\n",
                     argv[0]);
        return 2;
    }
    const std::string example = ReadFile("examples/invoice-004.xml");
    if (example.empty()) {
        std::fprintf(stderr,
                     "%s: examples/invoice-004.xml not found (run from the source "
                     "folder)\n",
                     argv[0]);
        return 1;
    }
    static const CDocument documents[] = {
        {"invoice-004.xml", example},
        {"4 KB", MakeInvoiceOfSize(4 * 1024)},
        {"300 lines", MakeInvoice(300)},
        {"40,000 lines", MakeInvoice(40000)},
    };
    CAlternatingTimer timer(rounds, sampleSeconds);
    timer.Select(rows);
    for (const CDocument& d : documents) {
        if (!ReadsAgree(d)) {
            return 1;
        }
        AddRows(timer, d);
    }
    for (const CDocument& d : documents) {
        std::printf("#size\t%s\t%zu\n", d.label.c_str(), d.text.size());
    }
    timer.Run(stdout);
    return 0;
}
