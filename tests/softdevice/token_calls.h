// Every call that touches a token folder, through the device library's exports (open, login,
// sign, verify, certificate items, PIN change) and the provisioning interface (status, init,
// init --force), for tests that check what each call does to things it finds on the disk; and
// a byte snapshot of a tree that follows no link.
#ifndef VARNOTTE_TESTS_SOFTDEVICE_TOKEN_CALLS_H
#define VARNOTTE_TESTS_SOFTDEVICE_TOKEN_CALLS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

struct CTokenCall {
    const char* name;
    // Runs the call on the token in VARNOTTE_SOFTDEVICE_DIR (folder names it too); the first
    // result that is not 0.
    int32_t (*run)(const std::string& folder);
    bool checksPin; // reads the PIN counter
};

const std::vector<CTokenCall>& EveryTokenCall();

// Each entry under path (path itself included) by its path relative to it: a file's bytes, a
// link's target, a folder, or the kind of anything else; links are never followed.
using CTreeSnapshot = std::map<std::string, std::string>;
CTreeSnapshot SnapshotTree(const std::string& path);

} // namespace varnotte::softdevice::testing

#endif // VARNOTTE_TESTS_SOFTDEVICE_TOKEN_CALLS_H
