// What distinguishes one invoice type from another, as data: which elements are read into which
// members and in which order, and in which order, with how many places, members enter the sign
// text. ParseWithRules and BuildWithRules are the one procedure every handler runs over its
// tables; a handler file reads like its type's field list.
#ifndef VARNOTTE_INVOICE_INVOICE_RULES_H
#define VARNOTTE_INVOICE_INVOICE_RULES_H

#include "invoice/field_cursor.h"
#include "invoice/field_util.h"
#include "invoice/value_store.h"
#include "xml/xml_doc.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace varnotte {

struct InvoiceCheck;
struct SignTextPart;

// A list count beyond any real invoice: refused before any item is built, so that a hostile
// count cannot make the handler build millions of copies.
constexpr long long kMaxListCount = 100000;
// A count beyond the groups present repeats the last item for each missing group. The values
// of one list may so hold at most what the document holds plus this much; a count that would
// copy more fails as out of range: a 100 KB invoice with one long value and a count of 100000
// once asked for 10 GB and ended the host process when the allocation failed.
constexpr std::size_t kRepeatAllowanceBytes = std::size_t{64} << 20;
constexpr int kListCountOutOfRange = -1002;
constexpr int kEmptyXml = -1001;

// One element read into one member of a record R (a handler or an item record).
template <class R> struct CField {
    CElementName element;
    FieldValue R::*member;
};

// How a value enters the sign text.
enum class SignFormat {
    kPlain,    // as it stands
    kDecimals, // FormatDecimals to the given places
    kStatus,   // invoice status: "0"/"1" become "N", "2"/"3"/"4" "Y", anything else adds nothing
    kFlag,     // "0" becomes "N", "1" "Y", anything else stands as it is
    kFirst8,   // the first 8 bytes
};

template <class R> struct CSignField {
    const char* name;
    FieldValue R::*member;
    SignFormat format;
    int places;
};

// Collects the sign text; in check mode also its parts. The text is written straight into one
// buffer sized from the values' bound, so that an append is a copy and a pointer step.
class CSignWriter {
  public:
    // bytesBound: at least as many bytes as the text will hold, so that it never grows by
    // copies (it would grow if the bound fell short).
    // Amounts and letters the writer makes of the members are kept in values.
    CSignWriter(std::vector<SignTextPart>* parts, std::size_t bytesBound, CValueStore& values)
        : parts_(parts), values_(values) {
        text_.resize(bytesBound > kFirstReserve ? bytesBound : kFirstReserve);
        next_ = &text_[0];
        end_ = next_ + text_.size();
    }
    // What a value of valueBytes can become in the text: a number is cut or padded to places
    // digits behind its point, which it may gain with a "0" in front.
    static std::size_t BytesBound(std::size_t valueBytes, int places) {
        return CFieldUtil::DecimalsBound(valueBytes, places);
    }
    void Append(const char* source, FieldValue value);
    void AppendItem(const char* list, int line, const char* member, FieldValue value);
    // An item's number, written from line (1 and up).
    void AppendLineNumber(const char* list, int line);
    // Formats value as format says (the member then views the formatted bytes) and appends it
    // (or nothing, for an unmapped status).
    void AppendFormatted(const char* source, FieldValue& value, SignFormat format, int places);
    // The same, keeping value: an item's stored text stays as it was read. Its texts and amounts
    // outside check mode, most of a long invoice's sign text, are appended here inline.
    void AppendItemValue(const char* list, int line, const char* member, FieldValue value,
                         SignFormat format, int places) {
        if (parts_ == nullptr && format == SignFormat::kPlain) {
            Put(value.data(), value.size());
        } else if (parts_ == nullptr && format == SignFormat::kDecimals) {
            char* room = Room(BytesBound(value.size(), places));
            next_ += util_.WriteDecimals(value, places, room);
        } else {
            AppendAnyItemValue(list, line, member, value, format, places);
        }
    }
    // The text written; the writer is done with it.
    std::string TakeText() {
        text_.resize(static_cast<std::size_t>(next_ - text_.data()));
        return std::move(text_);
    }
    bool IsChecking() const { return parts_ != nullptr; }

