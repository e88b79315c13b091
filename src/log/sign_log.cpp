// The operation log: SignLog/<yyyymmdd>/<key1>_<key2>_<key3>_sign.log (or _verifysign.log)
// beside the host executable, one record appended per call.
#include "log/sign_log.h"

#include "platform/platform.h"
#include "text/gbk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace varnotte {

namespace {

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
// whole record goes out in one write; returns the end.
char* PutRecord(char* out, const std::string& xmlText, const std::string& signText,
                const std::string& signatureText) {
    out = CopyTextBytes(out, xmlText);
    out = std::copy(kRecordSeparator, kRecordSeparator + kRecordSeparatorSize, out);
    out = CopyTextBytes(out, signText);
    out = std::copy(kRecordSeparator, kRecordSeparator + kRecordSeparatorSize, out);
    return CopyTextBytes(out, signatureText);
}

// The most a record of these texts can take on the disk: every byte a line feed.
std::size_t MostRecordSize(const std::string& xmlText, const std::string& signText,
                           const std::string& signatureText) {
    const std::size_t texts = xmlText.size() + signText.size() + signatureText.size();
    return texts > (~std::size_t(0) - 2 * kRecordSeparatorSize) / 2
               ? ~std::size_t(0)
               : 2 * texts + 2 * kRecordSeparatorSize;
}

// The record of a usual invoice is built on the stack: a heap block of its size, the first
// after the device's cryptography, makes the C library first merge the many small blocks that
// cryptography freed. Larger records take the heap.
constexpr std::size_t kStackRecordSize = 16384;

// The marker of a file's append in progress: the file's length before the append, the
// record's size, in decimal, for a held record its name, and a line feed that tells a whole
// marker from one cut while it was written.
std::string MarkerText(unsigned long long length, unsigned long long recordSize,
                       const std::string& heldName) {
    std::string text = std::to_string(length) + ' ' + std::to_string(recordSize);
    if (!heldName.empty()) {
        text += ' ';
        text += heldName;
    }
    return text + '\n';
}

bool ParseNumber(const std::string& text, std::size_t& pos, unsigned long long* value) {
    const std::size_t start = pos;
    *value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        if (pos - start >= 19) {
            return false;
        }
        *value = *value * 10 + static_cast<unsigned long long>(text[pos] - '0');
    }
    return pos > start;
}

bool IsHeldName(const std::string& name);

struct CMarker {
    unsigned long long length = 0;
    unsigned long long recordSize = 0;
    std::string heldName; // empty for a record of a call
};

bool ParseMarker(const std::string& text, CMarker* marker) {
    std::size_t pos = 0;
    if (!ParseNumber(text, pos, &marker->length) || pos >= text.size() || text[pos++] != ' ' ||
        !ParseNumber(text, pos, &marker->recordSize) || text.empty() || text.back() != '\n') {
        return false;
    }
    if (pos + 1 == text.size()) {
        return true;
    }
    if (text[pos] != ' ') {
        return false;
    }
    marker->heldName = text.substr(pos + 1, text.size() - pos - 2);
    return IsHeldName(marker->heldName);
}

constexpr std::size_t kMarkerMaxBytes = 128;

// Records that could not be appended in time wait in SignLog/.held, one file each: a header
// line naming the day folder, the log file and the record's size, then the record's bytes as
// they go to the log. Written under a temporary name and renamed once whole, so a file under a
// held name is never cut; the names sort in the order the records were held.
constexpr char kHeldFolder[] = ".held";
constexpr char kHeldPrefix[] = "rec-";
constexpr char kHeldTemporaryPrefix[] = "tmp-";
constexpr char kHeldMagic[] = "VNHELD1 ";

bool IsHeldName(const std::string& name) {
    if (name.compare(0, sizeof kHeldPrefix - 1, kHeldPrefix) != 0 ||
        name.size() <= sizeof kHeldPrefix - 1 || name.size() > 80) {
        return false;
    }
    for (std::size_t pos = sizeof kHeldPrefix - 1; pos < name.size(); ++pos) {
        const char c = name[pos];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) {
            return false;
        }
    }
    return true;
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t size = std::strlen(tail);
    return text.size() >= size && text.compare(text.size() - size, size, tail) == 0;
}

