// The walk of one ParseInvoice through one document. All handlers read through it, so the
// reading procedure exists once; when an InvoiceCheck is given it also records what it found.
#ifndef VARNOTTE_INVOICE_FIELD_CURSOR_H
#define VARNOTTE_INVOICE_FIELD_CURSOR_H

#include "invoice/field_util.h"
#include "invoice/value_store.h"
#include "xml/xml_doc.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varnotte {

struct InvoiceCheck;

class CFieldCursor {
  public:
    // check may be null (the normal path: nothing is recorded). The values read are kept in
    // values; with viewsText a plain value is a view of doc's text, which the caller keeps as
    // long as values (ParseWithRules), else a copy.
    CFieldCursor(CXmlDoc& doc, const char* xml, InvoiceCheck* check, CValueStore& values,
                 bool viewsText);

    // Navigation as the document offers it; record false keeps the step out of the check.
    bool Find(const CElementName& element, bool record = true) {
        const bool found = doc_.FindElement(element);
        if (check_ != nullptr) {
            NoteFind(element.Text(), record, found);
        }
        return found;
    }
    bool Enter();
    bool Leave();

    // Find element; when found, member becomes its text (trimmed unless told otherwise) and the
    // result is true; when not, the member keeps its value and the position stays.
    bool ReadField(const CElementName& element, FieldValue& member, bool trimmed = true) {
        if (!Find(element)) {
            return false;
        }
        const FieldValue text = doc_.ElementText(text_);
        const FieldValue value = trimmed ? util_.TrimView(text) : text;
        if (text_.empty()) {
            member = viewsText_ ? value : values_.Keep(value); // the document's own bytes
        } else {
            member = values_.Keep(value, text_); // decoded
        }
        if (check_ != nullptr) {
            NoteValue(member);
        }
        return true;
    }
    // member becomes the trimmed attribute of the current element.
    void ReadAttribute(const char* attribute, FieldValue& member);
    // Finds a list element and reads its count attribute (0 when either is missing).
    long long ReadCount(const CElementName& listElement, const char* group);
    // How many elements Find(element) would find one after another from here (nothing is
    // recorded, the position stays): the room a list without a count needs.
    int CountAhead(const char* element) { return doc_.CountElements(element); }
    // The next level entered is item number of its list (for the check's paths).
    void NumberNextLevel(int number);
    // For lists without a count: how many items were read.
    void RecordItems(const char* listElement, int items);

    bool IsChecking() const { return check_ != nullptr; }
    // Bytes of the document's text.
    std::size_t DocumentSize() const;

  private:
    // Check mode: what Find found.
    void NoteFind(const char* element, bool record, bool found);
    // Check mode: the value of the field Find noted last.
    void NoteValue(FieldValue value);
    std::string Path(const char* element) const;
    bool StandsEarlier(const char* element);
    // Applies ops_[from, to) to probe.
    void Replay(CXmlDoc& probe, std::size_t from, std::size_t to) const;

    CXmlDoc& doc_;
    const char* xml_;
    CFieldUtil util_;
    InvoiceCheck* check_;
    CValueStore& values_;
    const bool viewsText_;
    std::string text_; // the element text last decoded or attribute read, before it is kept
    // Check mode only: the navigation so far, to replay it on a second document.
    enum class Op { kFind, kEnter, kLeave };
    std::vector<std::pair<Op, const char*>> ops_;
    struct Level {
        std::string name;
        std::size_t entryOps; // ops_ size right after entering this level
        bool foundHere;       // whether anything was found since
    };
    std::vector<Level> levels_;
    std::string currentName_;
    int nextNumber_ = 0;
    // A second document that follows this walk lazily: it stands where the walk stood after
    // probeOps_ of its ops, so that a level can be searched again from its start without
    // indexing the text anew for every field (which made checking a long invoice quadratic).
    std::unique_ptr<CXmlDoc> probe_;
    std::size_t probeOps_ = 0;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_FIELD_CURSOR_H