  private:
    static constexpr std::size_t kFirstReserve = 1024;
    // Room for bytes more at next_.
    char* Room(std::size_t bytes) {
        if (bytes > static_cast<std::size_t>(end_ - next_)) {
            Grow(bytes);
        }
        return next_;
    }
    void Grow(std::size_t bytes);
    void AppendAnyItemValue(const char* list, int line, const char* member, FieldValue value,
                            SignFormat format, int places);
    // Check mode: the part an item's value added.
    void AppendPart(const char* list, int line, const char* member, FieldValue value);
    // An empty value may have no bytes at all (a member never read): nothing is copied.
    void Put(const char* bytes, std::size_t count) {
        if (count != 0) {
            CopyBytes(Room(count), bytes, count);
            next_ += count;
        }
    }
    std::string text_; // written up to next_; the rest is room
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::vector<SignTextPart>* parts_;
    CValueStore& values_;
    CFieldUtil util_;
};

// A repeated item list of a record H: read from the document, appended to the sign text.
template <class H> class CListRule {
  public:
    virtual int Read(CFieldCursor& cursor, H& record) const = 0;
    virtual void Sign(const H& record, CSignWriter& out) const = 0;
    // At least the bytes Sign appends.
    virtual std::size_t SignBytesBound(const H& record) const = 0;

  protected:
    ~CListRule() = default;
};

// Reads one item into the new last element of items. A value the item lacks repeats the item
// before it (items[previous]), or working's for the first item of a list (kNoItem).
// Reading into the element itself spares a copy of every value: working is brought up to date
// once, when the list ends.
constexpr std::size_t kNoItem = ~std::size_t{0};

template <class Item>
void ReadItem(CFieldCursor& cursor, ItemList<Item>& items, std::size_t previous,
              const Item& working, const CField<Item>* fields, std::size_t count) {
    items.emplace_back();
    Item& item = items.back();
    const Item& before = previous == kNoItem ? working : items[previous];
    for (std::size_t i = 0; i < count; ++i) {
        FieldValue& member = item.*fields[i].member;
        if (!cursor.ReadField(fields[i].element, member)) {
            member = before.*fields[i].member;
        }
    }
}

// How a list is laid out and where its items go and how they are signed.
template <class H, class Item> struct CListLayout {
    CElementName element;       // the list element, e.g. "fyxm"
    CElementName item;          // each item's element, e.g. "group"
    const CField<Item>* fields; // an item's reading order
    std::size_t fieldCount;
    Item H::*working; // never cleared: a missing value repeats the last one
    ItemList<Item> H::*items;
    int H::*count;                // the count attribute's member; null: no count is read
    const CSignField<Item>* sign; // an item's part of the sign text
    std::size_t signCount;
    bool numbered; // each item's part starts with its number from 1
};

