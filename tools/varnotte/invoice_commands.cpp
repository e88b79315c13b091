/*
 * Runs the verify, sign, convert and check commands on invoice files and turns what happens into
 * messages, JSON and an exit status. For verify and sign, an invoice's bytes first pass the tool's
 * own checks, then go to VerifySignEX or SignEX, and the result is kept in one FileOutcome per
 * input. Batch workers fill those outcomes by index, while a report callback prints them, adds
 * them to a Tally and sets a shared stop flag. Signing plans its targets and checks all inputs
 * before it reads the PIN, and signs the first invoice alone before the batch starts. Convert and
 * check take a single file and do not sign or verify.
 */
#include "invoice_commands.h"

#include "batch_runner.h"
#include "command_support.h"
#include "encoding_convert.h"
#include "file_io.h"
#include "input_check.h"
#include "invoice/invoice_inspect.h"
#include "json_writer.h"
#include "key_diagnosis.h"
#include "signed_copy.h"
#include "terminal_text.h"

#include <atomic>
#include <cstdio>
#include <set>

namespace varnotte {

namespace {

// InvoiceFindings turns this result into a "type" finding, and ReachedDevice takes it as an answer
// given without the device. StopsSigning has the same number written out as the upper end of its
// range, so the two must change together.
const int kTypeNotHandled = -1000;
// Only text for the error message. Whether a type code is handled is decided by the inspection
// result, so a change here alone does not make the tool accept another type.
const char kHandledTypes[] = "004, 005, 006, 007, 009, 025, 026, 027";

// InvoiceFindings treats kSign and kCheck alike, which is why check can report what sign would
// refuse. kVerify alone is more lenient: an XML error is only a warning, and an unhandled type
// code gives no finding.
enum class Purpose { kSign, kVerify, kCheck };

// What the tool finds wrong with an invoice before the module sees it. The XML index's error is
// only a warning for verify: a peer's signature is what it is, and the module judges it.
std::vector<InputFinding> InvoiceFindings(const std::string& xml, const std::string& path,
                                          Purpose purpose, const InvoiceCheck& check) {
    std::vector<InputFinding> findings = CheckInvoiceEncoding(xml, path);
    if (!findings.empty()) {
        return findings; // an XML error or type code read under the wrong encoding is no cause
    }
    // From here on the encoding has passed. An XML error does not end the checks, so a file can
    // get two findings, with the XML one first; RunCheck quotes that first one in its closing
    // line.
    if (!check.xmlErrorText.empty()) {
        InputFinding xmlError{"xml", "the XML has an error: " + GbkToUtf8(check.xmlErrorText),
                              "correct the XML; the module reads it leniently, so what it signs "
                              "may not be what the file seems to say (\"varnotte check " +
                                  path + "\" shows what it reads)",
                              purpose == Purpose::kVerify};
        findings.push_back(xmlError);
    }
    // Verify skips this and lets the module answer for itself. The initializer leaves out
    // isWarning, which therefore stays false and makes this finding a refusal.
    if (purpose != Purpose::kVerify && check.facts.result == kTypeNotHandled) {
        findings.push_back(
            {"type",
             "the type code (business/body/input/fplxdm) \"" + GbkToUtf8(check.facts.typeCode) +
                 "\" is not one the module handles (" + kHandledTypes + ")",
             "write one of those codes in fplxdm, or check that the file is an invoice"});
    }
    return findings;
}

// One finding that is not a warning is enough. An empty list gives false, so a file that could not
// be read has no refusal either; callers use that to tell the two failures apart.
bool HasRefusal(const std::vector<InputFinding>& findings) {
    for (const InputFinding& f : findings) {
        if (!f.isWarning) {
            return true;
        }
    }
    return false;
}

// Error lines for the findings: refusals as input errors, the rest (or all, with --force) as
// warnings.
void PrintFindings(const std::string& path, const std::vector<InputFinding>& findings,
                   bool isForced) {
    // The same finding prints differently by run: a refusal becomes an error line with its fix,
    // but under --force a warning that says the run goes on. The return value of Fail is not used,
    // since the callers work out the exit status themselves.
    const std::string shown = ShownPath(path);
    for (const InputFinding& f : findings) {
        if (f.isWarning || isForced) {
            Warn(shown + ": " + f.what + (f.isWarning ? "" : " (going on: --force)"));
        } else {
            Fail(ToolError::kInput,
                 shown + ": " + f.what + "; to fix: " + f.fix + " (--force goes on anyway)");
        }
    }
}

void WriteFindingsJson(CJsonWriter& json, const std::vector<InputFinding>& findings) {
    // Must be called inside an open JSON object. The member is written even without findings, as
    // an empty array, so a reader can rely on it.
    json.Key("findings").BeginArray();
    for (const InputFinding& f : findings) {
        json.BeginObject()
            .Member("kind", f.kind)
            .Member("what", f.what)
            .Member("fix", f.fix)
            .Member("warning", f.isWarning)
            .EndObject();
    }
    json.EndArray();
}

// kSetup: the device could not be used (no token, ...), which says nothing of the invoice.
enum class State { kDone, kRefused, kError, kSetup };

// Meant for codes other than 0, as both callers test for success first; a 0 passed in would never
// come back as kDone. The message goes along because KindOfCode judges by code and text together.
State StateOfCode(int code, const std::string& gbkMessage) {
    return KindOfCode(code, gbkMessage) == CodeKind::kSetup ? State::kSetup : State::kRefused;
}

// One invoice of a sign or verify run.
struct FileOutcome {
    std::string path;
    // For sign this can also be "-", in which case standard output belongs to the signed XML and
    // report prints nothing else there.
    std::string target; // sign: where the signed copy went ("" for none)
    // Starts as kError so that an early return counts as an error without further work: an
    // unreadable file, a refused input, or a copy that could not be written. Only a module result
    // or a completed run replaces it.
    State state = State::kError;
    int code = 0;           // the module's result when it said no
    std::string gbkMessage; // its message
    // Has a meaning only while state is kError; for kRefused and kSetup the code and gbkMessage
    // tell the story.
    ToolProblem problem;    // when the tool could not go on
    std::vector<InputFinding> findings;
    // Filled as soon as SignEX succeeds, before the copy is written. It can therefore be non-empty
    // while state is kError, and the reports use exactly that to hand out a signature whose copy
    // failed.
    std::string signature;
    bool isInserted = false;
    bool reachedModule = false;
    std::string diagnosis; // verify: which key signed, when the signature does not match
};

// These three results count as given before the device came into play. The tally gathers the
// answer over all outcomes, and the run calls WarnIfLogNotWritten only when at least one invoice
// got past them.
bool ReachedDevice(const FileOutcome& o) {
    return o.reachedModule && o.code != kTypeNotHandled && o.code != -1001 && o.code != -1002;
}

// Reads the file and runs the checks; false when the invoice goes no further.
bool ReadAndCheck(const std::string& path, Purpose purpose, bool isForced, std::string* xml,
                  FileOutcome* outcome) {
    // A read failure leaves findings empty and puts the reason in problem, whereas a refusal below
    // leaves findings filled. Callers look at HasRefusal to see which of the two happened.
    if (!ReadInput(path, xml, &outcome->problem)) {
        return false;
    }
    outcome->findings = InvoiceFindings(*xml, path, purpose, CheckInvoice(xml->c_str()));
    if (HasRefusal(outcome->findings) && !isForced) {
        // The message is this short because the findings are printed as lines of their own. It
        // still reaches the JSON as the outcome's message.
        outcome->problem = {ToolError::kInput, ShownPath(path) + ": refused"};
        return false;
    }
    return true;
}

// The one result for which VerifyOne goes on to ask which key made the signature.
const int kSignatureMismatch = 2403;

// May run on several threads at once. It writes only to its own outcome and reads the shared keys
// through a const reference, so it needs no lock; keep it free of printing and tallying, which
// belong to the report callback.
void VerifyOne(const std::string& path, bool isForced, const CKeyDiagnosis& keys,
               FileOutcome* outcome) {
    outcome->path = path;
    std::string xml;
    if (!ReadAndCheck(path, Purpose::kVerify, isForced, &xml, outcome)) {
        return;
    }
    // Local to the call, so that verifications running side by side do not write their error texts
    // into the same buffer.
    CallBuffers buffers;
    outcome->code = VerifySignEX(xml.c_str(), buffers.errorMsg.data());
    outcome->reachedModule = true;
    outcome->gbkMessage = outcome->code == 0 ? "" : buffers.errorMsg.data();
    outcome->state =
        outcome->code == 0 ? State::kDone : StateOfCode(outcome->code, outcome->gbkMessage);
    // ReadAndCheck does not hand back what it read from the invoice, so the facts are read again
    // here. That costs a second inspection only for invoices whose signature does not match.
    if (outcome->code == kSignatureMismatch) {
        InvoiceFacts facts = InspectInvoice(xml.c_str());
        outcome->diagnosis = keys.Explain(facts.signText, facts.signature);
    }
}

// Signs an invoice whose bytes were read and checked before the PIN was asked for.
void SignOne(const std::string& xml, const std::string& target, bool isOverwriting,
             const CPinText& pin, FileOutcome* outcome) {
    outcome->target = target;
    CallBuffers buffers;
    outcome->code = SignEX(pin.CStr(), xml.c_str(), buffers.output.data(), buffers.errorMsg.data());
    outcome->reachedModule = true;
    // On a refusal no signature is recorded and no copy is attempted, so an existing target file
    // stays as it was.
    if (outcome->code != 0) {
        outcome->gbkMessage = buffers.errorMsg.data();
        outcome->state = StateOfCode(outcome->code, outcome->gbkMessage);
        return;
    }
    // Recorded before the copy is tried. The two returns below leave state at kError but keep this
    // value, so the signature can still be printed or written to the JSON.
    outcome->signature = buffers.output.data();
    // An empty target means that no -o was given: the signature alone is the result and the
    // outcome is done at once.
    if (!target.empty()) {
        SignedCopy copy = WriteSignedCopy(xml, outcome->signature, InspectInvoice);
        std::string reason;
        if (!copy.isWritten) {
            outcome->problem = {ToolError::kInput, ShownPath(outcome->path) +
                                                       ": no signed copy written: " + copy.problem};
            return;
        }
        if (!WriteFileBytes(target, copy.xml, &reason, isOverwriting)) {
            outcome->problem = {ToolError::kFile, reason};
            return;
        }
        outcome->isInserted = copy.isInserted;
    }
    // Reached only when the signature was made and the copy, if one was asked for, is written.
    // Setting it earlier would report a failed copy as signed.
    outcome->state = State::kDone;
}

// Sums up a run for the summary, the JSON totals and the exit status. It has no lock, and the
// callbacks that use it also set bits in a vector<bool>, so outcomes must be reported one at a
// time. Invoices that were never started are not in it; callers get them by subtracting from the
// number of inputs.
struct Tally {
    std::size_t done = 0, refused = 0, errors = 0, setup = 0;
    bool anyReachedDevice = false;
    // Points into the caller's outcomes vector, which must not be resized while the tally is in
    // use. With several threads it is the first one reported, not necessarily the first on the
    // command line.
    const FileOutcome* firstSetup = nullptr; // the set-up error that ended the run

