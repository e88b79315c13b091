// Checks an invoice file's bytes before the module sees them. The module reads GBK and no
// other encoding, and it is lenient: a UTF-8 invoice is signed without a word, and the sign text
// is then one that no peer rebuilds. These checks find such files and say how to fix them.
#ifndef VARNOTTE_TOOLS_INPUT_CHECK_H
#define VARNOTTE_TOOLS_INPUT_CHECK_H

#include <string>
#include <vector>

namespace varnotte {

struct InputFinding {
    std::string kind; // "bom", "declaration", "utf8", "not-gbk", "xml", "type"
    std::string what; // what is wrong, in English
    std::string fix;  // how to fix it
    bool isWarning = false;
};

// The encoding finding of an invoice file, at most one, the first of: a byte order mark, an XML
// declaration naming an encoding other than GBK, GB2312, CP936 or GB18030 (any case), text
// that is valid UTF-8 with non-ASCII bytes, bytes that no GBK character makes. Its fix is a
// command that works as printed ("varnotte convert a.xml -o a-gbk.xml" for UTF-8); shownName
// stands for the file in it.
std::vector<InputFinding> CheckInvoiceEncoding(const std::string& bytes,
                                               const std::string& shownName);

// The encoding an XML declaration at the start of the text names ("" when there is none).
std::string DeclaredEncoding(const std::string& bytes);
// Where that name stands in the text; false when there is none.
bool FindDeclaredEncoding(const std::string& bytes, std::size_t* valueStart,
                          std::size_t* valueLength);

// Offset of the first byte that no GBK character makes (a lone 0x80 or 0xFF, a lead byte
// without a trail byte of 0x40-0x7E or 0x80-0xFE), or npos.
std::size_t FirstNonGbkByte(const std::string& bytes);

// A file name as the shell takes it: unchanged when plain, else quoted (POSIX: single quotes;
// Windows: double quotes).
std::string ShellWord(const std::string& word);

// True when the text has a byte from 0x80 and all of it is valid UTF-8.
bool IsNonAsciiUtf8(const std::string& bytes);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_INPUT_CHECK_H