// What FileName makes: no separator, no control byte, never "." or "..".
bool IsLogFileName(const std::string& name) {
    if (name.empty() || name[0] == '.' ||
        !(EndsWith(name, "_sign.log") || EndsWith(name, "_verifysign.log"))) {
        return false;
    }
    for (const char c : name) {
        if (IsRefusedInFileName(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool IsDayName(const std::string& name) {
    return name.size() == 8 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string HeldHead(const std::string& dateYmd, const std::string& name, std::size_t size) {
    return kHeldMagic + dateYmd + ' ' + name + ' ' + std::to_string(size) + '\n';
}

struct CHeldRecord {
    std::string dateYmd;
    std::string name;
    std::size_t recordStart = 0;
};

bool ParseHeld(const std::string& bytes, CHeldRecord* held) {
    const std::size_t magic = sizeof kHeldMagic - 1;
    const std::size_t lineEnd = bytes.find('\n');
    if (bytes.compare(0, magic, kHeldMagic) != 0 || lineEnd == std::string::npos ||
        lineEnd < magic + 10) {
        return false;
    }
    const std::size_t lastSpace = bytes.rfind(' ', lineEnd);
    if (bytes[magic + 8] != ' ' || lastSpace <= magic + 9) {
        return false;
    }
    held->dateYmd = bytes.substr(magic, 8);
    held->name = bytes.substr(magic + 9, lastSpace - magic - 9);
    std::size_t pos = lastSpace + 1;
    unsigned long long size = 0;
    held->recordStart = lineEnd + 1;
    return IsDayName(held->dateYmd) && IsLogFileName(held->name) &&
           ParseNumber(bytes, pos, &size) && pos == lineEnd &&
           size == bytes.size() - held->recordStart;
}

// A name no other held record has, that sorts after those held before it: the time in
// nanoseconds, then the process and a random part for records held at the same moment.
std::string NewHeldKey() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const unsigned long long nanoseconds = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    std::random_device entropy;
    char text[64];
    std::snprintf(text, sizeof text, "%020llu-%08lx-%08x", nanoseconds,
                  static_cast<unsigned long>(platform::ProcessId()),
                  static_cast<unsigned>(entropy()));
    // The format's digits and hexadecimal letters are all IsHeldName allows.
    return text;
}

enum class AppendResult { kAppended, kBusy, kRefused, kFailed };

// What an earlier append's marker asks for, acted on under the file's lock: a record it left
// short is cut off (only one that stops short: one that is whole was killed after its append,
// before its marker went, and stays), and the held copy of a record that is in the file
// already is removed. kDone: that record is heldName's own, so nothing is left to do.
enum class Recovery { kGoOn, kDone, kFailed };

Recovery Recover(platform::ExclusiveAppendFile& file, unsigned long long* size,
                 const std::string& text, const platform::CFolder* held,
                 const std::string& heldName) {
    CMarker marker;
    if (!ParseMarker(text, &marker)) {
        return Recovery::kGoOn; // cut while it was written, before the append began
    }
    const bool isWhole = *size >= marker.length && *size - marker.length >= marker.recordSize;
    if (marker.length < *size && !isWhole) {
        if (!file.CutTo(marker.length)) {
            return Recovery::kFailed; // a record glued onto a cut one would be worse than none
        }
        *size = marker.length;
    } else if (isWhole && !marker.heldName.empty() && held != nullptr) {
        if (!held->RemoveFile(marker.heldName)) {
            return Recovery::kFailed;
        }
        if (marker.heldName == heldName) {
            return Recovery::kDone;
        }
    }
    return Recovery::kGoOn;
}

// Appends the record to the file name in day, under its lock, guarded by a marker of the
// file's length before the append, kept until the append is complete: where the file system
// keeps extended attributes, an attribute of the log file itself (set and removed in place,
// and only by who may write the file); elsewhere a file in the pending folder. A marker left by
// a process killed during its append is acted on first. Without a usable marker a call's
// record is appended unguarded, rather than lost; a held record (heldName, in held) is appended
// only under a marker, which names it, so that a kill between the append and the held file's
// removal never appends it twice.
AppendResult AppendGuarded(const platform::CFolder& logFolder, const platform::CFolder& day,
                           const std::string& name, const std::string& markerName,
                           const char* record, std::size_t recordSize, unsigned waitMilliseconds,
                           const platform::CFolder* held, const std::string& heldName) {
    using ReadResult = platform::CFolder::ReadResult;
    using OpenResult = platform::ExclusiveAppendFile::OpenResult;
    using MarkResult = platform::ExclusiveAppendFile::MarkResult;
    platform::ExclusiveAppendFile file;
    switch (file.OpenIn(day, name, waitMilliseconds)) {
    case OpenResult::kOpened:
        break;
    case OpenResult::kBusy:
        return AppendResult::kBusy;
    case OpenResult::kRefused:
        return AppendResult::kRefused;
    case OpenResult::kFailed:
        return AppendResult::kFailed;
    }
    unsigned long long size = 0;
    if (!file.Size(&size)) {
        return AppendResult::kFailed;
    }
    std::string text;
    const MarkResult mark = file.StartMark(MarkerText(size, recordSize, heldName), &text);
    const bool isOnFile = mark != MarkResult::kUnsupported;
    platform::CFolder pending;
    platform::CMarkerFile markerFile;
    bool isGuarded = false;
    if (isOnFile) {
        // A marker file of an earlier version (or of a file system without attributes) still
        // counts, once; there is no pending folder at all where none was ever needed.
        bool isLegacy = false;
        if (mark == MarkResult::kNone && !logFolder.IsAbsent(kPendingFolder) &&
            pending.OpenChild(logFolder, kPendingFolder, false) &&
            pending.ReadOwnFile(markerName, kMarkerMaxBytes, file.Owner(), false, &text) ==
                ReadResult::kRead) {
            isLegacy = true;
        }
        isGuarded = mark == MarkResult::kNone;
        if (mark == MarkResult::kRead || isLegacy) {
            const Recovery recovery = Recover(file, &size, text, held, heldName);
            // On failure the earlier marker stays, and only the one just set goes.
            if (recovery == Recovery::kFailed) {
                if (mark == MarkResult::kNone) {
                    file.ClearMark();
                }
                return AppendResult::kFailed;
            }
            if (isLegacy && !pending.RemoveFile(markerName)) {
                file.ClearMark();
                return AppendResult::kFailed; // it would cut this record off later
            }
            if (recovery == Recovery::kDone) {
                file.ClearMark();
                return AppendResult::kAppended;
            }
            isGuarded = file.WriteMark(MarkerText(size, recordSize, heldName));
        }
    } else if (pending.OpenChild(logFolder, kPendingFolder, true)) {
        // The marker file of this log file, kept and rewritten in place (empty: no append in
        // progress). Only our own regular file is acted on: anything else at the name is left
        // as it is and the record goes unguarded.
        if (markerFile.Open(pending, markerName, file.Owner()) ==
            platform::CMarkerFile::OpenResult::kOpened) {
            if (!markerFile.Read(kMarkerMaxBytes, &text)) {
                text.clear(); // longer than any marker of ours: none of ours
            }
            if (!text.empty()) {
                const Recovery recovery = Recover(file, &size, text, held, heldName);
                if (recovery == Recovery::kFailed) {
                    return AppendResult::kFailed;
                }
                if (recovery == Recovery::kDone) {
                    markerFile.Write(std::string());
                    return AppendResult::kAppended;
                }
            }
            isGuarded = markerFile.Write(MarkerText(size, recordSize, heldName));
            if (!isGuarded && !markerFile.Write(std::string())) {
                return AppendResult::kFailed; // a marker with an older length would cut this
            }
        }
    }
    if (!isGuarded && !heldName.empty()) {
        return AppendResult::kBusy; // held records wait for a guard rather than risk a double
    }
    auto clearMarker = [&] {
        if (isOnFile) {
            file.ClearMark();
        } else {
            markerFile.Write(std::string());
        }
    };
    if (!file.Append(record, recordSize)) {
        if (isGuarded) {
            clearMarker(); // the file was cut back: it is whole
        }
        return AppendResult::kFailed;
    }
    if (held != nullptr && !heldName.empty() && !held->RemoveFile(heldName)) {
        return AppendResult::kAppended; // the marker stays and removes the held copy later
    }
    if (isGuarded) {
        clearMarker();
    }
    return AppendResult::kAppended;
}

// Keeps a record that could not be appended, for a later write to append.
bool HoldRecord(const platform::CFolder& logFolder, const std::string& dateYmd,
                const std::string& name, const char* record, std::size_t recordSize) {
    platform::CFolder held;
    if (!held.OpenChild(logFolder, kHeldFolder, true)) {
        return false;
    }
    const std::string key = NewHeldKey();
    const std::string temporary = kHeldTemporaryPrefix + key;
    if (held.CreateNewFile(temporary, record, recordSize, HeldHead(dateYmd, name, recordSize)) !=
        platform::CFolder::WriteResult::kWritten) {
        held.RemoveFile(temporary);
        return false;
    }
    if (!held.RenameNew(temporary, kHeldPrefix + key)) {
        held.RemoveFile(temporary);
        return false;
    }
    return true;
}

constexpr std::size_t kHeldMaxBytes = std::size_t(1) << (sizeof(std::size_t) > 4 ? 40 : 31);

// Appends the held records that can be now, oldest first; a record whose file is still held
// by another keeps the later records of that file waiting too, so that each file gets them in
// order.
CHeldCounts FlushHeld(const platform::CFolder& logFolder, unsigned waitMilliseconds) {
    CHeldCounts counts;
    platform::CFolder held;
    std::vector<std::string> names;
    if (logFolder.IsAbsent(kHeldFolder) || !held.OpenChild(logFolder, kHeldFolder, false) ||
        !held.ListNames(&names)) {
        return counts;
    }
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return !IsHeldName(n); }),
                names.end());
    std::sort(names.begin(), names.end());
    std::vector<std::string> waiting; // day folder and file of records that stay held
    for (const std::string& heldName : names) {
        std::string bytes;
        CHeldRecord record;
        if (held.ReadOwnFile(heldName, kHeldMaxBytes, platform::CFolder::kAnyOwner, true, &bytes) !=
                platform::CFolder::ReadResult::kRead ||
            !ParseHeld(bytes, &record)) {
            continue; // not ours, or not a held record: never appended
        }
        const std::string target = record.dateYmd + '_' + record.name;
        if (std::find(waiting.begin(), waiting.end(), target) != waiting.end()) {
            ++counts.held;
            continue;
        }
        platform::CFolder day;
        AppendResult result = AppendResult::kRefused;
        if (day.OpenChild(logFolder, record.dateYmd, true)) {
            result = AppendGuarded(
                logFolder, day, record.name, target, bytes.data() + record.recordStart,
                bytes.size() - record.recordStart, waitMilliseconds, &held, heldName);
        }
        if (result == AppendResult::kAppended) {
            ++counts.appended;
        } else {
            ++counts.held;
            waiting.push_back(target);
        }
    }
    return counts;
}

void WriteRecord(const platform::CFolder& logFolder, unsigned waitMilliseconds,
                 const std::string& dateYmd, int kind, const std::string& keyField1,
                 const std::string& keyField2, const std::string& keyField3,
                 const std::string& xmlText, const std::string& signText,
                 const std::string& signatureText) {
    // Folder by folder, each held open and none through a link, so that no record is ever
    // written outside the log folder. The folders are made even when no file can be named.
    platform::CFolder dayFolder;
    const bool hasDayFolder = dayFolder.OpenChild(logFolder, dateYmd, true);
    if (keyField1.empty() || keyField2.empty() || keyField3.empty()) {
        return;
    }
    const std::string name = FileName(kind, keyField1, keyField2, keyField3);
    char stackRecord[kStackRecordSize];
    std::string heapRecord;
    char* record = stackRecord;
    std::size_t recordSize = 0;
    if (MostRecordSize(xmlText, signText, signatureText) <= sizeof stackRecord) {
        // Sized as it is built: one pass over the texts.
        recordSize = static_cast<std::size_t>(
            PutRecord(stackRecord, xmlText, signText, signatureText) - stackRecord);
    } else {
        recordSize = RecordSize(xmlText, signText, signatureText);
        if (recordSize > sizeof stackRecord) {
            heapRecord.resize(recordSize);
            record = &heapRecord[0];
        }
        PutRecord(record, xmlText, signText, signatureText);
    }

    // Records held earlier go first: each file gets its records in the order of their calls.
    FlushHeld(logFolder, 0);
    AppendResult result = AppendResult::kRefused;
    if (hasDayFolder) {
        result = AppendGuarded(logFolder, dayFolder, name, dateYmd + '_' + name, record, recordSize,
                               waitMilliseconds, nullptr, std::string());
    }
    if (result != AppendResult::kAppended) {
        HoldRecord(logFolder, dateYmd, name, record, recordSize);
    }
}

bool OpenLogFolder(const CLogPlace& place, platform::CFolder* folder) {
    if (place.parent.empty() || place.name.empty() ||
        (place.makesParent && !platform::CreatePrivateFolders(place.parent))) {
        return false;
    }
    return folder->OpenChild(place.parent, place.name, true);
}

#ifndef _WIN32
bool StartsWith(const std::string& text, const char* head) {
    return text.compare(0, std::strlen(head), head) == 0;
}

// The system's own folders: an installed program's folder is not the user's to write.
bool IsUnderSystemPrefix(const std::string& path) {
    for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/opt/"}) {
        if (StartsWith(path, prefix)) {
            return true;
        }
    }
    if (!StartsWith(path, "/lib")) {
        return false; // /lib, /lib32, /lib64, /libx32
    }
    const std::size_t slash = path.find('/', 1);
    return slash != std::string::npos &&
           std::all_of(path.begin() + 4, path.begin() + static_cast<std::ptrdiff_t>(slash),
                       [](char c) { return (c >= '0' && c <= '9') || c == 'x'; });
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// A folder path as its parent (with a separator) and its last name.
CLogPlace PlaceOfFolder(std::string path, bool makesParent) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    CLogPlace place;
    if (slash == std::string::npos || slash + 1 >= path.size()) {
        return place;
    }
    place.parent = path.substr(0, slash + 1);
    place.name = path.substr(slash + 1);
    place.makesParent = makesParent;
    return place;
}
#endif

} // namespace

