// Field helpers every handler uses: trimming values and normalising amounts.
#ifndef VARNOTTE_INVOICE_FIELD_UTIL_H
#define VARNOTTE_INVOICE_FIELD_UTIL_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace varnotte {

// memcpy for the short runs a sign text is joined from, inline: the 32-bit Windows C runtime's
// memcpy begins with string instructions that cost more than a value's copy (docs/performance.md,
// "Tuning of src/invoice"). The fixed-size copies become plain moves.
inline void CopyBytes(char* out, const char* in, std::size_t count) {
    if (count >= 16) {
        if (count > 64) {
            std::memcpy(out, in, count);
            return;
        }
        std::memcpy(out, in, 16);
        if (count > 32) {
            std::memcpy(out + 16, in + 16, 16);
            if (count > 48) {
                std::memcpy(out + 32, in + 32, 16);
            }
        }
        std::memcpy(out + count - 16, in + count - 16, 16); // may overlap the step before
    } else if (count >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + count - 8, in + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + count - 4, in + count - 4, 4);
    } else if (count > 0) {
        out[0] = in[0];
        out[count / 2] = in[count / 2];
        out[count - 1] = in[count - 1];
    }
}

// Stateless: a handler makes one on the stack for each parse and each sign text.
class CFieldUtil {
  public:
    virtual ~CFieldUtil();

    // The value without leading and trailing white space (0x09-0x0D, 0x20), walked as GBK
    // characters so that a trail byte is never taken for white space.
    std::string Trim(std::string value) const;
    // The same as a view of value's bytes.
    std::string_view TrimView(std::string_view value) const {
        // Most values have no outer white space: then neither end is blank.
        if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) {
            return TrimEnds(value);
        }
        return value;
    }
    // The same in value's own buffer.
    void TrimInPlace(std::string& value) const {
        // Most values have no outer white space: then neither end is blank.
        if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) {
            TrimEnds(value);
        }
    }

    // Cuts or pads value (trimmed; empty reads "0") to exactly places digits behind its first
    // point, never rounding and never checking that it is a number. Returns 0 when places is
    // negative (the value is then only trimmed), else 1.
    int FormatDecimals(std::string& value, int places) const;

    // Appends what FormatDecimals would make of value (places >= 0) to out, leaving value as
    // it is: an item's amount enters the sign text without a copy of its own.
    void AppendDecimals(const std::string& value, int places, std::string& out) const;
    // The same written to out, which has room for DecimalsBound(value.size(), places) bytes;
    // returns the bytes written.
    std::size_t WriteDecimals(std::string_view value, int places, char* out) const;
    // The most bytes WriteDecimals writes for a value of valueBytes: a "0" in front of a
    // leading point, and a point and places digits behind.
    static std::size_t DecimalsBound(std::size_t valueBytes, int places) {
        return valueBytes + 2 + static_cast<std::size_t>(places > 0 ? places : 0);
    }

    static bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  private:
    void TrimEnds(std::string& value) const;
    std::string_view TrimEnds(std::string_view value) const;
};

} // namespace varnotte

#endif // VARNOTTE_INVOICE_FIELD_UTIL_H