    void Count(const FileOutcome& o) {
        switch (o.state) {
        case State::kDone:
            ++done;
            break;
        case State::kRefused:
            ++refused;
            break;
        case State::kSetup:
            ++setup;
            firstSetup = firstSetup != nullptr ? firstSetup : &o;
            break;
        case State::kError:
            ++errors;
            break;
        }
        anyReachedDevice = anyReachedDevice || ReachedDevice(o);
    }
    // The worst outcome decides: a set-up error over a usage, file or input error over a
    // refusal over success.
    int ExitStatus() const {
        // With 7 done, 3 refused and 1 error the result is kExitUsage, as the error outranks the
        // refusals. RunVerify uses this; RunSign works out its own status because it also counts
        // invoices it never got to.
        return setup > 0     ? kExitSetup
               : errors > 0  ? kExitUsage
               : refused > 0 ? kExitRefused
                             : kExitOk;
    }
};

// The error line of an outcome that did not succeed (for many files the path leads the message).
void PrintFailure(const FileOutcome& o, bool isBatch, bool isForced) {
    // Findings come first, so that the cause found by the tool stands above the module's code.
    // Only RunVerify uses this function; signing prints its findings before it asks for the PIN
    // and must not print them again.
    PrintFindings(o.path, o.findings, isForced);
    if (o.state == State::kRefused || o.state == State::kSetup) {
        FailCode(o.code, o.gbkMessage, isBatch ? ShownPath(o.path) + ": " : "");
        if (!o.diagnosis.empty()) {
            Note((isBatch ? ShownPath(o.path) + ": " : "") + o.diagnosis);
        }
    } else if (o.state == State::kError &&
               !(o.problem.kind == ToolError::kInput && HasRefusal(o.findings) && !isForced)) {
        // Left out when the findings printed above were already the refusal, which would otherwise
        // show twice. A file that could not be read has no findings and gets its line here.
        Fail(o.problem);
    }
}

void WriteOutcomeJson(CJsonWriter& json, const FileOutcome& o, bool isSign) {
    json.BeginObject().Member("file", ShownPath(o.path));
    // A set-up error and a tool error share the status "error"; the "error" member tells them
    // apart, as "setup" or the word for the problem's kind. A module refusal is "refused" when
    // signing but "invalid" when verifying.
    const char* status = o.state == State::kError || o.state == State::kSetup ? "error"
                         : o.state == State::kRefused ? (isSign ? "refused" : "invalid")
                                                      : (isSign ? "signed" : "valid");
    json.Member("status", status);
    if (o.state == State::kSetup) {
        json.Member("error", "setup");
    }
    if (o.state == State::kRefused || o.state == State::kSetup) {
        json.Member("code", o.code)
            .Member("message", GbkToUtf8(o.gbkMessage))
            .Member("gloss", ResultGloss(o.code, o.gbkMessage));
        if (!o.diagnosis.empty()) {
            json.Member("diagnosis", o.diagnosis);
        }
    } else if (o.state == State::kError) {
        json.Member("error", ToolErrorWord(o.problem.kind)).Member("message", o.problem.message);
    }
    // A signature whose copy could not be written is still given, so that it is not lost.
    if (isSign && !o.signature.empty()) {
        json.Member("signature", o.signature);
        // The target is named only when the copy was written. After a failed write the signature
        // stands alone, so a reader is not sent to a file that is not there.
        if (o.state == State::kDone && !o.target.empty()) {
            json.Member("signedCopy", ShownPath(o.target, true));
        }
    }
    WriteFindingsJson(json, o.findings);
    json.EndObject();
}

bool ReadCommonOptions(const ParsedArgs& args, unsigned* jobs, ToolProblem* problem) {
    if (args.positional.empty()) {
        *problem = {ToolError::kUsage, "expected at least one invoice file"};
        return false;
    }
    // Standard input can be consumed once, so a second "-" would find nothing left. For the
    // arguments "-", "a.xml", "-" the count is 2 and the command ends before a file is read.
    std::size_t fromStdin = 0;
    for (const std::string& path : args.positional) {
        fromStdin += IsStandardStream(path) ? 1 : 0;
    }
    if (fromStdin > 1) {
        *problem = {ToolError::kUsage, "standard input (\"-\") can be read only once"};
        return false;
    }
    for (const std::string& path : args.positional) {
        if (!StdinNotTwice(args, path, problem)) {
            return false;
        }
    }
    return ReadJobs(args, jobs, problem);
}

// Cuts at the last slash or backslash on every platform: "in/a.xml" gives "a.xml", and a name
// without either comes back whole. A path that ends in a separator gives an empty string.
std::string BaseName(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

#ifdef _WIN32
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

// text with its ending old replaced by replacement (a message shared by two commands).
std::string ReplaceEnd(const std::string& text, const std::string& old,
                       const std::string& replacement) {
    // The size test must come first: for a text shorter than old the subtraction would wrap
    // around, and compare would throw for a position past the end. A text without the ending comes
    // back unchanged.
    if (text.size() >= old.size() && text.compare(text.size() - old.size(), old.size(), old) == 0) {
        return text.substr(0, text.size() - old.size()) + replacement;
    }
    return text;
}

// A signed copy's place, checked before the PIN is asked: an existing file is kept unless
// --overwrite (the input itself included), and the folder must take a new file.
bool CheckTarget(const std::string& target, const std::vector<std::string>& inputs,
                 bool isOverwriting, bool isFolderChecked, ToolProblem* problem) {
    // As used in this code, 2 is a folder, 1 an existing file and 0 a free name.
    const int kind = PathKind(target);
    if (kind == 2) {
        *problem = {ToolError::kFile, target + " is a folder; nothing was signed"};
        return false;
    }
    // The loop over the inputs only chooses the wording. The target is kept whether or not it is
    // an input, and --overwrite allows both.
    if (kind == 1 && !isOverwriting) {
        bool isInput = false;
        for (const std::string& input : inputs) {
            isInput = isInput || IsSameFile(input, target);
        }
        *problem = {ToolError::kFile,
                    target + (isInput ? " exists (it is the input itself)" : " exists") +
                        "; --overwrite replaces it; nothing was signed"};
        return false;
    }
    std::string reason;
    // PlanTargets passes true when it has already tested the output folder, so that the folder is
    // not tested again for every input. The test also runs for an existing file that is to be
    // overwritten.
    if (!isFolderChecked && !CanCreateFileIn(FolderOf(target), &reason)) {
        *problem = {ToolError::kFile, reason + "; nothing was signed"};
        return false;
    }
    return true;
}

// Where each signed copy goes. -o names a file for one input, a folder for one or many.
bool PlanTargets(const ParsedArgs& args, std::vector<std::string>* targets, ToolProblem* problem) {
    const std::vector<std::string>& inputs = args.positional;
    const bool isOverwriting = args.Has("--overwrite");
    // One slot per input under the same index, as RunSign pairs texts, targets and outcomes by
    // position. A slot left empty means that no copy is written.
    targets->assign(inputs.size(), std::string());
    if (!args.Has("-o")) {
        if (isOverwriting) {
            *problem = {ToolError::kUsage, "--overwrite goes with -o"};
            return false;
        }
        return true;
    }
    const std::string out = args.Value("-o");
    const bool isFolder = PathKind(out) == 2;
    // What a name that does not exist yet means depends on the number of inputs. With "-o out" and
    // one input, out becomes a file; with two inputs it becomes a folder, made further down.
    if (inputs.size() == 1 && !isFolder) {
        if (!IsStandardStream(out) && !CheckTarget(out, inputs, isOverwriting, false, problem)) {
            return false;
        }
        (*targets)[0] = out;
        return true;
    }
    if (IsStandardStream(out)) {
        *problem = {ToolError::kUsage, "-o - writes one signed copy; give a folder for many"};
        return false;
    }
    if (!isFolder) {
        // Something that is not a folder already has this name, so it can neither take the copies
        // nor be created as a folder.
        if (PathKind(out) != 0) {
            *problem = {ToolError::kUsage, "-o " + out + ": many inputs need a folder"};
            return false;
        }
        std::string reason;
        // Runs before the inputs are read, so the new folder stays behind if one of them is
        // refused later.
        if (!MakeFolder(out, &reason)) {
            *problem = {ToolError::kFile, reason};
            return false;
        }
    }
    std::string reason;
    if (!CanCreateFileIn(out, &reason)) {
        *problem = {ToolError::kFile, reason + "; nothing was signed"};
        return false;
    }
    // Copies keep only the last part of their input's path, so "jan/1.xml" and "feb/1.xml" would
    // both become "1.xml" in the output folder. The set catches this even with --overwrite, since
    // the second copy would replace the first within the same run.
    std::set<std::string> names;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (IsStandardStream(inputs[i])) {
            *problem = {ToolError::kUsage, "standard input has no name for its copy in " + out};
            return false;
        }
        std::string name = BaseName(inputs[i]);
        if (!names.insert(name).second) {
            *problem = {ToolError::kUsage, "two inputs are named " + name + ": their copies in " +
                                               out + " would overwrite each other"};
            return false;
        }
        std::string folder = out;
        // A separator is added only when the folder does not end in one: both "out" and "out/"
        // lead to "out/1.xml" on POSIX. The slash is tested by itself because Windows paths may
        // end in it too.
        if (folder.back() != '/' && folder.back() != kSeparator[0]) {
            folder += kSeparator;
        }
        (*targets)[i] = folder + name;
        // The first target that fails ends the whole plan, so an existing file is found before the
        // PIN is used rather than halfway through the run.
        if (!CheckTarget((*targets)[i], inputs, isOverwriting, true, problem)) {
            return false;
        }
    }
    return true;
}

// A device code (not one of the module's own for the invoice) ends a signing run: a wrong PIN
// tried on every file would lock the token.
bool StopsSigning(const FileOutcome& o) {
    // Refusals from -1005 to -1000 concern one invoice, and the run goes on to the next; a refusal
    // of -1006 or 2403 ends it. A kError outcome does not stop the run either, as a copy that
    // could not be written says nothing about the PIN.
    return o.state == State::kSetup ||
           (o.state == State::kRefused && (o.code < -1005 || o.code > -1000));
}

void PrintSummary(const Tally& tally, std::size_t total, bool isSign) {
    std::printf("%zu invoices: %zu %s, %zu %s, %zu %s", total, tally.done,
                isSign ? "signed" : "valid", tally.refused, isSign ? "refused" : "invalid",
                tally.errors, tally.errors == 1 ? "error" : "errors");
    // Set-up errors end a run: the invoices they hit, and those after, were not judged.
    std::size_t notRun = total - tally.done - tally.refused - tally.errors;
    // Set-up errors are not subtracted above, so they are part of notRun. Of 10 invoices with 4
    // valid, 1 invalid and 1 set-up error, notRun is 5: the one that met the error and 4 that were
    // never started.
    if (tally.firstSetup != nullptr) {
        std::printf(", %zu not %s (set-up error %d: the device could not be used)", notRun,
                    isSign ? "signed" : "verified", tally.firstSetup->code);
    } else if (notRun > 0) {
        // Only signing gets here: a verify run stops early for a set-up error alone, and then
        // firstSetup is set. This is why the text can speak of signing without looking at isSign.
        std::printf(", %zu not signed (stopped at the device's refusal)", notRun);
    }
    std::printf("\n");
}

} // namespace

int RunVerify(const ParsedArgs& args) {
    if (args.Has("--pin-stdin")) {
        return Fail(ToolError::kUsage, "verify takes no PIN: a signature is checked with the "
                                       "certificate alone");
    }
    unsigned jobs = 1;
    ToolProblem problem;
    if (!ReadCommonOptions(args, &jobs, &problem)) {
        return Fail(problem);
    }
    const std::vector<std::string>& inputs = args.positional;
    const bool isBatch = inputs.size() > 1;
    const bool isJson = args.Has("--json");
    const bool isForced = args.Has("--force");
    const bool isQuiet = args.Has("-q");
    // Loaded once before the threads start and only read afterwards. Bad certificates therefore
    // end the command before the first invoice, while a problem with the record is only a warning.
    CKeyDiagnosis keys;
    auto certs = args.repeated.find("--cert");
    if (!keys.Load(certs == args.repeated.end() ? std::vector<std::string>() : certs->second,
                   &problem)) {
        return Fail(problem);
    }
    if (!keys.RecordProblem().empty()) {
        Warn(keys.RecordProblem());
    }
    // Sized once and not changed again, because workers and the tally hold pointers to its
    // elements.
    std::vector<FileOutcome> outcomes(inputs.size());
    // Marks the outcomes that were reported. An invoice skipped after a stop still has the default
    // state kError, and without this mark the JSON would list it as a failed file.
    std::vector<bool> isRun(inputs.size(), false);
    // Atomic because the report callback sets it while the batch, which holds its address, may be
    // running on other threads.
    std::atomic<bool> stop{false};
    Tally tally;
    BatchOptions options;
    options.jobs = jobs;
    options.showProgress = isBatch && !isQuiet && StandardErrorIsTerminal();
    options.verb = "verified";
    options.stop = &stop;
    RunBatch(
        inputs.size(), options,
        [&](std::size_t i) { VerifyOne(inputs[i], isForced, keys, &outcomes[i]); },
        [&](std::size_t i) {
            const FileOutcome& o = outcomes[i];
            isRun[i] = true;
            tally.Count(o);
            if (o.state == State::kSetup) {
                stop = true; // every further invoice would meet the same device
            }
            if (o.state != State::kDone) {
                PrintFailure(o, isBatch, isForced);
                return;
            }
            // A valid signature can still come with findings, such as an XML error that is a
            // warning for verify or a refusal overridden by --force. Failed outcomes have theirs
            // printed by PrintFailure.
            PrintFindings(o.path, o.findings, isForced);
            if (!isJson && !isQuiet) {
                if (isBatch) {
                    std::printf("%s: signature valid\n", Utf8ToTerminal(ShownPath(o.path)).c_str());
                } else {
                    std::printf("signature valid\n");
                }
            }
        });
    if (tally.anyReachedDevice) {
        WarnIfLogNotWritten();
    }
    if (isJson) {
        CJsonWriter json;
        json.BeginObject().Key("files").BeginArray();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (isRun[i]) {
                WriteOutcomeJson(json, outcomes[i], false);
            }
        }
        // The counts add up to the number of inputs. An invoice that met a set-up error appears in
        // "files" with the status "error", yet is counted under "notVerified" and not under
        // "errors".
        json.EndArray()
            .Member("valid", static_cast<int64_t>(tally.done))
            .Member("invalid", static_cast<int64_t>(tally.refused))
            .Member("errors", static_cast<int64_t>(tally.errors))
            .Member("notVerified",
                    static_cast<int64_t>(inputs.size() - tally.done - tally.refused - tally.errors))
            .EndObject();
        std::fputs(json.Text().c_str(), stdout);
    } else if (isBatch) {
        PrintSummary(tally, inputs.size(), false);
    }
    std::fflush(stdout);
    return tally.ExitStatus();
}

