// "varnotte log": the module's operation log read back. Lists the log folders searched, their
// day folders and files; shows the records of one invoice (found across days and folders) or
// of files, split by the rule of log_records.h; verifies each recorded signature through
// VerifySignDataEX, which writes no record, so reading the log never adds to it. The tax disk
// password (skpkl) is masked unless --show-secrets.
#include "cli_args.h"
#include "command_support.h"
#include "commands.h"
#include "file_io.h"
#include "invoice/invoice_inspect.h"
#include "json_writer.h"
#include "key_diagnosis.h"
#include "log/sign_log.h"
#include "log_folder.h"
#include "log_records.h"
#include "platform/platform.h"
#include "terminal_text.h"
#include "varnotte.h"

#include <algorithm>
#include <cstdio>

namespace varnotte {

namespace {

// The first line lacks the program name because the callers print "usage: varnotte " before it.
// The later lines carry the name themselves, indented by seven spaces to stand under it.
const char kUsage[] =
    "log [--dir FOLDER]... [--json]\n"
    "       varnotte log (--fpdm CODE | --fphm NUMBER | --fplxdm TYPE)... [--day YYYYMMDD]\n"
    "                    [--dir FOLDER]... [--verify [--cert CERT]...] [--show-secrets] [--json]\n"
    "       varnotte log FILE... [--verify [--cert CERT]...] [--show-secrets] [--json]\n"
    "       varnotte log flush [--dir FOLDER]... [--wait SECONDS]";

// Some numbers here repeat values set in code: the default of 10 seconds is waitSeconds in
// RunLogFlush, so change both together.
const char kHelp[] =
    "Reads the log the module writes for every invoice signing and verification that\n"
    "reached the device: SignLog/YYYYMMDD/FPLXDM_FPDM_FPHM_sign.log (_verifysign.log).\n"
    "Without a file or an invoice it lists the log folders it searches, their day\n"
    "folders and files. The folders: each --dir FOLDER (the SignLog folder of another\n"
    "program), the one beside this program, and on Linux VARNOTTE_LOG_DIR, the per-user\n"
    "state folder ($XDG_STATE_HOME, else ~/.local/state, then varnotte/SignLog) and an\n"
    "existing /usr/bin/SignLog of an earlier version.\n\n"
    "With --fpdm, --fphm or --fplxdm it shows the records of the invoices whose file\n"
    "names match, in every day folder (or only --day's) of every folder; with FILE,\n"
    "the records of those files.\n\n"
    "A record is the XML, CR LF CR LF, the sign text, CR LF CR LF and the Base64\n"
    "signature, and the next record follows at once: the log has no delimiter. A\n"
    "record begins with \"<\" where the file or the signature before it ends; its XML is\n"
    "one element closed by its end tag, then only white space; its signature is\n"
    "Base64 without CR or LF (maybe empty) up to the next \"<\" or the end; its sign\n"
    "text lies between, and is the one the module builds from the XML or else holds no\n"
    "CR LF CR LF and begins with no white space. Of the readings of a file the one\n"
    "leaving the fewest bytes unread is taken, then the one with the fewest sign texts\n"
    "not built from their XML. Bytes that such readings split differently (ambiguous)\n"
    "or that none splits (unreadable) are shown as raw bytes, flagged, never merged\n"
    "into a record; reading resumes at the next \"<?xml\" or \"<\" behind Base64.\n\n"
    "--verify checks each record's signature over its sign text with VerifySignDataEX\n"
    "(no PIN; it writes no log record). A signature that does not match is tried\n"
    "against the replaced keys the token recorded and each --cert CERT, as verify does.\n"
    "Exit status 1 when a signature does not verify.\n"
    "The tax disk password (the text of skpkl elements) shows as ******** unless\n"
    "--show-secrets.\n\n"
    "A record whose file another program held for the module's whole wait (5 s) is\n"
    "held in the log folder's .held folder; the module's next record in that folder\n"
    "appends it. \"log flush\" appends the held records of every folder searched now,\n"
    "waiting up to --wait SECONDS (default 10) for each file; exit status 1 when some\n"
    "stay held.";

// 64 shifted left by 20 bits is 67108864 bytes. ShowFile holds a whole file in memory and splits
// it there, so the limit bounds that work.
const std::size_t kMaxLogFileBytes = std::size_t{64} << 20;

// Looks the option up with find because args is const and an option that was not given may have no
// entry; that case yields an empty list.
std::vector<std::string> Repeated(const ParsedArgs& args, const char* name) {
    auto found = args.repeated.find(name);
    return found == args.repeated.end() ? std::vector<std::string>() : found->second;
}

// Checks the form only, not the calendar: "20240305" and "20249999" both pass, "2024-03-05" does
// not. It serves both for folder names and for the value of --day, so both follow one rule.
bool IsDayName(const std::string& name) {
    if (name.size() != 8) {
        return false;
    }
    for (char c : name) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The length test must come first: with a tail longer than s the unsigned subtraction would wrap
// around and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "sign", "verify" or "" by the file name's suffix.
std::string KindOf(const std::string& path) {
    // The two suffixes cannot be confused: a name ending in "_verifysign.log" has "y", not "_",
    // before "sign.log". Only the end is looked at, so a full path works as well as a bare name.
    return EndsWith(path, "_verifysign.log") ? "verify" : EndsWith(path, "_sign.log") ? "sign" : "";
}

// The fields are compared whole and as text, so an fphm of "7" does not find a file written with
// "07".
struct InvoiceQuery {
    std::string fplxdm, fpdm, fphm; // "" matches anything
};

// A file name FPLXDM_FPDM_FPHM_sign.log matches when one way of cutting it at two "_" gives
// the queried fields (a key field may hold "_" itself).
bool NameMatches(const std::string& name, const InvoiceQuery& q) {
    std::string kind = KindOf(name);
    if (kind.empty()) {
        return false;
    }
    // KindOf has already proved that the name ends in the suffix, so the subtraction cannot go
    // below zero. For "04_A_1_sign.log" 9 characters go and "04_A_1" stays.
    const std::string keys =
        name.substr(0, name.size() - (kind == "sign" ? 9 : 15)); // "_sign.log", "_verifysign.log"
    // a and b are the positions of the two cuts, b always behind a. "04_A_1_7" is tried as 04 / A
    // / 1_7, then 04 / A_1 / 7, then 04_A / 1 / 7, and one fit is enough. Keys with fewer than two
    // "_" give no cut and so never match, even when the query is empty.
    for (std::size_t a = keys.find('_'); a != std::string::npos; a = keys.find('_', a + 1)) {
        for (std::size_t b = keys.find('_', a + 1); b != std::string::npos;
             b = keys.find('_', b + 1)) {
            if ((q.fplxdm.empty() || keys.substr(0, a) == q.fplxdm) &&
                (q.fpdm.empty() || keys.substr(a + 1, b - a - 1) == q.fpdm) &&
                (q.fphm.empty() || keys.substr(b + 1) == q.fphm)) {
                return true;
            }
        }
    }
    return false;
}

struct Options {
    bool isJson = false;
    bool isVerify = false;
    bool showSecrets = false;
};

// Expects the GBK bytes as logged, so callers mask first and convert for the terminal or JSON
// afterwards.
std::string Shown(const std::string& gbk, const Options& o) {
    return o.showSecrets ? gbk : MaskElementText(gbk, "skpkl");
}

// isChecked has to be read before code: a raw stretch, or a run without --verify, leaves code at
// 0, which would otherwise look like a valid signature.
struct RecordCheck {
    bool isChecked = false;
    int code = 0;
    std::string gbkMessage;
    std::string diagnosis;
};

// Checks the sign text as logged, not one rebuilt from the XML, so the result is about the bytes
// the record holds. The module's message is kept only for a failure.
RecordCheck VerifyRecord(const LogPiece& piece, const CKeyDiagnosis& keys) {
    RecordCheck check;
    check.isChecked = true;
    CallBuffers buffers;
    check.code =
        VerifySignDataEX(piece.signature.c_str(), piece.signText.c_str(), buffers.errorMsg.data());
    if (check.code != 0) {
        check.gbkMessage = buffers.errorMsg.data();
    }
    // Only 2403 says that signature and data do not match; for other codes trying more
    // certificates would explain nothing, so diagnosis stays empty.
    if (check.code == 2403) {
        check.diagnosis = keys.Explain(piece.signText, piece.signature);
    }
    return check;
}

// The lines of a text, indented, for the terminal; CR LF ends a line like LF.
void PrintIndented(const std::string& gbk, const char* indent) {
    std::size_t from = 0;
    // The test is <= so that the piece behind the last LF is looked at too. "a\r\nb\n" prints "a"
    // and "b"; then from is 5, the size, the rest is empty and the loop stops. An empty line in
    // the middle is still printed, and an empty text prints nothing.
    while (from <= gbk.size()) {
        std::size_t end = gbk.find('\n', from);
        std::string line =
            gbk.substr(from, end == std::string::npos ? std::string::npos : end - from);
        // One CR goes, the one of a CR LF; others in the line stay.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (end == std::string::npos && line.empty()) {
            break;
        }
        std::printf("%s%s\n", indent, GbkToTerminal(line).c_str());
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
}

// Raw bytes with their line ends made visible: nothing of them is hidden or joined.
void PrintRaw(const std::string& gbk) {
    // The CR is replaced before PrintIndented sees the text, so that function finds none to strip.
    // "A\r\nB" becomes two lines, the first showing A followed by a visible \r\n, the second B.
    // Scanning byte by byte cannot split a character, since no second byte of a GBK pair is CR or
    // LF.
    std::string visible;
    for (char c : gbk) {
        if (c == '\r') {
            visible += "\\r";
        } else if (c == '\n') {
            visible += "\\n\n";
        } else {
            visible += c;
        }
    }
    PrintIndented(visible, "    | ");
}

// For a raw stretch this prints the heading only, and ShowFile prints the bytes, because the piece
// carries an offset and a length into the file. number counts records, so it means nothing for a
// raw stretch.
void PrintPiece(const LogPiece& piece, std::size_t number, const std::string& kind,
                const RecordCheck& check, const Options& o) {
    if (!piece.isRecord) {
        // The second position is one past the last byte: offset 100 and length 20 show as 100-120.
        // A count that has reached kManyReadings is a lower limit, hence "or more". The string
        // built for the text lives until printf returns, so its c_str() may be passed directly.
        std::printf("raw bytes %zu-%zu (%zu bytes), %s: not split into a record\n", piece.offset,
                    piece.offset + piece.length, piece.length,
                    piece.isAmbiguous
                        ? ("AMBIGUOUS, " + std::to_string(piece.readings) +
                           (piece.readings >= kManyReadings ? " or more" : "") + " readings fit")
                              .c_str()
                        : "UNREADABLE, no reading fits");
        return;
    }
    // The key fields are read from the record's own XML and not from the file name, so a record
    // lying in the wrong file shows whose it really is.
    InvoiceFacts facts = InspectInvoice(piece.xml.c_str());
    std::printf("record %zu, bytes %zu-%zu, %s\n", number, piece.offset,
                piece.offset + piece.length,
                kind == "sign"     ? "signing"
                : kind == "verify" ? "verification"
                                   : "record");
    std::printf("  invoice:   fplxdm \"%s\", fpdm \"%s\", fphm \"%s\"\n",
                GbkToTerminal(facts.keyField1).c_str(), GbkToTerminal(facts.keyField2).c_str(),
                GbkToTerminal(facts.keyField3).c_str());
    std::printf("  sign text: %zu bytes, %s\n", piece.signText.size(),
                piece.isSignTextBuilt ? "the one the module builds from the XML"
                                      : "NOT the one the module builds from the XML");
    PrintIndented(piece.signText, "    ");
    if (piece.signature.empty()) {
        std::printf("  signature: none (%s)\n",
                    kind == "verify" ? "the invoice carried no signature" : "the signing failed");
    } else {
        std::printf("  signature: %s\n", piece.signature.c_str());
    }
    if (check.isChecked) {
        // Code 0 is the only good result; any other is shown with its number and the text for it.
        std::printf("  verified:  %s\n", check.code == 0
                                             ? "valid"
                                             : (std::to_string(check.code) + " " +
                                                ResultText(check.code, check.gbkMessage))
                                                   .c_str());
        if (!check.diagnosis.empty()) {
            std::printf("             %s\n", Utf8ToTerminal(check.diagnosis).c_str());
        }
    }
    std::printf("  XML:       %zu bytes\n", piece.xml.size());
    PrintIndented(Shown(piece.xml, o), "    ");
}

// Writes one complete object, so the caller must have an array open. Both paths have to close what
// they open, the early return for raw stretches included, or the pieces that follow would land
// inside this one.
void WritePieceJson(CJsonWriter& json, const LogPiece& piece, const std::string& raw,
                    const RecordCheck& check, const Options& o) {
    // The casts to int64_t are needed: Member has overloads for int, int64_t and bool, and a
    // std::size_t would be ambiguous among them.
    json.BeginObject()
        .Member("offset", static_cast<int64_t>(piece.offset))
        .Member("length", static_cast<int64_t>(piece.length));
    if (!piece.isRecord) {
        json.Member("type", "raw")
            .Member("flag", piece.isAmbiguous ? "ambiguous" : "unreadable")
            .Member("readings", static_cast<int64_t>(piece.readings))
            .Member("text", GbkToUtf8(Shown(raw, o)))
            .EndObject();
        return;
    }
    InvoiceFacts facts = InspectInvoice(piece.xml.c_str());
    json.Member("type", "record")
        .Key("keyFields")
        .BeginObject()
        .Member("fplxdm", GbkToUtf8(facts.keyField1))
        .Member("fpdm", GbkToUtf8(facts.keyField2))
        .Member("fphm", GbkToUtf8(facts.keyField3))
        .EndObject()
        .Member("signText", GbkToUtf8(piece.signText))
        .Member("signTextBuilt", piece.isSignTextBuilt)
        .Member("signature", GbkToUtf8(piece.signature))
        .Member("xml", GbkToUtf8(Shown(piece.xml, o)));
    // The key is left out when nothing was checked, so a reader of the JSON can tell "not
    // verified" from "invalid".
    if (check.isChecked) {
        json.Key("verification").BeginObject();
        json.Member("status", check.code == 0 ? "valid" : "invalid");
        if (check.code != 0) {
            json.Member("code", check.code)
                .Member("message", GbkToUtf8(check.gbkMessage))
                .Member("gloss", ResultGloss(check.code, check.gbkMessage));
        }
        if (!check.diagnosis.empty()) {
            json.Member("diagnosis", check.diagnosis);
        }
        json.EndObject();
    }
    json.EndObject();
}

// Handed to SplitLogRecords, which uses it to judge whether a sign text belongs to an XML. False
// means that this XML yields no sign text of a record, and signText is then left as it was.
bool BuildSignText(const std::string& xml, std::string* signText) {
    InvoiceFacts facts = InspectInvoice(xml.c_str());
    // A record has all three key fields: the module writes none without them.
    if (facts.result != 0 || facts.keyField1.empty() || facts.keyField2.empty() ||
        facts.keyField3.empty()) {
        return false;
    }
    *signText = facts.signText;
    return true;
}

// Shows one log file; the exit status of it (1 when a signature did not verify).
int ShowFile(const std::string& path, const Options& o, const CKeyDiagnosis& keys,
             CJsonWriter* json) {
    std::string bytes;
    std::string reason;
    // The size is looked at before reading so that an oversized file is never loaded. If opening
    // fails here nothing is said, since ReadFileBytes below meets the same path and gives the
    // reason.
    if (PathKind(path) == 1) {
        std::FILE* f = OpenFile(path, "rb");
        if (f != nullptr) {
            std::fseek(f, 0, SEEK_END);
            long size = std::ftell(f);
            std::fclose(f);
            if (size > static_cast<long>(kMaxLogFileBytes)) {
                return Fail(ToolError::kInput, path + " is larger than a log file of one "
                                                      "invoice can be (64 MiB); not read");
            }
        }
    }
    // This return and the one above come before any JSON is written for the file, so a file that
    // fails adds nothing to the caller's array and the document stays well formed.
    if (!ReadFileBytes(path, &bytes, &reason)) {
        return Fail(ToolError::kFile, reason);
    }
    const std::vector<LogPiece> pieces = SplitLogRecords(bytes, BuildSignText);
    const std::string kind = KindOf(path);
    // Counted in a pass of their own because both kinds of output state the totals ahead of the
    // pieces.
    std::size_t records = 0;
    std::size_t raw = 0;
    for (const LogPiece& piece : pieces) {
        (piece.isRecord ? records : raw)++;
    }
    int status = kExitOk;
    // A null json selects the terminal output; otherwise the object opened here is closed behind
    // the loop over the pieces.
    if (json != nullptr) {
        json->BeginObject()
            .Member("path", path)
            .Member("kind", kind)
            .Member("size", static_cast<int64_t>(bytes.size()))
            .Member("records", static_cast<int64_t>(records))
            .Member("rawPieces", static_cast<int64_t>(raw))
            .Key("pieces")
            .BeginArray();
    } else {
        std::printf("== %s: %zu bytes, %zu record%s%s\n", Utf8ToTerminal(path).c_str(),
                    bytes.size(), records, records == 1 ? "" : "s",
                    raw == 0 ? ""
                             : (", " + std::to_string(raw) + " raw stretch" +
                                (raw == 1 ? "" : "es") + " (see below)")
                                   .c_str());
    }
    // Goes up for records only, so a raw stretch between two records does not leave a gap in their
    // numbers.
    std::size_t number = 0;
    for (const LogPiece& piece : pieces) {
        RecordCheck check;
        if (piece.isRecord) {
            ++number;
            if (o.isVerify) {
                check = VerifyRecord(piece, keys);
                // One failed record settles the status of the file: results of 0, 2403, 0 end in
                // kExitRefused, as a later valid record keeps what is there.
                status = check.code != 0 ? kExitRefused : status;
            }
        }
        if (json != nullptr) {
            WritePieceJson(*json, piece, bytes.substr(piece.offset, piece.length), check, o);
        } else {
            PrintPiece(piece, number, kind, check, o);
            // The bytes are masked before PrintRaw changes the line ends, so the masking sees them
            // as they stand in the file.
            if (!piece.isRecord) {
                PrintRaw(Shown(bytes.substr(piece.offset, piece.length), o));
            }
        }
    }
    if (json != nullptr) {
        json->EndArray().EndObject();
    }
    return status;
}

struct FoundFile {
    std::string path;
    std::string day;
};

// The log files of the folders, day by day: all of them, or those matching the query.
std::vector<FoundFile> FindFiles(const std::vector<LogRoot>& roots, const InvoiceQuery* query,
                                 const std::string& onlyDay) {
    // Results stay grouped by root, in the order of roots, and within a root by day as the folder
    // listing gives them. A null query takes every log file, and an empty onlyDay every day.
    std::vector<FoundFile> found;
    for (const LogRoot& root : roots) {
        std::vector<FolderEntry> days;
        // Known folders need not exist, so one that cannot be listed is passed over and the search
        // goes on.
        if (!ListFolderEntries(root.path, &days)) {
            continue;
        }
        for (const FolderEntry& day : days) {
            // Leaves out whatever else lies in a log folder, among it .held, whose name is not
            // eight digits.
            if (!day.isFolder || !IsDayName(day.name) ||
                (!onlyDay.empty() && day.name != onlyDay)) {
                continue;
            }
            std::vector<FolderEntry> files;
            ListFolderEntries(JoinLogPath(root.path, day.name), &files);
            for (const FolderEntry& file : files) {
                if (!file.isFolder && !KindOf(file.name).empty() &&
                    (query == nullptr || NameMatches(file.name, *query))) {
                    found.push_back(
                        {JoinLogPath(JoinLogPath(root.path, day.name), file.name), day.name});
                }
            }
        }
    }
    return found;
}

// Builds both outputs in one walk, so the same filters for days and files hold for each. The JSON
// is collected and printed at the end, the terminal lines at once.
int ListFolders(const std::vector<LogRoot>& roots, const Options& o) {
    CJsonWriter json;
    if (o.isJson) {
        json.BeginObject().Key("folders").BeginArray();
    } else {
        std::printf("log folders searched:\n");
    }
    for (const LogRoot& root : roots) {
        std::vector<FolderEntry> days;
        // A folder that is not there is still listed, marked as missing, so the operator sees each
        // place that was searched and not only those with a log.
        const bool exists = ListFolderEntries(root.path, &days);
        if (o.isJson) {
            json.BeginObject()
                .Member("origin", root.origin)
                .Member("path", root.path)
                .Member("exists", exists)
                .Key("days")
                .BeginArray();
        } else {
            std::printf("  %s: %s%s\n", root.origin.c_str(), Utf8ToTerminal(root.path).c_str(),
                        exists ? "" : " (not there)");
        }
        for (const FolderEntry& day : days) {
            if (!day.isFolder || !IsDayName(day.name)) {
                continue;
            }
            std::vector<FolderEntry> files;
            ListFolderEntries(JoinLogPath(root.path, day.name), &files);
            if (o.isJson) {
                json.BeginObject().Member("day", day.name).Key("files").BeginArray();
            } else {
                std::printf("    %s\n", day.name.c_str());
            }
            for (const FolderEntry& file : files) {
                // The same test FindFiles applies, so files shown here are those a query could
                // consider.
                if (file.isFolder || KindOf(file.name).empty()) {
                    continue;
                }
                if (o.isJson) {
                    json.BeginObject()
                        .Member("name", file.name)
                        .Member("kind", KindOf(file.name))
                        .Member("size", static_cast<int64_t>(file.size))
                        .EndObject();
                } else {
                    std::printf("      %-48s %llu bytes\n", Utf8ToTerminal(file.name).c_str(),
                                file.size);
                }
            }
            if (o.isJson) {
                json.EndArray().EndObject();
            }
        }
        // Counted per root and not per day, since the held records lie beside the day folders.
        // JSON gives the count even when it is zero; the terminal mentions it only when something
        // waits.
        const int held = HeldLogRecords(root.path);
        if (o.isJson) {
            // The "days" array has to be closed first, as "held" is a member of the folder's
            // object.
            json.EndArray().Member("held", static_cast<int64_t>(held)).EndObject();
        } else if (held > 0) {
            std::printf("    %d record(s) held in .held, waiting for their files "
                        "(\"varnotte log flush\" appends them)\n",
                        held);
        }
    }
    if (o.isJson) {
        json.EndArray().EndObject();
        std::fputs(json.Text().c_str(), stdout);
    }
    return kExitOk;
}

} // namespace

// Appends the held records of every folder searched; 1 when some stay held.
int RunLogFlush(const std::vector<std::string>& args) {
    // --dir may be given several times and is read with Repeated, --wait once and read with Value.
    ParsedArgs parsed = ParseArgs(args, {{"--dir", true, true}, {"--wait", true}});
    unsigned waitSeconds = 10;
    // The first problem found is the one reported: each later check runs only while this is still
    // empty.
    std::string problem = parsed.problem;
    if (problem.empty() && !parsed.positional.empty()) {
        problem = "log flush takes no file";
    }
    if (problem.empty() && parsed.Has("--wait")) {
        const std::string text = parsed.Value("--wait");
        // The length and digit tests keep std::stoul from throwing, on "" or "abc" as on a number
        // too large. The largest value, 9999, gives 9999000 after the multiplication by 1000
        // below, well within unsigned. A sign is no digit, so "-1" is refused.
        if (text.empty() || text.size() > 4 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            problem = "--wait needs a number of seconds (0 to 9999)";
        } else {
            waitSeconds = static_cast<unsigned>(std::stoul(text));
        }
    }
    if (!problem.empty()) {
        Fail(ToolError::kUsage, problem);
        std::fprintf(stderr, "usage: varnotte log flush [--dir FOLDER]... [--wait SECONDS]\n");
        return kExitUsage;
    }
    int status = kExitOk;
    for (const LogRoot& root : KnownLogFolders(Repeated(parsed, "--dir"))) {
        // Folders with nothing held are passed over without a line of output.
        if (HeldLogRecords(root.path) == 0) {
            continue;
        }
        std::string folder = root.path;
        // With a separator at the end the last part of the path would be empty, and so would
        // place.name. The test for more than one character keeps "/" itself from being cut to
        // nothing.
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
            folder.pop_back();
        }
        CLogPlace place;
        place.parent = platform::FolderOfPath(folder);
        // The name is what remains behind the parent, so the parent must be the leading part of
        // folder, separator included: from "/srv/SignLog" a parent "/srv/" of five characters
        // leaves "SignLog".
        place.name = folder.substr(place.parent.size());
        const CHeldCounts counts = FlushHeldSignLog(place, waitSeconds * 1000);
        std::printf("%s: %d held record(s) appended, %d still held\n",
                    Utf8ToTerminal(root.path).c_str(), counts.appended, counts.held);
        // Does not end the loop: the other folders still get their turn, and the status keeps the
        // failure.
        if (counts.held > 0) {
            status = kExitRefused;
        }
    }
    std::fflush(stdout);
    return status;
}

int RunLogCommand(const std::vector<std::string>& args) {
    // Only the first argument is taken as the subcommand, and it has options of its own. A log
    // file really named "flush" can be given as "./flush".
    if (!args.empty() && args[0] == "flush") {
        return RunLogFlush(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    ParsedArgs parsed = ParseArgs(args, {{"--dir", true, true},
                                         {"--fpdm", true},
                                         {"--fphm", true},
                                         {"--fplxdm", true},
                                         {"--day", true},
                                         {"--verify", false},
                                         {"--cert", true, true},
                                         {"--show-secrets", false},
                                         {"--json", false}});
    // Tested before parsed.problem is looked at, so --help is answered even beside a faulty
    // option.
    if (parsed.Has("--help")) {
        std::printf("usage: varnotte %s\n\n%s\n", kUsage, kHelp);
        return kExitOk;
    }
    // Counts an option as given even when its value is empty. Such a field matches anything, so
    // --fpdm "" alone selects every log file whose name has the three key parts.
    const bool isQuery = parsed.Has("--fpdm") || parsed.Has("--fphm") || parsed.Has("--fplxdm");
    std::string problem = parsed.problem;
    // At most one problem is reported. The form of --day is tested before its use, so a malformed
    // day without an invoice is reported as malformed.
    if (problem.empty() && isQuery && !parsed.positional.empty()) {
        problem = "give either log FILEs or an invoice (--fpdm, --fphm, --fplxdm), not both";
    } else if (problem.empty() && parsed.Has("--day") && !IsDayName(parsed.Value("--day"))) {
        problem = "--day needs a date as YYYYMMDD";
    } else if (problem.empty() && parsed.Has("--day") && !isQuery) {
        problem = "--day goes with --fpdm, --fphm or --fplxdm";
    } else if (problem.empty() && parsed.Has("--cert") && !parsed.Has("--verify")) {
        problem = "--cert goes with --verify";
    }
    if (!problem.empty()) {
        Fail(ToolError::kUsage, problem);
        std::fprintf(stderr, "usage: varnotte %s\n", kUsage);
        return kExitUsage;
    }
    Options o;
    o.isJson = parsed.Has("--json");
    o.isVerify = parsed.Has("--verify");
    o.showSecrets = parsed.Has("--show-secrets");
    const std::vector<LogRoot> roots = KnownLogFolders(Repeated(parsed, "--dir"));
    // With neither an invoice nor a file there are no records to show, so the options that act on
    // records are refused instead of being silently ignored. A lone --cert has already been
    // refused above for want of --verify.
    if (!isQuery && parsed.positional.empty()) {
        if (o.isVerify || o.showSecrets) {
            return Fail(ToolError::kUsage, "--verify and --show-secrets go with records: name "
                                           "an invoice or log FILEs");
        }
        return ListFolders(roots, o);
    }
    CKeyDiagnosis keys;
    ToolProblem loadProblem;
    // Certificates are loaded once for all files, and only for --verify. Without it keys stays
    // empty, no device is asked, and RecordProblem() below has nothing to warn of.
    if (o.isVerify && !keys.Load(Repeated(parsed, "--cert"), &loadProblem)) {
        return Fail(loadProblem);
    }
    if (!keys.RecordProblem().empty()) {
        Warn(keys.RecordProblem());
    }
    // Holds either the files named or the files found, never a mix, since giving both was refused
    // above.
    std::vector<std::string> paths = parsed.positional;
    if (isQuery) {
        // The order must be that of the fields in InvoiceQuery: all three are strings, so swapped
        // values would compile and search for the wrong invoice. An option not given has to arrive
        // as "" to match anything.
        InvoiceQuery query{parsed.Value("--fplxdm"), parsed.Value("--fpdm"),
                           parsed.Value("--fphm")};
        for (const FoundFile& f : FindFiles(roots, &query, parsed.Value("--day"))) {
            paths.push_back(f.path);
        }
        // Finding no file is a failure and not an empty result, and the message names the folders
        // searched so that a missing --dir is easy to spot.
        if (paths.empty()) {
            std::string searched;
            for (const LogRoot& root : roots) {
                searched += (searched.empty() ? "" : ", ") + root.path;
            }
            return Fail(ToolError::kFile,
                        "no log file of that invoice" +
                            (parsed.Has("--day") ? " on " + parsed.Value("--day") : "") + " in " +
                            searched + " (\"varnotte log\" lists what is there)");
        }
    }
    // One document serves all files: the array opened here receives one object from each ShowFile
    // that gets as far as its pieces. It is opened behind the early returns, so a command refused
    // there prints no half document.
    CJsonWriter json;
    if (o.isJson) {
        json.BeginObject().Key("files").BeginArray();
    }
    int status = kExitOk;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!o.isJson && i > 0) {
            std::printf("\n");
        }
        // A file that fails does not stop the run; the remaining files are still shown and its
        // status is merged below.
        int fileStatus = ShowFile(paths[i], o, keys, o.isJson ? &json : nullptr);
        // kExitUsage wins over everything once seen, and otherwise the higher status stays. One
        // file with a bad signature among valid ones therefore makes the whole command end with
        // kExitRefused.
        status = fileStatus == kExitUsage || status == kExitUsage ? kExitUsage
                                                                  : std::max(status, fileStatus);
    }
    if (o.isJson) {
        json.EndArray().EndObject();
        // Printed only now that every container is closed, because Text() is a whole document only
        // then.
        std::fputs(json.Text().c_str(), stdout);
    }
    std::fflush(stdout);
    return status;
}

} // namespace varnotte
