// The operation log: one record per invoice signing or verification that reached the device.
#ifndef VARNOTTE_SIGN_LOG_H
#define VARNOTTE_SIGN_LOG_H

#include <string>

namespace varnotte {

// Where the log folder is: the folder name inside parent (links on the way to parent are
// followed, the folder itself is never a link). parent ends in a separator; an empty parent
// means the process has no log folder (its record is dropped).
struct CLogPlace {
    std::string parent;
    std::string name;
    bool makesParent = false; // the parent's missing levels are made first, 0700
    // How long a record waits for another writer (thread or process) to let go of its file
    // before it is held instead.
    unsigned lockWaitMilliseconds = 5000;
};

// The log folder of this process: SignLog beside the host executable. On Linux an executable
// under the system's prefixes (/usr, /bin, /sbin, /lib*, /opt) never logs beside itself: its
// records go to VARNOTTE_LOG_DIR when that is an absolute path, else to
// $XDG_STATE_HOME/varnotte/SignLog ($HOME/.local/state/varnotte/SignLog when unset). The rule
// depends on where the executable is, never on whether a write succeeds.
CLogPlace SignLogPlace();
// The same rule with its inputs given (null for an unset variable): the seam for tests.
CLogPlace SignLogPlaceFor(const std::string& executablePath, const char* logDir,
                          const char* stateHome, const char* home);

// kind 1: signing ("_sign.log"), any other value: verification ("_verifysign.log").
// Never reports anything; every problem silently ends the call.
void WriteSignLog(int kind, int result, std::string keyField1, std::string keyField2,
                  std::string keyField3, std::string xmlText, std::string signText,
                  std::string signatureText);

// The same, with the base folder (ending in a separator; the log is its SignLog) or the log
// folder's place, and the date folder's name given: the seam for tests.
void WriteSignLogAt(const std::string& baseFolder, const std::string& dateYmd, int kind, int result,
                    const std::string& keyField1, const std::string& keyField2,
                    const std::string& keyField3, const std::string& xmlText,
                    const std::string& signText, const std::string& signatureText);
void WriteSignLogIn(const CLogPlace& place, const std::string& dateYmd, int kind,
                    const std::string& keyField1, const std::string& keyField2,
                    const std::string& keyField3, const std::string& xmlText,
                    const std::string& signText, const std::string& signatureText);

// A record that cannot be appended within the wait (another holds its file: a backup, a
// scanner, a stopped process) or at all (its file is no regular file) is held whole in the log
// folder's .held folder, and appended, in order, by the next record write of the module into
// that log folder, whatever its file, or by this call, which waits up to waitMilliseconds for
// each file.
struct CHeldCounts {
    int appended = 0; // held records appended now
    int held = 0;     // held records still waiting
};
CHeldCounts FlushHeldSignLog(const CLogPlace& place, unsigned waitMilliseconds);

} // namespace varnotte

#endif // VARNOTTE_SIGN_LOG_H
