// Makes a GBK invoice of a UTF-8 one, for "varnotte convert": the byte order mark goes, the
// text is converted, and the XML declaration names GBK. A file that is GBK already comes back
// unchanged, so that running the conversion twice gives the same file.
#ifndef VARNOTTE_TOOLS_ENCODING_CONVERT_H
#define VARNOTTE_TOOLS_ENCODING_CONVERT_H

#include <string>

namespace varnotte {

struct GbkConversion {
    enum class Outcome { kConverted, kUnchanged, kRefused };
    Outcome outcome = Outcome::kRefused;
    std::string gbk;  // the document to write (converted or unchanged)
    std::string what; // converted: what changed; refused: why (English)
    std::string fix;  // refused: what to do instead
};

// shownName stands for the file in the fix.
GbkConversion ConvertInvoiceToGbk(const std::string& bytes, const std::string& shownName);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_ENCODING_CONVERT_H