int RunSign(const ParsedArgs& args) {
    unsigned jobs = 1;
    ToolProblem problem;
    std::vector<std::string> targets;
    // The targets are planned only when the common options are good, since planning may create the
    // output folder.
    if (!ReadCommonOptions(args, &jobs, &problem) || !PlanTargets(args, &targets, &problem)) {
        return Fail(problem);
    }
    const std::vector<std::string>& inputs = args.positional;
    const bool isBatch = inputs.size() > 1;
    const bool isForced = args.Has("--force");
    const bool isJson = args.Has("--json");
    const bool isQuiet = args.Has("-q");
    const bool isOverwriting = args.Has("--overwrite");
    // With -q, report returns before it prints a signature. Without a copy or JSON the signing
    // would leave no result at all, so this is refused up front.
    if (isQuiet && !args.Has("-o") && !isJson) {
        return Fail(ToolError::kUsage, "-q would drop the signatures: give -o (a folder for many "
                                       "files) or --json");
    }

    // Every input is read and checked before the PIN is asked for: nothing is signed when one
    // of them is refused.
    std::vector<FileOutcome> outcomes(inputs.size());
    // Holds the checked bytes until they are signed. The files are not read a second time, so what
    // is signed is what was checked even if a file changes while the PIN is typed, and standard
    // input could not be read twice anyway.
    std::vector<std::string> texts(inputs.size());
    std::size_t refusedInputs = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        outcomes[i].path = inputs[i];
        bool isReady = ReadAndCheck(inputs[i], Purpose::kSign, isForced, &texts[i], &outcomes[i]);
        PrintFindings(inputs[i], outcomes[i].findings, isForced);
        if (!isReady) {
            // A refusal has just been printed by PrintFindings. A read failure has no findings and
            // would otherwise pass without a message.
            if (!HasRefusal(outcomes[i].findings)) {
                Fail(outcomes[i].problem);
            }
            ++refusedInputs;
        }
    }
    // Tested after the loop, not inside it, so that one run shows the problems of all inputs. The
    // closing line with the counts is printed only for several files; for one, its own error line
    // is enough.
    if (refusedInputs > 0) {
        if (isBatch) {
            Fail(ToolError::kInput, "nothing signed: " + std::to_string(refusedInputs) + " of " +
                                        std::to_string(inputs.size()) +
                                        " inputs could not be read or were refused");
        }
        return kExitUsage;
    }

    CPinText pin;
    if (!ReadPin(args, &pin, &problem)) {
        return Fail(problem);
    }
    std::atomic<bool> stop{false};
    Tally tally;
    std::vector<bool> isRun(inputs.size(), false);
    // Works on the slots of one index only, so calls for different invoices can run at the same
    // time. The swap with an empty string releases the invoice's memory once it is signed, which
    // clear() need not do, and means that sign can run only once per index.
    auto sign = [&](std::size_t i) {
        SignOne(texts[i], targets[i], isOverwriting, pin, &outcomes[i]);
        std::string().swap(texts[i]);
    };
    auto report = [&](std::size_t i) {
        const FileOutcome& o = outcomes[i];
        isRun[i] = true;
        tally.Count(o);
        // Asked before the early returns below, so that the flag is set for failures too.
        if (StopsSigning(o)) {
            stop = true;
        }
        const std::string shown = Utf8ToTerminal(ShownPath(o.path));
        if (o.state != State::kDone) {
            if (o.state == State::kRefused || o.state == State::kSetup) {
                FailCode(o.code, o.gbkMessage, isBatch ? ShownPath(o.path) + ": " : "");
                return;
            }
            // There are three cases in which the signature is not printed: there is none, the JSON
            // will carry it, or standard output was meant for the signed XML and must not get
            // other text.
            if (o.signature.empty() || isJson || IsStandardStream(o.target)) {
                Fail(o.problem);
                return;
            }
            // Signed, but the copy could not be written: the signature is not lost.
            Fail(o.problem.kind, o.problem.message + "; its signature follows on standard output");
            if (isBatch) {
                std::printf("%s: %s\n", shown.c_str(), o.signature.c_str());
            } else {
                std::printf("%s\n", o.signature.c_str());
            }
            // Sends the rescued signature out at once instead of leaving it in the buffer until
            // the run ends.
            std::fflush(stdout);
            return;
        }
        if (isJson || IsStandardStream(o.target) || isQuiet) {
            return; // standard output carries the JSON, or the signed XML, alone
        }
        // For a single file the note about the copy goes to standard error, because the signature
        // itself still follows on standard output. In a batch with -o, standard output gets the
        // path of the copy instead of the signature.
        if (!o.target.empty() && !isBatch) {
            std::fprintf(stderr, "signed copy written to %s (signature element %s)\n",
                         Utf8ToTerminal(o.target).c_str(), o.isInserted ? "inserted" : "filled in");
        }
        if (isBatch && !o.target.empty()) {
            std::printf("%s: signed, copy in %s\n", shown.c_str(),
                        Utf8ToTerminal(o.target).c_str());
        } else if (isBatch) {
            std::printf("%s: %s\n", shown.c_str(), o.signature.c_str());
        } else {
            std::printf("%s\n", o.signature.c_str());
        }
    };
    // The first invoice alone: a wrong PIN then costs one try, not one per thread.
    sign(0);
    // Reported on this thread before the batch starts, so that the stop flag is settled when the
    // next line tests it. Index 0 exists because ReadCommonOptions refuses an empty list of files.
    report(0);
    if (isBatch && !stop) {
        BatchOptions options;
        options.jobs = jobs;
        options.showProgress = !isQuiet && StandardErrorIsTerminal();
        options.verb = "signed";
        options.stop = &stop;
        // Accounts for the first invoice, which was signed outside the batch.
        options.doneBefore = 1;
        // The batch counts from 0 but input 0 is done, so both callbacks add 1. With 5 inputs the
        // batch has 4 items, and its items 0 to 3 stand for inputs 1 to 4.
        RunBatch(
            inputs.size() - 1, options, [&](std::size_t i) { sign(i + 1); },
            [&](std::size_t i) { report(i + 1); });
    }
    if (tally.anyReachedDevice) {
        WarnIfLogNotWritten();
    }
    // Set-up errors are included, as in PrintSummary: they are not subtracted, because those
    // invoices were not signed.
    const std::size_t notRun = inputs.size() - tally.done - tally.refused - tally.errors;
    if (isJson) {
        CJsonWriter json;
        json.BeginObject().Key("files").BeginArray();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (isRun[i]) {
                WriteOutcomeJson(json, outcomes[i], true);
            }
        }
        json.EndArray()
            .Member("signed", static_cast<int64_t>(tally.done))
            .Member("refused", static_cast<int64_t>(tally.refused))
            .Member("errors", static_cast<int64_t>(tally.errors))
            .Member("notSigned", static_cast<int64_t>(notRun))
            .EndObject();
        std::fputs(json.Text().c_str(), stdout);
    } else if (isBatch) {
        PrintSummary(tally, inputs.size(), true);
    }
    std::fflush(stdout);
    // The order matches Tally::ExitStatus, but notRun counts as well, so a run that was cut short
    // never ends with kExitOk. With 5 inputs, 2 signed and a refusal that stops the run, notRun is
    // 2 and the status is kExitRefused.
    if (tally.setup > 0) {
        return kExitSetup;
    }
    if (tally.errors > 0) {
        return kExitUsage;
    }
    return tally.refused > 0 || notRun > 0 ? kExitRefused : kExitOk;
}