template <class H, class Item> class CItemList final : public CListRule<H> {
  public:
    constexpr explicit CItemList(const CListLayout<H, Item>& layout) : layout_(layout) {}

    int Read(CFieldCursor& cursor, H& record) const override {
        return layout_.count != nullptr ? ReadCounted(cursor, record) : ReadAll(cursor, record);
    }

    void Sign(const H& record, CSignWriter& out) const override {
        const ItemList<Item>& items = record.*layout_.items;
        int line = 0;
        for (const Item& item : items) {
            ++line;
            if (layout_.numbered) {
                out.AppendLineNumber(layout_.element.Text(), line);
            }
            for (std::size_t i = 0; i < layout_.signCount; ++i) {
                const CSignField<Item>& part = layout_.sign[i];
                out.AppendItemValue(layout_.element.Text(), line, part.name, item.*part.member,
                                    part.format, part.places);
            }
        }
    }

    std::size_t SignBytesBound(const H& record) const override {
        const ItemList<Item>& items = record.*layout_.items;
        // A line number has at most 10 digits.
        std::size_t bytes = layout_.numbered ? items.size() * 10 : 0;
        for (const Item& item : items) {
            for (std::size_t i = 0; i < layout_.signCount; ++i) {
                const CSignField<Item>& part = layout_.sign[i];
                bytes += CSignWriter::BytesBound((item.*part.member).size(), part.places);
            }
        }
        return bytes;
    }

  private:
    // Exactly count items, however many item elements stand there: a missing one repeats the
    // last item read.
    int ReadCounted(CFieldCursor& cursor, H& record) const {
        record.*layout_.count = 0;
        const long long count = cursor.ReadCount(layout_.element, layout_.item.Text());
        if (count > kMaxListCount) {
            return kListCountOutOfRange;
        }
        record.*layout_.count = static_cast<int>(count);
        if (count < 1) {
            return 0;
        }
        Item& working = record.*layout_.working;
        ItemList<Item>& items = record.*layout_.items;
        items.reserve(items.size() + static_cast<std::size_t>(count));
        const std::size_t budget = cursor.DocumentSize() + kRepeatAllowanceBytes;
        std::size_t valueBytes = 0;
        cursor.Enter();
        for (int line = 1; line <= count; ++line) {
            cursor.Find(layout_.item, false);
            cursor.NumberNextLevel(line);
            cursor.Enter();
            const std::size_t previous = line == 1 ? kNoItem : items.size() - 1;
            ReadItem(cursor, items, previous, working, layout_.fields, layout_.fieldCount);
            cursor.Leave();
            const Item& item = items.back();
            for (std::size_t i = 0; i < layout_.fieldCount; ++i) {
                valueBytes += (item.*layout_.fields[i].member).size();
            }
            if (valueBytes > budget) {
                working = item;
                items.clear();
                return kListCountOutOfRange;
            }
        }
        cursor.Leave();
        working = items.back();
        return 0;
    }

    // One item per item element present.
    int ReadAll(CFieldCursor& cursor, H& record) const {
        if (!cursor.Find(layout_.element)) {
            return 0;
        }
        Item& working = record.*layout_.working;
        ItemList<Item>& items = record.*layout_.items;
        cursor.Enter();
        items.reserve(items.size() +
                      static_cast<std::size_t>(cursor.CountAhead(layout_.item.Text())));
        int line = 0;
        while (cursor.Find(layout_.item, false)) {
            cursor.NumberNextLevel(++line);
            cursor.Enter();
            const std::size_t previous = line == 1 ? kNoItem : items.size() - 1;
            ReadItem(cursor, items, previous, working, layout_.fields, layout_.fieldCount);
            cursor.Leave();
        }
        cursor.Leave();
        if (line > 0) {
            working = items.back();
        }
        cursor.RecordItems(layout_.element.Text(), line);
        return 0;
    }

    CListLayout<H, Item> layout_;
};

// One step of a type's reading order.
enum class ReadKind { kField, kRawField, kFind, kEnter, kLeave, kList };

template <class H> struct CReadStep {
    ReadKind kind;
    CElementName element;
    FieldValue H::*member;
    const CListRule<H>* list;
};

// One step of a type's sign-text order: a member, or all items of a list.
template <class H> struct CSignStep {
    CSignField<H> field;
    const CListRule<H>* list;
};

// Everything the frame needs to know of a type.
template <class H> struct CInvoiceRules {
    CElementName side;     // "input": read business/body(@yylxdm)/input first; null: the
                           // steps walk the whole envelope themselves
    FieldValue H::*yylxdm; // with side "input"
    const CReadStep<H>* read;
    std::size_t readCount;
    const CSignStep<H>* sign;
    std::size_t signCount;
    FieldValue H::*message;
    FieldValue H::*keyField1;
    FieldValue H::*keyField2;
    FieldValue H::*keyField3;
    FieldValue H::*signature;
};

