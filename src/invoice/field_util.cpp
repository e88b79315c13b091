#include "invoice/field_util.h"

#include "text/gbk.h"

namespace varnotte {

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

CFieldUtil::~CFieldUtil() = default;

std::string CFieldUtil::Trim(std::string value) const {
    const std::size_t size = value.size();
    // Walking from the start, every blank byte is a character of its own (blanks are below the
    // lead bytes), so the leading run needs no stepping.
    std::size_t first = 0;
    while (first < size && IsBlank(value[first])) {
        ++first;
    }
    if (first == size) {
        return std::string();
    }
    std::size_t end = size;
    if (IsBlank(value[size - 1])) {
        // A blank at the end may be the trail byte of a double-byte character: step through.
        end = first;
        for (std::size_t pos = first; pos < size;) {
            const std::size_t length = GbkCharLength(value.data(), pos, size);
            if (length == 2 || !IsBlank(value[pos])) {
                end = pos + length;
            }
            pos += length;
        }
    }
    if (end < size) {
        value.erase(end);
    }
    if (first > 0) {
        value.erase(0, first);
    }
    return value;
}

int CFieldUtil::FormatDecimals(std::string& value, int places) const {
    value = Trim(std::move(value));
    if (value.empty()) {
        value = "0";
    }
    if (places < 0) {
        return 0;
    }
    if (value[0] == '.') {
        value.insert(value.begin(), '0');
    }
    const std::size_t point = value.find('.');
    if (places == 0) {
        if (point != std::string::npos) {
            value.resize(point);
        }
    } else if (point == std::string::npos) {
        value += '.';
        value.append(static_cast<std::size_t>(places), '0');
    } else {
        const std::size_t digits = value.size() - point - 1;
        const std::size_t wanted = static_cast<std::size_t>(places);
        if (digits > wanted) {
            value.resize(point + 1 + wanted);
        } else {
            value.append(wanted - digits, '0');
        }
    }
    return 1;
}

} // namespace varnotte
