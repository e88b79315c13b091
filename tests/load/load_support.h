// Pieces of the load and fault tests: a private host folder with a copy of the worker program
// (so that its SignLog is the test's own), starting and waiting for processes, and reading a
// log file back as whole records.
#ifndef VARNOTTE_TESTS_LOAD_SUPPORT_H
#define VARNOTTE_TESTS_LOAD_SUPPORT_H

#include "invoice/invoice_inspect.h"
#include "platform/platform.h"
#include "support/scratch_folder.h"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace varnotte::testing {

struct CInvoiceFile {
    std::string path;
    std::string xml;
    InvoiceFacts facts;
};

inline CInvoiceFile LoadExample(const std::string& typeCode) {
    CInvoiceFile file;
    file.path = std::string(VARNOTTE_SOURCE_DIR) + "/examples/invoice-" + typeCode + ".xml";
    file.xml = ReadFileBytes(file.path);
    file.facts = InspectInvoice(file.xml.c_str());
    return file;
}

// Starts a program with the test's environment; returns its process id, or -1.
inline pid_t Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid
                                                                                           : -1;
}

// The exit code, or -1 when the process did not exit normally (a crash) or did not end within
// the bound (then it is killed, and where each of its threads waited is printed): a hung
// worker fails its test instead of hanging it.
inline int WaitExit(pid_t pid, int boundSeconds = 100) {
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    for (int waited = 0; waited < boundSeconds * 100; ++waited) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0) {
            return -1;
        }
        usleep(10000);
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::fprintf(stderr, "process %d, thread %s: waits in %s\n", static_cast<int>(pid),
                     task.path().filename().c_str(),
                     ReadFileBytes(task.path().string() + "/wchan").c_str());
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A folder that plays the host program's folder: the worker is copied in, so the records of
// its SignEX calls land in this folder's SignLog.
class CLogHost {
  public:
    CLogHost() {
        worker_ = folder_.Path() + "load_worker";
        std::filesystem::copy_file(std::string(VARNOTTE_BINARY_DIR) + "/tests/load/load_worker",
                                   worker_);
    }
    const std::string& Worker() const { return worker_; }
    std::string Path() const { return folder_.Path(); }
    std::string SignLog() const { return folder_.Path() + "SignLog"; }
    std::string DayFolder() const { return SignLog() + "/" + platform::LocalDateYmd(); }
    std::string SignLogFile(const InvoiceFacts& facts) const {
        return DayFolder() + "/" + facts.keyField1 + "_" + facts.keyField2 + "_" + facts.keyField3 +
               "_sign.log";
    }
    // Runs the worker to its end: its exit code, -1 for a crash.
    int Run(const std::vector<std::string>& args) const { return WaitExit(Start(worker_, args)); }

  private:
    CScratchFolder folder_;
    std::string worker_;
};

inline std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

struct CRecordScan {
    std::size_t wholeRecords = 0;
    bool isClean = true; // nothing but whole records of this invoice in the file
    std::vector<std::string> signatures;
};

// Reads a sign log as records of one invoice: its XML, two line ends, its sign text, two line
// ends, a Base64 signature; each next record starts right after the signature.
inline CRecordScan ScanRecords(const std::string& bytes, const CInvoiceFile& invoice) {
    const std::string head =
        WithCrLf(invoice.xml) + "\r\n\r\n" + WithCrLf(invoice.facts.signText) + "\r\n\r\n";
    auto isBase64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    };
    CRecordScan scan;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.compare(pos, head.size(), head) != 0) {
            scan.isClean = false;
            return scan;
        }
        pos += head.size();
        const std::size_t start = pos;
        while (pos < bytes.size() && isBase64(bytes[pos])) {
            ++pos;
        }
        // A DER ECDSA P-256 signature is 8 to 72 bytes: 12 to 96 Base64 characters.
        const std::size_t length = pos - start;
        if (length < 12 || length > 96) {
            scan.isClean = false;
            return scan;
        }
        scan.signatures.push_back(bytes.substr(start, length));
        ++scan.wholeRecords;
    }
    return scan;
}

} // namespace varnotte::testing

#endif // VARNOTTE_TESTS_LOAD_SUPPORT_H
