// The operation log: SignLog/<yyyymmdd>/<key1>_<key2>_<key3>_sign.log (or _verifysign.log)
// beside the host executable, one record appended per call.
#include "log/sign_log.h"

#include "platform/platform.h"
#include "text/gbk.h"

#include <algorithm>
#include <cstring>

namespace varnotte {

namespace {

// How long a call waits for another call (thread or process) to let go of the same file.
constexpr unsigned kLockWaitMilliseconds = 5000;

constexpr char kPendingFolder[] = ".pending";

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

bool IsGbkTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// A key field as a file name part: characters no file name may hold become '_', so the
// record always lands inside the day folder. Walked as GBK characters, but a lead byte takes
// the next byte only when that is a trail byte: otherwise the lead byte stands alone as '_'
// and the next byte is judged on its own, so that no separator hides behind a lead byte. A
// pair whose trail byte is '\\' or '|' becomes "__": a system under another code page would
// split it.
void AppendNamePart(std::string& name, const std::string& keyField) {
    const std::size_t size = keyField.size();
    for (std::size_t pos = 0; pos < size; ++pos) {
        const unsigned char c = static_cast<unsigned char>(keyField[pos]);
        if (!IsGbkLeadByte(c)) {
            name += IsRefusedInFileName(c) ? '_' : static_cast<char>(c);
            continue;
        }
        const unsigned char trail =
            pos + 1 < size ? static_cast<unsigned char>(keyField[pos + 1]) : 0;
        if (!IsGbkTrailByte(trail)) {
            name += '_';
            continue;
        }
        if (IsRefusedInFileName(trail)) {
            name += "__";
        } else {
            name += static_cast<char>(c);
            name += static_cast<char>(trail);
        }
        ++pos;
    }
}

// Text-stream bytes: every LF reaches the file as CR LF, on every platform, so that log files
// are the same on Windows and Linux. A CR already present is kept. Writes at out, which has
// room for the text and one CR per LF; returns the end.
char* CopyTextBytes(char* out, const std::string& text) {
    const char* from = text.data();
    const char* const end = from + text.size();
    while (from < end) {
        const void* found = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
        const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
        std::memcpy(out, from, static_cast<std::size_t>(stop - from));
        out += stop - from;
        if (stop == end) {
            break;
        }
        *out++ = '\r';
        *out++ = '\n';
        from = stop + 1;
    }
    return out;
}

std::string FileName(int kind, const std::string& keyField1, const std::string& keyField2,
                     const std::string& keyField3) {
    std::string name;
    AppendNamePart(name, keyField1);
    name += '_';
    AppendNamePart(name, keyField2);
    name += '_';
    AppendNamePart(name, keyField3);
    name += kind == 1 ? "_sign.log" : "_verifysign.log";
    return name;
}

// Bytes of a text as it reaches the disk: one more per LF.
std::size_t DiskSize(const std::string& text) {
    std::size_t size = text.size();
    const char* from = text.data();
    const char* const end = from + text.size();
    while (const void* found = std::memchr(from, '\n', static_cast<std::size_t>(end - from))) {
        ++size;
        from = static_cast<const char*>(found) + 1;
    }
    return size;
}

constexpr char kRecordSeparator[] = "\r\n\r\n";
constexpr std::size_t kRecordSeparatorSize = sizeof kRecordSeparator - 1;

std::size_t RecordSize(const std::string& xmlText, const std::string& signText,
                       const std::string& signatureText) {
    return DiskSize(xmlText) + DiskSize(signText) + DiskSize(signatureText) +
           2 * kRecordSeparatorSize;
}

// The pieces as they reach the disk, at out, which has room for RecordSize bytes, so that the
// whole record goes out in one write.
void PutRecord(char* out, const std::string& xmlText, const std::string& signText,
               const std::string& signatureText) {
    out = CopyTextBytes(out, xmlText);
    out = std::copy(kRecordSeparator, kRecordSeparator + kRecordSeparatorSize, out);
    out = CopyTextBytes(out, signText);
    out = std::copy(kRecordSeparator, kRecordSeparator + kRecordSeparatorSize, out);
    CopyTextBytes(out, signatureText);
}

// The record of a usual invoice is built on the stack: a heap block of its size, the first
// after the device's cryptography, makes the C library first merge the many small blocks that
// cryptography freed. Larger records take the heap.
constexpr std::size_t kStackRecordSize = 16384;

// The marker of a file's append in progress: the file's length before the append and the
// record's size, in decimal, and a line feed that tells a whole marker from one cut while it
// was written.
std::string MarkerText(unsigned long long length, unsigned long long recordSize) {
    return std::to_string(length) + ' ' + std::to_string(recordSize) + '\n';
}

bool ParseNumber(const std::string& text, std::size_t& pos, char stop, unsigned long long* value) {
    const std::size_t start = pos;
    *value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        if (pos - start >= 19) {
            return false;
        }
        *value = *value * 10 + static_cast<unsigned long long>(text[pos] - '0');
    }
    return pos > start && pos < text.size() && text[pos++] == stop;
}

bool ParseMarker(const std::string& text, unsigned long long* length,
                 unsigned long long* recordSize) {
    std::size_t pos = 0;
    return ParseNumber(text, pos, ' ', length) && ParseNumber(text, pos, '\n', recordSize) &&
           pos == text.size();
}

constexpr std::size_t kMarkerMaxBytes = 48;

// Appends the record to the open (and locked) file, guarded by its marker in the pending
// folder: a marker left by a process killed during its append gives the length to cut the file
// back to, first. Without a usable marker the record is appended unguarded, rather than lost.
void AppendGuarded(platform::ExclusiveAppendFile& file, const platform::CFolder& pending,
                   const std::string& markerName, const char* record, std::size_t recordSize) {
    using WriteResult = platform::CFolder::WriteResult;
    unsigned long long size = 0;
    if (!file.Size(&size)) {
        return;
    }
    WriteResult written = WriteResult::kFailed;
    if (pending.IsOpen()) {
        // Usually there is no marker: the exclusive create is the test and the write at once.
        written = pending.WriteNewFile(markerName, MarkerText(size, recordSize), false);
    }
    if (written == WriteResult::kExists) {
        // Only a record that stops short is cut: one that is whole was killed after its append,
        // before its marker went, and stays.
        std::string marker;
        unsigned long long marked = 0;
        unsigned long long markedRecord = 0;
        if (pending.ReadSmallFile(markerName, kMarkerMaxBytes, &marker) &&
            ParseMarker(marker, &marked, &markedRecord) && marked < size &&
            size - marked < markedRecord) {
            if (!file.CutTo(marked)) {
                return; // another record glued onto a cut one would be worse than none
            }
            size = marked;
        }
        written = pending.WriteNewFile(markerName, MarkerText(size, recordSize), true);
    }
    // A marker that could not be written must not stay behind with an older length: it would
    // cut this record off later.
    if (written != WriteResult::kWritten && pending.IsOpen() && !pending.RemoveFile(markerName)) {
        return;
    }
    file.Append(record, recordSize);
    if (written == WriteResult::kWritten) {
        pending.RemoveFile(markerName);
    }
}

void WriteRecord(const std::string& baseFolder, const std::string& dateYmd, int kind,
                 const std::string& keyField1, const std::string& keyField2,
                 const std::string& keyField3, const std::string& xmlText,
                 const std::string& signText, const std::string& signatureText) {
    // Folder by folder, each held open and none through a link, so that no record is ever
    // written outside the log folder. The folders are made even when no file can be named.
    platform::CFolder logFolder;
    platform::CFolder dayFolder;
    if (!logFolder.OpenChild(baseFolder, "SignLog", true) ||
        !dayFolder.OpenChild(logFolder, dateYmd, true)) {
        return;
    }
    if (keyField1.empty() || keyField2.empty() || keyField3.empty()) {
        return;
    }
    const std::string name = FileName(kind, keyField1, keyField2, keyField3);
    const std::size_t recordSize = RecordSize(xmlText, signText, signatureText);
    char stackRecord[kStackRecordSize];
    std::string heapRecord;
    char* record = stackRecord;
    if (recordSize > sizeof stackRecord) {
        heapRecord.resize(recordSize);
        record = &heapRecord[0];
    }
    PutRecord(record, xmlText, signText, signatureText);

    platform::ExclusiveAppendFile file;
    if (!file.Open(dayFolder, name, kLockWaitMilliseconds)) {
        return;
    }
    // Markers live apart from the day folders, which hold only what hosts expect there, and
    // carry the day in their names.
    platform::CFolder pending;
    pending.OpenChild(logFolder, kPendingFolder, true);
    AppendGuarded(file, pending, dateYmd + '_' + name, record, recordSize);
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
        // Asked for at every record: the module keeps nothing between calls.
        const std::string executable = platform::ExecutablePath();
        if (executable.empty()) {
            return;
        }
        const std::string baseFolder = platform::FolderOfPath(executable);
        const std::string date = platform::LocalDateYmd();
        if (date.empty()) {
            return;
        }
        WriteSignLogAt(baseFolder, date, kind, result, keyField1, keyField2, keyField3, xmlText,
                       signText, signatureText);
    } catch (...) {
        // As above: nothing is ever reported.
    }
}

} // namespace varnotte
