#include "devicecore/der_writer.h"

#include "devicecore/utc_time.h"

namespace varnotte::devicecore::der {
namespace {

void PutLength(CBytes* out, size_t length) {
    if (length < 0x80) {
        out->push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    size_t count = 0;
    for (size_t v = length; v != 0; v >>= 8) {
        bytes[count++] = static_cast<uint8_t>(v);
    }
    out->push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0) {
        out->push_back(bytes[--count]);
    }
}

void PutBase128(CBytes* out, unsigned long long v) {
    uint8_t groups[10];
    size_t count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (count > 1) {
        out->push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    }
    out->push_back(groups[0]);
}

// Zero-padded to the width; a year outside 0..9999 cannot be written and becomes 9999 (no
// certificate of ours lives that long).
void PutDigits(CBytes* out, int64_t value, int width) {
    if (value < 0 || value > 9999) {
        value = 9999;
    }
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out->insert(out->end(), digits, digits + width);
}

} // namespace

CBytes Tlv(uint8_t tag, const CBytes& content) {
    CBytes out{tag};
    PutLength(&out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

CBytes Sequence(std::initializer_list<CBytes> elements, uint8_t tag) {
    CBytes content;
    for (const CBytes& e : elements) {
        content.insert(content.end(), e.begin(), e.end());
    }
    return Tlv(tag, content);
}

CBytes UnsignedInteger(const CBytes& value) {
    size_t skip = 0;
    while (skip + 1 < value.size() && value[skip] == 0) {
        ++skip;
    }
    CBytes content;
    if (value.empty() || (value[skip] & 0x80) != 0) {
        content.push_back(0);
    }
    content.insert(content.end(), value.begin() + static_cast<long>(skip), value.end());
    return Tlv(0x02, content);
}

CBytes Oid(std::string_view dotted) {
    std::vector<unsigned long long> arcs;
    unsigned long long arc = 0;
    bool hasDigit = false;
    for (size_t i = 0; i <= dotted.size(); ++i) {
        if (i == dotted.size() || dotted[i] == '.') {
            if (!hasDigit) {
                return {};
            }
            arcs.push_back(arc);
            arc = 0;
            hasDigit = false;
        } else if (dotted[i] >= '0' && dotted[i] <= '9' && arc < (1ULL << 56)) {
            arc = arc * 10 + static_cast<unsigned>(dotted[i] - '0');
            hasDigit = true;
        } else {
            return {};
        }
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) {
        return {};
    }
    CBytes content;
    PutBase128(&content, arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) {
        PutBase128(&content, arcs[i]);
    }
    return Tlv(0x06, content);
}

CBytes Boolean(bool value) { return Tlv(0x01, {static_cast<uint8_t>(value ? 0xFF : 0x00)}); }

CBytes OctetString(const CBytes& value) { return Tlv(0x04, value); }

CBytes BitString(const CBytes& value) {
    CBytes content{0}; // no unused bits
    content.insert(content.end(), value.begin(), value.end());
    return Tlv(0x03, content);
}

CBytes Time(int64_t secondsSinceEpoch) {
    const CUtcTime t = UtcTimeOf(secondsSinceEpoch);
    const int64_t year = t.year;
    const bool isUtcTime = year >= 1950 && year < 2050;
    CBytes text;
    PutDigits(&text, isUtcTime ? year % 100 : year, isUtcTime ? 2 : 4);
    for (int field : {t.month, t.day, t.hour, t.minute, t.second}) {
        PutDigits(&text, field, 2);
    }
    text.push_back('Z');
    return Tlv(isUtcTime ? 0x17 : 0x18, text);
}

} // namespace varnotte::devicecore::der