int RunConvert(const ParsedArgs& args) {
    if (args.positional.size() != 1 || !args.Has("-o")) {
        return Fail("expected one FILE and -o OUT");
    }
    const std::string& path = args.positional[0];
    const std::string out = args.Value("-o");
    const bool isOverwriting = args.Has("--overwrite");
    ToolProblem problem;
    // Tested before the input is read, so an existing target is reported without converting
    // anything. The input goes along so that the message can say when the target is that same
    // file.
    if (!IsStandardStream(out) && !CheckTarget(out, {path}, isOverwriting, false, &problem)) {
        // CheckTarget words its messages for sign; "out.xml is a folder; nothing was signed"
        // becomes "out.xml is a folder; nothing was converted".
        return Fail(problem.kind,
                    ReplaceEnd(problem.message, "nothing was signed", "nothing was converted"));
    }
    std::string bytes;
    std::string reason;
    if (!ReadFileBytes(path, &bytes, &reason)) {
        return Fail(ToolError::kFile, reason);
    }
    GbkConversion conversion = ConvertInvoiceToGbk(bytes, path);
    if (conversion.outcome == GbkConversion::Outcome::kRefused) {
        return Fail(ToolError::kInput,
                    ShownPath(path) + ": " + conversion.what + "; to fix: " + conversion.fix);
    }
    // What sign would refuse is never written as a converted copy.
    std::vector<InputFinding> findings = CheckInvoiceEncoding(conversion.gbk, path);
    // Only the encoding is checked again, on the converted bytes. An XML error or an unhandled
    // type code does not stop a conversion, though sign would refuse the result for it.
    if (!findings.empty()) {
        return Fail(ToolError::kInput, ShownPath(path) + ": " + findings[0].what);
    }
    if (!WriteFileBytes(out, conversion.gbk, &reason, isOverwriting)) {
        return Fail(ToolError::kFile, reason);
    }
    // Goes to standard error, since with "-o -" standard output is the place for the converted
    // invoice.
    std::fprintf(
        stderr, "%s: %s%s\n", Utf8ToTerminal(ShownPath(out, true)).c_str(), conversion.what.c_str(),
        conversion.outcome == GbkConversion::Outcome::kUnchanged ? "; copied unchanged" : "");
    return kExitOk;
}