CLogPlace SignLogPlaceFor(const std::string& executablePath, const char* logDir,
                          const char* stateHome, const char* home) {
    CLogPlace place;
    const std::string folder = platform::FolderOfPath(executablePath);
    if (folder.empty()) {
        return place;
    }
#ifndef _WIN32
    if (IsUnderSystemPrefix(folder)) {
        if (logDir != nullptr && logDir[0] != '\0') {
            return IsAbsolute(logDir) ? PlaceOfFolder(logDir, false) : place;
        }
        if (IsAbsolute(stateHome)) {
            return PlaceOfFolder(std::string(stateHome) + "/varnotte/SignLog", true);
        }
        if (IsAbsolute(home)) {
            return PlaceOfFolder(std::string(home) + "/.local/state/varnotte/SignLog", true);
        }
        return place;
    }
#else
    (void)logDir;
    (void)stateHome;
    (void)home;
#endif
    place.parent = folder;
    place.name = "SignLog";
    return place;
}

CLogPlace SignLogPlace() {
    // Asked for at every record: the module keeps nothing between calls.
    const std::string executable = platform::ExecutablePath();
    if (executable.empty()) {
        return CLogPlace();
    }
#ifdef _WIN32
    return SignLogPlaceFor(executable, nullptr, nullptr, nullptr);
#else
    return SignLogPlaceFor(executable, std::getenv("VARNOTTE_LOG_DIR"),
                           std::getenv("XDG_STATE_HOME"), platform::HomeFolder().c_str());
#endif
}

