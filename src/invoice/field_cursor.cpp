#include "invoice/field_cursor.h"

#include "invoice/invoice_inspect.h"
#include "xml/xml_doc.h"

namespace varnotte {

namespace {

// A count as the handlers read it: optional sign, then digits up to the first other character.
// Saturates far above any bound a caller applies, so that no text overflows it.
long long ParseCount(const std::string& text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        // Digits beyond the tenth significant one are dropped. The largest step is 999999999 * 10
        // + 9, which fits, and the cap below then brings it to 1000000000. "-12x" gives -12; text
        // without leading digits gives 0.
        if (value < 1000000000LL) {
            value = value * 10 + (text[pos] - '0');
        }
    }
    if (value > 1000000000LL) {
        value = 1000000000LL;
    }
    return negative ? -value : value;
}

} // namespace

CFieldCursor::CFieldCursor(CXmlDoc& doc, const char* xml, InvoiceCheck* check, CValueStore& values,
                           bool viewsText)
    : doc_(doc), xml_(xml), check_(check), values_(values), viewsText_(viewsText) {
    if (check_ != nullptr) {
        levels_.push_back(Level{std::string(), 0, false});
    }
}

// A successful find is logged even when record is false, since a replay without it would end at
// another position. The log keeps the pointer, not the text, so element must outlive the cursor.
void CFieldCursor::NoteFind(const char* element, bool record, bool found) {
    if (found) {
        ops_.emplace_back(Op::kFind, element);
        currentName_ = element;
        levels_.back().foundHere = true;
    }
    if (record) {
        FieldCheck field;
        field.path = Path(element);
        field.found = found;
        field.standsEarlier = !found && StandsEarlier(element);
        check_->fields.push_back(std::move(field));
    }
}

bool CFieldCursor::Enter() {
    const bool entered = doc_.EnterElement();
    if (check_ != nullptr && entered) {
        ops_.emplace_back(Op::kEnter, nullptr);
        std::string name = currentName_;
        if (nextNumber_ > 0) {
            name += "[" + std::to_string(nextNumber_) + "]";
        }
        // The size is taken after kEnter is logged, so replaying that many steps ends just inside
        // this element.
        levels_.push_back(Level{std::move(name), ops_.size(), false});
        currentName_.clear();
    }
    // Reset even when entering failed, so that the number cannot stick to a later, unrelated
    // level.
    nextNumber_ = 0;
    return entered;
}

bool CFieldCursor::Leave() {
    const bool left = doc_.LeaveElement();
    if (check_ != nullptr && left) {
        ops_.emplace_back(Op::kLeave, nullptr);
        if (levels_.size() > 1) {
            // After group[3] is left, the current element is group again, and an attribute read
            // next gets the right path. The bottom level is never popped.
            currentName_ = levels_.back().name;
            const std::size_t bracket = currentName_.find('[');
            if (bracket != std::string::npos) {
                currentName_.resize(bracket);
            }
            levels_.pop_back();
        }
    }
    return left;
}

void CFieldCursor::NoteValue(FieldValue value) { check_->fields.back().value = value; }

void CFieldCursor::ReadAttribute(const char* attribute, FieldValue& member) {
    text_ = doc_.GetAttribute(attribute);
    member = values_.Keep(util_.TrimView(text_), text_);
    if (check_ != nullptr) {
        FieldCheck field;
        // The attribute belongs to the element found last at this level.
        const std::string name =
            (currentName_.empty() ? std::string() : currentName_ + "/") + "@" + attribute;
        field.path = Path(name.c_str());
        field.found = !member.empty();
        field.value = std::string(member);
        check_->fields.push_back(std::move(field));
    }
}

long long CFieldCursor::ReadCount(const CElementName& listElement, const char* group) {
    if (!Find(listElement)) {
        if (check_ != nullptr) {
            ListCheck list;
            list.name = listElement.Text();
            check_->lists.push_back(std::move(list));
        }
        return 0;
    }
    const std::string countText = doc_.GetAttribute("count");
    const long long count = ParseCount(util_.Trim(countText));
    if (check_ != nullptr) {
        ListCheck list;
        list.name = listElement.Text();
        list.countText = countText;
        list.count = count;
        CXmlDoc probe;
        probe.LoadText(xml_);
        Replay(probe, 0, ops_.size());
        if (probe.EnterElement()) {
            while (probe.FindElement(group)) {
                ++list.groupsPresent;
            }
        }
        check_->lists.push_back(std::move(list));
    }
    return count;
}

void CFieldCursor::NumberNextLevel(int number) { nextNumber_ = number; }

std::size_t CFieldCursor::DocumentSize() const { return doc_.GetText().size(); }

void CFieldCursor::RecordItems(const char* listElement, int items) {
    if (check_ == nullptr) {
        return;
    }
    ListCheck list;
    list.name = listElement;
    list.count = items;
    list.groupsPresent = items;
    check_->lists.push_back(std::move(list));
}

// Levels "", "fyxm" and "group[2]" with element "je" give "fyxm/group[2]/je".
std::string CFieldCursor::Path(const char* element) const {
    std::string path;
    for (const Level& level : levels_) {
        if (!level.name.empty()) {
            path += level.name;
            path += '/';
        }
    }
    return path + element;
}

bool CFieldCursor::StandsEarlier(const char* element) {
    const Level& level = levels_.back();
    if (!level.foundHere) {
        return false; // the search started at the level's beginning: nothing stands earlier
    }
    // The probe can only move forward: when it has gone past this level's start, start over.
    if (probe_ == nullptr || probeOps_ > level.entryOps) {
        probe_ = std::make_unique<CXmlDoc>();
        probe_->LoadText(xml_);
        probeOps_ = 0;
    }
    Replay(*probe_, probeOps_, level.entryOps);
    probeOps_ = level.entryOps;
    if (!probe_->FindElement(element)) {
        return false; // a failed search leaves the probe where it was
    }
    probe_.reset(); // it has moved off the level's start
    return true;
}

// The probe must already stand where the first from steps lead. Results are ignored because the
// log holds successful steps only.
void CFieldCursor::Replay(CXmlDoc& probe, std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
        switch (ops_[i].first) {
        case Op::kFind:
            probe.FindElement(ops_[i].second);
            break;
        case Op::kEnter:
            probe.EnterElement();
            break;
        case Op::kLeave:
            probe.LeaveElement();
            break;
        }
    }
}

} // namespace varnotte