namespace {

const char* FieldState(const FieldCheck& field) {
    // "not read" is for a field that is in the XML but stands before one read earlier, where the
    // forward search no longer looks. The test for found comes first and decides alone when it is
    // true.
    return field.found ? "found" : field.standsEarlier ? "not read" : "not found";
}

void WriteCheckJson(const std::string& path, const InvoiceCheck& check,
                    const std::vector<InputFinding>& findings) {
    const InvoiceFacts& facts = check.facts;
    CJsonWriter json;
    json.BeginObject().Member("file", ShownPath(path));
    json.Key("xmlError");
    // No error is written as null rather than as an empty string, and a missing handler below is
    // treated the same way. Text taken from the invoice or the module is GBK and must pass through
    // GbkToUtf8 before it enters the JSON.
    if (check.xmlErrorText.empty()) {
        json.Null();
    } else {
        json.String(GbkToUtf8(check.xmlErrorText));
    }
    json.Member("typeCode", GbkToUtf8(facts.typeCode)).Key("handler");
    if (check.handlerName.empty()) {
        json.Null();
    } else {
        json.String(check.handlerName);
    }
    // The facts number their key fields: 1 is fplxdm, 2 is fpdm and 3 is fphm. PrintCheck relies
    // on the same order.
    json.Key("keyFields")
        .BeginObject()
        .Member("fplxdm", GbkToUtf8(facts.keyField1))
        .Member("fpdm", GbkToUtf8(facts.keyField2))
        .Member("fphm", GbkToUtf8(facts.keyField3))
        .EndObject();
    json.Member("signatureLength", static_cast<int64_t>(facts.signature.size()));
    json.Key("fields").BeginArray();
    for (const FieldCheck& field : check.fields) {
        json.BeginObject().Member("path", field.path).Member("state", FieldState(field));
        // The value is left out unless the field was found, so a reader can tell a field that is
        // absent from one that is present but empty.
        if (field.found) {
            json.Member("value", GbkToUtf8(field.value));
        }
        json.EndObject();
    }
    json.EndArray().Key("lists").BeginArray();
    for (const ListCheck& list : check.lists) {
        json.BeginObject()
            .Member("name", list.name)
            .Member("countText", GbkToUtf8(list.countText))
            .Member("count", static_cast<int64_t>(list.count))
            .Member("groupsPresent", list.groupsPresent)
            .EndObject();
    }
    json.EndArray().Key("signTextParts").BeginArray();
    for (const SignTextPart& part : check.signTextParts) {
        json.BeginObject()
            .Member("source", part.source)
            .Member("value", GbkToUtf8(part.value))
            .EndObject();
    }
    json.EndArray();
    // The sign text is written only when the inspection succeeded. The parts above are written
    // either way and show how far it got.
    if (facts.result == 0) {
        json.Member("signText", GbkToUtf8(facts.signText))
            .Member("signTextBytes", static_cast<int64_t>(facts.signText.size()));
    }
    json.Key("result")
        .BeginObject()
        .Member("code", facts.result)
        .Member("message", GbkToUtf8(facts.message))
        .Member("gloss",
                facts.result == 0 ? std::string() : ResultGloss(facts.result, facts.message))
        .EndObject();
    WriteFindingsJson(json, findings);
    json.EndObject();
    std::fputs(json.Text().c_str(), stdout);
}

void PrintCheck(const InvoiceCheck& check, const std::vector<InputFinding>& findings) {
    // For text in GBK only. The findings are already UTF-8 and go through Utf8ToTerminal below.
    // The strings returned here are temporaries that live until the end of the printf call, so
    // their c_str() must not be stored for later.
    auto shown = [](const std::string& gbk) { return GbkToTerminal(gbk); };
    const InvoiceFacts& facts = check.facts;
    std::printf("XML:        %s\n",
                check.xmlErrorText.empty() ? "well formed" : shown(check.xmlErrorText).c_str());
    std::printf("type code:  \"%s\"\n", shown(facts.typeCode).c_str());
    std::printf("handler:    %s\n", check.handlerName.empty() ? "none (type code not handled)"
                                                              : check.handlerName.c_str());
    std::printf("key fields: fplxdm \"%s\", fpdm \"%s\", fphm \"%s\"\n",
                shown(facts.keyField1).c_str(), shown(facts.keyField2).c_str(),
                shown(facts.keyField3).c_str());
    std::printf("signature:  %s\n",
                facts.signature.empty()
                    ? "empty (verification gives -1003)"
                    : (std::to_string(facts.signature.size()) + " characters").c_str());
    if (!check.fields.empty()) {
        std::printf("\nfields, in the handler's search order:\n");
    }
    for (const FieldCheck& field : check.fields) {
        // The width of 9 is the length of "not found", the longest of the three states, and keeps
        // the paths aligned.
        std::printf("  %-9s %s", FieldState(field), field.path.c_str());
        if (field.found) {
            std::printf(" = \"%s\"", shown(field.value).c_str());
        } else if (field.standsEarlier) {
            std::printf("  (stands before a field read earlier, so the forward search "
                        "passed it)");
        }
        std::printf("\n");
    }
    if (!check.lists.empty()) {
        std::printf("\nlists:\n");
    }
    // The count written in the invoice and the groups really there may differ. A count of 5 with 3
    // present prints "items repeat the last one", and a count of 2 with 3 present prints "the rest
    // are not read".
    for (const ListCheck& list : check.lists) {
        std::printf("  %s: count \"%s\" read as %lld, %d present%s\n", list.name.c_str(),
                    shown(list.countText).c_str(), list.count, list.groupsPresent,
                    list.count == list.groupsPresent
                        ? ""
                        : (list.count > list.groupsPresent ? " (items repeat the last one)"
                                                           : " (the rest are not read)"));
    }
    if (!check.signTextParts.empty()) {
        std::printf("\nsign text, in parts:\n");
    }
    for (const SignTextPart& part : check.signTextParts) {
        std::printf("  %-24s \"%s\"\n", part.source.c_str(), shown(part.value).c_str());
    }
    if (facts.result == 0) {
        // The size is that of the GBK bytes, in which a Chinese character takes two, so it need
        // not match the length of the text as the terminal shows it.
        std::printf("\nsign text (%zu bytes): %s\n", facts.signText.size(),
                    shown(facts.signText).c_str());
    }
    // The heading holds for everything listed, because RunCheck asks for its findings with
    // Purpose::kCheck, which produces no warnings.
    if (!findings.empty()) {
        std::printf("\nwhat sign refuses:\n");
    }
    for (const InputFinding& f : findings) {
        std::printf("  %s\n    to fix: %s\n", Utf8ToTerminal(f.what).c_str(),
                    Utf8ToTerminal(f.fix).c_str());
    }
}

} // namespace

