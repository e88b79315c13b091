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
bool MapLetter(FieldValue& value, SignFormat format) {
    const bool status = format == SignFormat::kStatus;
    const char* letter = nullptr;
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

void CSignWriter::Grow(std::size_t bytes) {
    const std::size_t used = static_cast<std::size_t>(next_ - text_.data());
    text_.resize(std::max(used + bytes, 2 * text_.size()));
    next_ = &text_[0] + used;
    end_ = &text_[0] + text_.size();
}

void CSignWriter::Append(const char* source, FieldValue value) {
    Put(value.data(), value.size());
    if (parts_ != nullptr && !value.empty()) {
        parts_->push_back(SignTextPart{source, std::string(value)});
    }
}

void CSignWriter::AppendItem(const char* list, int line, const char* member, FieldValue value) {
    Put(value.data(), value.size());
    AppendPart(list, line, member, value);
}

void CSignWriter::AppendPart(const char* list, int line, const char* member, FieldValue value) {
    if (parts_ != nullptr && !value.empty()) {
        std::string source = std::string(list) + " line " + std::to_string(line);
        if (member != nullptr) {
            source += ' ';
            source += member;
        }
        parts_->push_back(SignTextPart{std::move(source), std::string(value)});
    }
}

void CSignWriter::AppendLineNumber(const char* list, int line) {
    if (parts_ != nullptr) {
        AppendItem(list, line, nullptr, std::to_string(line));
        return;
    }
    char digits[12];
    char* first = digits + sizeof digits;
    unsigned value = static_cast<unsigned>(line);
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Put(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

void CSignWriter::AppendFormatted(const char* source, FieldValue& value, SignFormat format,
                                  int places) {
    switch (format) {
    case SignFormat::kPlain:
        break;
    case SignFormat::kDecimals: {
        char* room = values_.Room(BytesBound(value.size(), places));
        value = values_.Commit(util_.WriteDecimals(value, places, room));
        break;
    }
    case SignFormat::kStatus:
    case SignFormat::kFlag:
        if (!MapLetter(value, format)) {
            return;
        }
        break;
    case SignFormat::kFirst8:
        Append(source, value.substr(0, 8));
        return;
    }
    Append(source, value);
}

void CSignWriter::AppendAnyItemValue(const char* list, int line, const char* member,
                                     FieldValue value, SignFormat format, int places) {
    if (format == SignFormat::kPlain) {
        AppendItem(list, line, member, value);
        return;
    }
    if (format == SignFormat::kDecimals) {
        char* written = Room(BytesBound(value.size(), places));
        const std::size_t bytes = util_.WriteDecimals(value, places, written);
        next_ += bytes;
        if (parts_ != nullptr) {
            AppendPart(list, line, member, FieldValue(written, bytes));
        }
        return;
    }
    if ((format == SignFormat::kStatus || format == SignFormat::kFlag) &&
        !MapLetter(value, format)) {
        return;
    }
    if (format == SignFormat::kFirst8) {
        value = value.substr(0, 8);
    }
    AppendItem(list, line, member, value);
}

} // namespace varnotte
