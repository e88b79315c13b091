// The operation log: SignLog/<yyyymmdd>/<key1>_<key2>_<key3>_sign.log (or _verifysign.log)
// beside the host executable, one record appended per call.
#include "log/sign_log.h"

#include "platform/platform.h"
#include "text/gbk.h"

namespace varnotte {

namespace {

// How long a call waits for another call (thread or process) to let go of the same file.
constexpr unsigned kLockWaitMilliseconds = 5000;

bool IsRefusedInFileName(unsigned char c) {
    switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

// A key field as a file name part: characters no file name may hold become '_', so the
// record always lands inside the day folder. Walked as GBK characters, so that a trail byte
// equal to '\\' or '|' stays part of its character.
void AppendNamePart(std::string& name, const std::string& keyField) {
    const char* text = keyField.data();
    const std::size_t size = keyField.size();
    for (std::size_t pos = 0; pos < size;) {
        const std::size_t length = GbkCharLength(text, pos, size);
        if (length == 1 && IsRefusedInFileName(static_cast<unsigned char>(text[pos]))) {
            name += '_';
        } else {
            name.append(text + pos, length);
        }
        pos += length;
    }
}

// Text-stream bytes: every LF reaches the file as CR LF, on every platform, so that log files
// are the same on Windows and Linux. A CR already present is kept.
void AppendTextBytes(std::string& record, const std::string& text) {
    std::size_t from = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
        record.append(text, from, lf - from);
        record += "\r\n";
        from = lf + 1;
    }
    record.append(text, from, std::string::npos);
}

bool EnsureFolder(const std::string& path) {
    return platform::PathExists(path) || platform::CreateFolder(path);
}

void WriteRecord(const std::string& baseFolder, const std::string& dateYmd, int kind,
                 const std::string& keyField1, const std::string& keyField2,
                 const std::string& keyField3, const std::string& xmlText,
                 const std::string& signText, const std::string& signatureText) {
    const char separator = platform::PathSeparator();
    const std::string logFolder = baseFolder + "SignLog";
    if (!EnsureFolder(logFolder)) {
        return;
    }
    std::string dayFolder = logFolder + separator + dateYmd;
    if (!EnsureFolder(dayFolder)) {
        return;
    }
    dayFolder += separator;
    if (keyField1.empty() || keyField2.empty() || keyField3.empty()) {
        return;
    }

    std::string path = dayFolder;
    AppendNamePart(path, keyField1);
    path += '_';
    AppendNamePart(path, keyField2);
    path += '_';
    AppendNamePart(path, keyField3);
    path += kind == 1 ? "_sign.log" : "_verifysign.log";

    // The whole record goes out in one write while the file is held.
    std::string record;
    record.reserve(xmlText.size() + signText.size() + signatureText.size() + 64);
    AppendTextBytes(record, xmlText);
    record += "\r\n\r\n";
    AppendTextBytes(record, signText);
    record += "\r\n\r\n";
    AppendTextBytes(record, signatureText);

    platform::ExclusiveAppendFile file;
    if (!file.Open(path, kLockWaitMilliseconds)) {
        return;
    }
    file.Append(record.data(), record.size());
}

} // namespace

void WriteSignLogAt(const std::string& baseFolder, const std::string& dateYmd, int kind,
                    int /*result: never written*/, const std::string& keyField1,
                    const std::string& keyField2, const std::string& keyField3,
                    const std::string& xmlText, const std::string& signText,
                    const std::string& signatureText) {
    try {
        WriteRecord(baseFolder, dateYmd, kind, keyField1, keyField2, keyField3, xmlText, signText,
                    signatureText);
    } catch (...) {
        // Out of memory while building names or the record: the log stops silently, like
        // every other problem it meets; the export's result stays its own.
    }
}

void WriteSignLog(int kind, int result, std::string keyField1, std::string keyField2,
                  std::string keyField3, std::string xmlText, std::string signText,
                  std::string signatureText) {
    try {
        const std::string executable = platform::ExecutablePath();
        if (executable.empty()) {
            return;
        }
        const std::string date = platform::LocalDateYmd();
        if (date.empty()) {
            return;
        }
        WriteSignLogAt(platform::FolderOfPath(executable), date, kind, result, keyField1, keyField2,
                       keyField3, xmlText, signText, signatureText);
    } catch (...) {
        // As above: nothing is ever reported.
    }
}

} // namespace varnotte