int RunCheck(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        return Fail("expected one invoice file");
    }
    const std::string& path = args.positional[0];
    std::string xml;
    ToolProblem problem;
    // Uses ReadInput and not ReadAndCheck, which would stop at a refusal. Here the full report
    // must appear for a refused invoice too, with the findings as part of it.
    if (!ReadInput(path, &xml, &problem)) {
        return Fail(problem);
    }
    InvoiceCheck check = CheckInvoice(xml.c_str());
    std::vector<InputFinding> findings = InvoiceFindings(xml, path, Purpose::kCheck, check);
    if (args.Has("--json")) {
        WriteCheckJson(path, check, findings);
    } else {
        PrintCheck(check, findings);
    }
    std::fflush(stdout);
    // Findings decide the exit status before the inspection result does. With --json this line
    // comes in addition to the JSON, which is already complete and flushed.
    if (!findings.empty()) {
        return Fail(ToolError::kInput, ShownPath(path) + ": " + std::to_string(findings.size()) +
                                           (findings.size() == 1 ? " finding" : " findings") +
                                           " that sign refuses (" + findings[0].what + ")");
    }
    // The "type code not handled" result cannot arrive here: with Purpose::kCheck it gives a
    // finding, unless an encoding finding came first, and both cases have returned above.
    return check.facts.result == 0 ? kExitOk : FailCode(check.facts.result, check.facts.message);
}

} // namespace varnotte