// The rules of a type that keeps its fields under business/body/input, with the key and
// signature fields every such type has.
template <class H>
constexpr CInvoiceRules<H> InputSideRules(const CReadStep<H>* read, std::size_t readCount,
                                          const CSignStep<H>* sign, std::size_t signCount) {
    return CInvoiceRules<H>{"input",     &H::yylxdm, read,     readCount, sign,   signCount,
                            &H::message, &H::fplxdm, &H::fpdm, &H::fphm,  &H::qmz};
}

template <class H, std::size_t R, std::size_t S>
constexpr CInvoiceRules<H> InputSideRules(const CReadStep<H> (&read)[R],
                                          const CSignStep<H> (&sign)[S]) {
    return InputSideRules(read, R, sign, S);
}

// Table makers, so that a type's tables read as its field list.
template <class H> struct CRules {
    static constexpr CReadStep<H> Field(const char* element, FieldValue H::*member) {
        return CReadStep<H>{ReadKind::kField, element, member, nullptr};
    }
    static constexpr CReadStep<H> RawField(const char* element, FieldValue H::*member) {
        return CReadStep<H>{ReadKind::kRawField, element, member, nullptr};
    }
    static constexpr CReadStep<H> Find(const char* element) {
        return CReadStep<H>{ReadKind::kFind, element, nullptr, nullptr};
    }
    static constexpr CReadStep<H> Enter() {
        return CReadStep<H>{ReadKind::kEnter, nullptr, nullptr, nullptr};
    }
    static constexpr CReadStep<H> Leave() {
        return CReadStep<H>{ReadKind::kLeave, nullptr, nullptr, nullptr};
    }
    static constexpr CReadStep<H> List(const CListRule<H>& list) {
        return CReadStep<H>{ReadKind::kList, nullptr, nullptr, &list};
    }
    static constexpr CSignStep<H> Sign(const char* name, FieldValue H::*member, int places = -1) {
        return CSignStep<H>{
            {name, member, places < 0 ? SignFormat::kPlain : SignFormat::kDecimals, places},
            nullptr};
    }
    static constexpr CSignStep<H> Sign(const char* name, FieldValue H::*member, SignFormat format) {
        return CSignStep<H>{{name, member, format, 0}, nullptr};
    }
    static constexpr CSignStep<H> SignList(const CListRule<H>& list) {
        return CSignStep<H>{{nullptr, nullptr, SignFormat::kPlain, 0}, &list};
    }
};

// Joins table pieces, so that types that share runs of a table write them once.
template <class T, std::size_t... N> constexpr auto Join(const std::array<T, N>&... pieces) {
    std::array<T, (N + ... + 0)> joined{};
    std::size_t next = 0;
    (
        (void)[&] {
            for (const T& row : pieces) {
                joined[next++] = row;
            }
        }(),
        ...);
    return joined;
}

