/*
 * Builds indented JSON in one growing string. Values, keys and opening brackets pass through
 * BeforeValue, which decides on the comma and the line break from a stack holding one flag for
 * each open container. A key sets a second flag that keeps its value on the same line. Begin calls
 * push and End calls pop, so the caller must pair them in order. The time conversion at the end
 * uses none of this state.
 */
#include "json_writer.h"

#include "utf8.h"

#include <cstdio>

namespace varnotte {

std::string JsonQuoted(std::string_view utf8) {
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::size_t length = Utf8SequenceLength(utf8, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD for one byte that is not UTF-8
            // Steps over one byte only, so a valid character right after the bad byte is still
            // read whole.
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(utf8.data() + i, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += '"';
    return out;
}

void CJsonWriter::NewLine() {
    text_ += '\n';
    text_.append(2 * hasMembers_.size(), ' ');
}

void CJsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasMembers_.empty()) {
        // In {"a": 1, "b": 2} the first key finds false and writes no comma; the second finds true
        // and does.
        if (hasMembers_.back()) {
            text_ += ',';
        }
        hasMembers_.back() = true;
        NewLine();
    }
}

CJsonWriter& CJsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    hasMembers_.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    hasMembers_.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndObject() {
    // Read before the pop, which discards the flag. An empty object stays "{}" on one line, and
    // NewLine after the pop indents the bracket to the level of its opening line.
    bool hadMembers = !hasMembers_.empty() && hasMembers_.back();
    if (!hasMembers_.empty()) {
        hasMembers_.pop_back();
    }
    if (hadMembers) {
        NewLine();
    }
    text_ += '}';
    if (hasMembers_.empty()) {
        text_ += '\n';
    }
    return *this;
}

CJsonWriter& CJsonWriter::EndArray() {
    bool hadMembers = !hasMembers_.empty() && hasMembers_.back();
    if (!hasMembers_.empty()) {
        hasMembers_.pop_back();
    }
    if (hadMembers) {
        NewLine();
    }
    text_ += ']';
    if (hasMembers_.empty()) {
        text_ += '\n';
    }
    return *this;
}

CJsonWriter& CJsonWriter::Key(std::string_view utf8) {
    BeforeValue();
    text_ += JsonQuoted(utf8);
    text_ += ": ";
    afterKey_ = true;
    return *this;
}

CJsonWriter& CJsonWriter::String(std::string_view utf8) {
    BeforeValue();
    text_ += JsonQuoted(utf8);
    return *this;
}

CJsonWriter& CJsonWriter::Int(int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
    return *this;
}

CJsonWriter& CJsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

CJsonWriter& CJsonWriter::Null() {
    BeforeValue();
    text_ += "null";
    return *this;
}

std::string IsoUtcFromCompact(std::string_view compact) {
    if (compact.size() != 14) {
        return std::string();
    }
    int v[14];
    for (std::size_t i = 0; i < 14; ++i) {
        if (compact[i] < '0' || compact[i] > '9') {
            return std::string();
        }
        v[i] = compact[i] - '0';
    }
    int month = v[4] * 10 + v[5];
    int day = v[6] * 10 + v[7];
    int hour = v[8] * 10 + v[9];
    int minute = v[10] * 10 + v[11];
    int second = v[12] * 10 + v[13];
    // Second 60 is let through for leap seconds, and the day is held to 31 whatever the month:
    // "20240229235960" gives "2024-02-29T23:59:60Z".
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::string();
    }
    std::string c(compact);
    return c.substr(0, 4) + "-" + c.substr(4, 2) + "-" + c.substr(6, 2) + "T" + c.substr(8, 2) +
           ":" + c.substr(10, 2) + ":" + c.substr(12, 2) + "Z";
}

} // namespace varnotte
