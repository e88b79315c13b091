/*
 * Turns stored field values into the bytes of the sign text and holds the two GBK messages
 * ParseWithRules puts into a record. BuildWithRules passes members to AppendFormatted, which may
 * rewrite them in place, while list items go through AppendItemValue, which leaves them untouched.
 * Both append to text_ in call order, so the order of the sign table is the order of the bytes.
 */
#include "invoice/invoice_rules.h"

#include "invoice/invoice_inspect.h"

#include <algorithm>

namespace varnotte {

// 传入XML为空！
const char kEmptyXmlMessage[] = "\xB4\xAB\xC8\xEB"
                                "XML"
                                "\xCE\xAA\xBF\xD5\xA3\xA1";
// 发票明细数量超出范围！
const char kListCountMessage[] =
    "\xB7\xA2\xC6\xB1\xC3\xF7\xCF\xB8\xCA\xFD\xC1\xBF\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7\xA3\xA1";

namespace {

// Status and flag letters. False when the value is a status without a letter: it then adds
// nothing and stays as it is. A flag without a letter stands as it is.
bool MapLetter(std::string& value, SignFormat format) {
    const bool status = format == SignFormat::kStatus;
    const char* letter = nullptr;
    // A status "1" must be caught here: the next branch would make it "Y", which is right only for
    // a flag.
    if (value == "0" || (status && value == "1")) {
        letter = "N";
    } else if (value == "1" || (status && (value == "2" || value == "3" || value == "4"))) {
        letter = "Y";
    }
    if (letter != nullptr) {
        value = letter;
    }
    return letter != nullptr || !status;
}

} // namespace

void CSignWriter::Append(const char* source, const std::string& value) {
    text_ += value;
    // An empty value adds no bytes, so it gets no part either; the parts joined in order equal the
    // text.
    if (parts_ != nullptr && !value.empty()) {
        parts_->push_back(SignTextPart{source, value});
    }
}

void CSignWriter::AppendItem(const char* list, int line, const char* member,
                             const std::string& value) {
    text_ += value;
    if (parts_ != nullptr && !value.empty()) {
        std::string source = std::string(list) + " line " + std::to_string(line);
        if (member != nullptr) {
            source += ' ';
            source += member;
        }
        parts_->push_back(SignTextPart{std::move(source), value});
    }
}

void CSignWriter::AppendFormatted(const char* source, std::string& value, SignFormat format,
                                  int places) {
    switch (format) {
    case SignFormat::kPlain:
        break;
    case SignFormat::kDecimals:
        util_.FormatDecimals(value, places);
        break;
    case SignFormat::kStatus:
    case SignFormat::kFlag:
        if (!MapLetter(value, format)) {
            return;
        }
        break;
    case SignFormat::kFirst8:
        // Only the text gets the cut value; the member keeps its full length.
        Append(source, value.substr(0, 8));
        return;
    }
    Append(source, value);
}

void CSignWriter::AppendItemValue(const char* list, int line, const char* member,
                                  const std::string& value, SignFormat format, int places) {
    if (format == SignFormat::kPlain) {
        AppendItem(list, line, member, value);
        return;
    }
    // Without parts the digits go straight into text_, sparing a copy per item. This path and
    // FormatDecimals below must yield the same bytes, or checking would change the sign text.
    if (format == SignFormat::kDecimals && parts_ == nullptr) {
        util_.AppendDecimals(value, places, text_);
        return;
    }
    std::string copy = value;
    if (format == SignFormat::kDecimals) {
        util_.FormatDecimals(copy, places);
    } else if ((format == SignFormat::kStatus || format == SignFormat::kFlag) &&
               !MapLetter(copy, format)) {
        return;
    } else if (format == SignFormat::kFirst8) {
        // The min keeps resize from padding a shorter value with NUL bytes: "2024" stays 4 bytes.
        copy.resize(std::min<std::size_t>(copy.size(), 8));
    }
    AppendItem(list, line, member, copy);
}

} // namespace varnotte
