// Reading the module's operation log back. A record is its XML, CR LF CR LF, the sign text,
// CR LF CR LF and the signature, every LF of the texts written as CR LF, and the next record
// follows on the same line: the log carries no delimiter. Records are told apart by this rule:
//  1. a record begins with "<", at the start of the file or right after the signature before it;
//  2. its XML is one element closed by its end tag (after a declaration and comments, if any),
//     followed by nothing but white space before the separator;
//  3. its signature is Base64 (A-Z a-z 0-9 + / =) without CR or LF, maybe empty, and ends where
//     the next record's "<" begins or at the end of the file;
//  4. its sign text lies between the separators: the one the module builds from that XML, or
//     else a text that holds no CR LF CR LF and does not begin with white space;
//  5. of the readings of a file, the one with the fewest bytes left unread is taken, and of
//     those the one with the fewest sign texts that are not built from their XML.
// A stretch that more than one best reading splits differently, or that none splits, is given
// as raw bytes, flagged, and never merged into a record; reading resumes behind it at an XML
// declaration or at a "<" behind a Base64 character.
#ifndef VARNOTTE_TOOLS_LOG_RECORDS_H
#define VARNOTTE_TOOLS_LOG_RECORDS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace varnotte {

struct LogPiece {
    bool isRecord = false;
    std::size_t offset = 0; // in the file's bytes
    std::size_t length = 0;
    // A record's texts as the module had them (the CR the log wrote before each LF removed).
    std::string xml;
    std::string signText;
    std::string signature;
    bool isSignTextBuilt = false; // the sign text is the one built from the XML
    // Raw bytes: several readings (isAmbiguous, with their count, at most kManyReadings), or
    // none.
    bool isAmbiguous = false;
    unsigned long long readings = 0;
};

constexpr unsigned long long kManyReadings = 1000000;

// The sign text the module builds from an invoice XML; false when it builds none.
using SignTextBuilder = std::function<bool(const std::string& xml, std::string* signText)>;

// The pieces of a log file's bytes, in file order, covering every byte once.
std::vector<LogPiece> SplitLogRecords(const std::string& bytes, const SignTextBuilder& build);

// Log bytes back to the text that was written: the CR before each LF goes.
std::string FromLogText(const std::string& logBytes);

// The text of every element of that name (the tax disk password, "skpkl") as "********",
// in a whole XML or in a piece of one.
std::string MaskElementText(const std::string& text, const std::string& name);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_LOG_RECORDS_H