void WriteSignLogIn(const CLogPlace& place, const std::string& dateYmd, int kind,
                    const std::string& keyField1, const std::string& keyField2,
                    const std::string& keyField3, const std::string& xmlText,
                    const std::string& signText, const std::string& signatureText) {
    try {
        platform::CFolder logFolder;
        if (OpenLogFolder(place, &logFolder)) {
            WriteRecord(logFolder, place.lockWaitMilliseconds, dateYmd, kind, keyField1, keyField2,
                        keyField3, xmlText, signText, signatureText);
        }
    } catch (...) {
        // Out of memory while building names or the record: the log stops silently, like
        // every other problem it meets; the export's result stays its own.
    }
}

void WriteSignLogAt(const std::string& baseFolder, const std::string& dateYmd, int kind,
                    int /*result: never written*/, const std::string& keyField1,
                    const std::string& keyField2, const std::string& keyField3,
                    const std::string& xmlText, const std::string& signText,
                    const std::string& signatureText) {
    CLogPlace place;
    place.parent = baseFolder;
    place.name = "SignLog";
    WriteSignLogIn(place, dateYmd, kind, keyField1, keyField2, keyField3, xmlText, signText,
                   signatureText);
}

void WriteSignLog(int kind, int /*result: never written*/, std::string keyField1,
                  std::string keyField2, std::string keyField3, std::string xmlText,
                  std::string signText, std::string signatureText) {
    try {
        const CLogPlace place = SignLogPlace();
        const std::string date = platform::LocalDateYmd();
        if (date.empty()) {
            return;
        }
        WriteSignLogIn(place, date, kind, keyField1, keyField2, keyField3, xmlText, signText,
                       signatureText);
    } catch (...) {
        // As above: nothing is ever reported.
    }
}

CHeldCounts FlushHeldSignLog(const CLogPlace& place, unsigned waitMilliseconds) {
    try {
        platform::CFolder logFolder;
        if (!OpenLogFolder(place, &logFolder)) {
            return CHeldCounts();
        }
        return FlushHeld(logFolder, waitMilliseconds);
    } catch (...) {
        return CHeldCounts();
    }
}

} // namespace varnotte
