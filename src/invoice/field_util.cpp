#include "invoice/field_util.h"

#include "text/gbk.h"

#include <cstring>

namespace varnotte {

namespace {

// The bounds of value without its outer white space; first == end when nothing is left.
void TrimBounds(std::string_view value, std::size_t& first, std::size_t& end) {
    const std::size_t size = value.size();
    // Walking from the start, every blank byte is a character of its own (blanks are below the
    // lead bytes), so the leading run needs no stepping.
    first = 0;
    while (first < size && CFieldUtil::IsBlank(value[first])) {
        ++first;
    }
    end = size;
    if (first < size && CFieldUtil::IsBlank(value[size - 1])) {
        // A blank at the end may be the trail byte of a double-byte character: step through.
        end = first;
        for (std::size_t pos = first; pos < size;) {
            const std::size_t length = GbkCharLength(value.data(), pos, size);
            if (length == 2 || !CFieldUtil::IsBlank(value[pos])) {
                end = pos + length;
            }
            pos += length;
        }
    }
}

} // namespace

CFieldUtil::~CFieldUtil() = default;

std::string CFieldUtil::Trim(std::string value) const {
    TrimInPlace(value);
    return value;
}

void CFieldUtil::TrimEnds(std::string& value) const {
    std::size_t first = 0;
    std::size_t end = 0;
    TrimBounds(value, first, end);
    if (first == end) {
        value.clear();
        return;
    }
    if (end < value.size()) {
        value.erase(end);
    }
    if (first > 0) {
        value.erase(0, first);
    }
}

std::string_view CFieldUtil::TrimEnds(std::string_view value) const {
    std::size_t first = 0;
    std::size_t end = 0;
    TrimBounds(value, first, end);
    return value.substr(first, end - first);
}

int CFieldUtil::FormatDecimals(std::string& value, int places) const {
    TrimInPlace(value);
    if (value.empty()) {
        value = "0";
    }
    if (places < 0) {
        return 0;
    }
    std::string formatted;
    AppendDecimals(value, places, formatted);
    value.swap(formatted);
    return 1;
}

void CFieldUtil::AppendDecimals(const std::string& value, int places, std::string& out) const {
    const std::size_t before = out.size();
    out.resize(before + DecimalsBound(value.size(), places));
    out.resize(before + WriteDecimals(value, places, &out[before]));
}

std::size_t CFieldUtil::WriteDecimals(std::string_view value, int places, char* out) const {
    std::size_t first = 0;
    std::size_t end = value.size();
    // An amount seldom has outer white space: only then are its characters walked.
    if (end == 0 || IsBlank(value[0]) || IsBlank(value[end - 1])) {
        TrimBounds(value, first, end);
    }
    const char* text = first == end ? "0" : value.data() + first;
    const std::size_t length = first == end ? 1 : end - first;
    const std::size_t wanted = static_cast<std::size_t>(places);
    // Only the first point counts; cut behind the wanted digits, never rounding.
    std::size_t point = 0;
    while (point < length && text[point] != '.') {
        ++point;
    }
    std::size_t kept = length; // bytes of the text that stay
    std::size_t zeros = 0;     // padding behind them
    bool addPoint = false;
    if (point == length) {
        addPoint = wanted > 0;
        zeros = wanted;
    } else if (wanted == 0) {
        kept = point;
    } else if (length - point - 1 > wanted) {
        kept = point + 1 + wanted;
    } else {
        zeros = wanted - (length - point - 1);
    }
    char* next = out;
    if (text[0] == '.') {
        *next++ = '0';
    }
    CopyBytes(next, text, kept);
    next += kept;
    if (addPoint) {
        *next++ = '.';
    }
    // Not a loop: the compiler would make it a memset call, dear on Windows (CopyBytes).
    static const char kZeros[] = "0000000000000000";
    for (; zeros > 16; zeros -= 16) {
        CopyBytes(next, kZeros, 16);
        next += 16;
    }
    CopyBytes(next, kZeros, zeros);
    next += zeros;
    return static_cast<std::size_t>(next - out);
}

} // namespace varnotte