// Table rows whose element name is the member name.
#define VN_FIELD(Record, name)                                                                     \
    ::varnotte::CField<Record> { #name, &Record::name }
#define VN_READ(Record, name) ::varnotte::CRules<Record>::Field(#name, &Record::name)
#define VN_SIGN(Record, name) ::varnotte::CRules<Record>::Sign(#name, &Record::name)
#define VN_AMOUNT(Record, name, places)                                                            \
    ::varnotte::CRules<Record>::Sign(#name, &Record::name, places)
#define VN_STATUS(Record, name)                                                                    \
    ::varnotte::CRules<Record>::Sign(#name, &Record::name, ::varnotte::SignFormat::kStatus)
#define VN_ITEM_SIGN(Item, name, format, places)                                                   \
    ::varnotte::CSignField<Item> { #name, &Item::name, ::varnotte::SignFormat::format, places }

extern const char kEmptyXmlMessage[];
extern const char kListCountMessage[];

// The envelope, then the type's steps in order (ParseWithRules).
template <class H>
int ReadWithRules(const CInvoiceRules<H>& rules, H& record, CFieldCursor& cursor) {
    if (rules.side.Text() != nullptr) {
        static constexpr CElementName kBusiness("business");
        static constexpr CElementName kBody("body");
        cursor.Find(kBusiness);
        cursor.Enter();
        cursor.Find(kBody);
        cursor.ReadAttribute("yylxdm", record.*rules.yylxdm);
        cursor.Enter();
        cursor.Find(rules.side);
        cursor.Enter();
    }
    for (std::size_t i = 0; i < rules.readCount; ++i) {
        const CReadStep<H>& step = rules.read[i];
        switch (step.kind) {
        case ReadKind::kField:
        case ReadKind::kRawField:
            cursor.ReadField(step.element, record.*step.member, step.kind == ReadKind::kField);
            break;
        case ReadKind::kFind:
            cursor.Find(step.element);
            break;
        case ReadKind::kEnter:
            cursor.Enter();
            break;
        case ReadKind::kLeave:
            cursor.Leave();
            break;
        case ReadKind::kList:
            if (const int result = step.list->Read(cursor, record); result != 0) {
                record.*rules.message = kListCountMessage;
                return result;
            }
            break;
        }
    }
    return 0;
}

// The reading procedure of every handler. Fails only for an empty (or null) text and for a list
// count out of range. loaded, when given, is xml's document as SetText left it (the dispatch has
// indexed the text already); the members may view its text, so it must outlive the record and
// keep that text. The values read stay valid as long as the record.
template <class H>
int ParseWithRules(const CInvoiceRules<H>& rules, H& record, const char* xml, InvoiceCheck* check,
                   CXmlDoc* loaded = nullptr) {
    if (xml == nullptr || *xml == '\0') {
        record.*rules.message = kEmptyXmlMessage;
        return kEmptyXml;
    }
    // A document of this call only: nothing of the invoice but its text outlives it, and the
    // text only where the values view it.
    std::optional<CXmlDoc> own;
    if (loaded == nullptr) {
        own.emplace();
        own->LoadText(xml);
    }
    CXmlDoc& doc = loaded != nullptr ? *loaded : *own;
    // Plain values are views of the text, which the store then holds; a text short enough to lie
    // within its string object would move with it, so its values are copies.
    const bool viewsText = loaded != nullptr || doc.GetText().size() > sizeof(std::string);
    CFieldCursor cursor(doc, xml, check, record.valueStore, viewsText);
    const int result = ReadWithRules(rules, record, cursor);
    if (own && viewsText) {
        record.valueStore.Hold(own->TakeText());
    }
    return result;
}

// The sign-text procedure of every handler. The members of amounts and the status then view
// their normalised bytes; item members keep their texts. parts may be null.
template <class H>
std::string BuildWithRules(const CInvoiceRules<H>& rules, H& record,
                           std::vector<SignTextPart>* parts) {
    std::size_t bytesBound = 0;
    for (std::size_t i = 0; i < rules.signCount; ++i) {
        const CSignStep<H>& step = rules.sign[i];
        bytesBound +=
            step.list != nullptr
                ? step.list->SignBytesBound(record)
                : CSignWriter::BytesBound((record.*step.field.member).size(), step.field.places);
    }
    CSignWriter out(parts, bytesBound, record.valueStore);
    for (std::size_t i = 0; i < rules.signCount; ++i) {
        const CSignStep<H>& step = rules.sign[i];
        if (step.list != nullptr) {
            step.list->Sign(record, out);
        } else {
            out.AppendFormatted(step.field.name, record.*step.field.member, step.field.format,
                                step.field.places);
        }
    }
    return out.TakeText();
}

} // namespace varnotte

#endif // VARNOTTE_INVOICE_INVOICE_RULES_H
