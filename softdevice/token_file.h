// The token's files: versioned, checksummed records, replaced atomically (write a temporary
// file, flush, rename), mode 0600, and a cross-process lock over the token folder. The file
// writes pass through a fault seam so tests can fail or abort the Nth operation.
#ifndef VARNOTTE_SOFTDEVICE_TOKEN_FILE_H
#define VARNOTTE_SOFTDEVICE_TOKEN_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::softdevice {

// Fault seam. Every write operation (create, write, flush, close, rename, folder sync) counts;
// the operation numbered failAtOperation (from 1) fails, or with kAbort the process ends there
// as if killed. 0 turns the seam off. The count restarts with each call.
enum class CFaultMode { kFail, kAbort };
void SetTokenWriteFault(int failAtOperation, CFaultMode mode);
int TokenWriteOperations();

// The token format version, written in every record of a token. Version 1 (an info file with
// the provider alone) is read as a signing P-256 token.
constexpr uint16_t kTokenFormatVersion = 2;

std::string JoinPath(const std::string& folder, const char* name);
bool FolderExists(const std::string& path);
bool FileExists(const std::string& path);
// Anything at the name, a link or a pipe included, without following or opening it.
bool PathPresent(const std::string& path);
// A real folder (no link, junction or other reparse point) owned by the user (POSIX).
bool IsOwnFolder(const std::string& path);
// POSIX: group or others may write it (the token then cannot be trusted). Always false on
// Windows, where the token keeps the ACL it inherits.
bool IsWritableByOthers(const std::string& path);
// Creates the folder and its missing parents, the last level private to the user.
bool CreateFolders(const std::string& path);

// The path without trailing separators, so that sibling names can be made from it.
std::string TrimSeparators(const std::string& path);
// The folder a path is in ("." for a bare name).
std::string ParentFolder(const std::string& path);

// Counted by the fault seam, as every disk-changing call of a token's writers.
// A new folder, 0700 whatever the umask; false when it exists already or cannot be made.
bool MakePrivateFolder(const std::string& path);
// Renames a file or a folder; never replaces a folder that is there.
bool RenamePath(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
bool RemoveEmptyFolder(const std::string& path);
// The names in a folder (without "." and ".."); false when it cannot be listed.
bool ListFolder(const std::string& path, std::vector<std::string>* names);
// Makes the folder's entries (a rename into or out of it) durable; nothing to do on Windows.
bool SyncFolder(const std::string& path);

// Every token file is opened without following a link and without blocking, and read only when
// it is a regular file (POSIX: fstat S_ISREG; Windows: a disk file, no folder, no reparse
// point): a FIFO, socket, device, folder or link at its name is kFailed, never waited on.
enum class CReadResult { kOk, kMissing, kFailed };
CReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// What a call that relies on a file without reading it checks: kOk, kTokenIncomplete when it
// is missing, kTokenDamaged when it is no regular file, kTokenPermissions when group or others
// may write it.
int32_t CheckTokenFile(const std::string& path);

// Replaces the file with the bytes, atomically: readers see the old or the new content. The
// temporary file NAME.tmp is made by exclusive creation after a stale one is removed, so a
// link planted at that name is never written through. kOk or kTokenWriteFailed.
int32_t WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// A record: "VNSD", a 4-byte kind, version (u16), 0 (u16), payload size (u32), payload,
// SHA-256 of everything before it. Integers little-endian.
std::vector<uint8_t> EncodeRecord(const char (&kind)[5], uint16_t version,
                                  const std::vector<uint8_t>& payload);
// kOk, kTokenDamaged (wrong size, magic, kind or checksum) or kTokenVersionUnsupported.
int32_t DecodeRecord(const std::vector<uint8_t>& file, const char (&kind)[5], uint16_t maxVersion,
                     uint16_t* version, std::vector<uint8_t>* payload);
// As DecodeRecord; a missing file is kTokenIncomplete, one that group or others may write
// kTokenPermissions.
int32_t ReadRecordFile(const std::string& path, const char (&kind)[5], uint16_t maxVersion,
                       uint16_t* version, std::vector<uint8_t>* payload);
int32_t WriteRecordFile(const std::string& path, const char (&kind)[5], uint16_t version,
                        const std::vector<uint8_t>& payload);
// As ReadRecordFile, for a file whose mere presence makes us act (the swap record): honoured
// only when it is provably ours, a regular file with one link, owned by the user and writable
// by nobody else (POSIX); on Windows a disk file with one link and no reparse point. Anything
// else is kTokenPermissions.
int32_t ReadOwnRecordFile(const std::string& path, const char (&kind)[5], uint16_t maxVersion,
                          uint16_t* version, std::vector<uint8_t>* payload);

// Payload fields: u32 little-endian, and byte strings with a u32 length in front.
class CByteWriter {
  public:
    void U32(uint32_t v);
    void Bytes(const uint8_t* data, size_t size);
    void Bytes(const std::vector<uint8_t>& data) { Bytes(data.data(), data.size()); }
    void Text(const std::string& s);
    const std::vector<uint8_t>& Result() const { return out_; }

  private:
    std::vector<uint8_t> out_;
};

class CByteReader {
  public:
    explicit CByteReader(const std::vector<uint8_t>& in) : in_(in) {}
    bool U32(uint32_t* v);
    bool Bytes(std::vector<uint8_t>* data, size_t maxSize);
    bool Text(std::string* s, size_t maxSize);
    bool AtEnd() const { return pos_ == in_.size(); }

  private:
    const std::vector<uint8_t>& in_;
    size_t pos_ = 0;
};

// Exclusive lock over one token folder, between threads and processes; released on
// destruction. Waits for the holder at most kTokenLockWaitMs, so that a stopped process or
// another user's lock cannot hang every login. The lock file, FOLDER.lock, is beside the
// folder, not in it: the folder itself is replaced whole by provisioning.
constexpr int kTokenLockWaitMs = 5000;
class CTokenLock {
  public:
    CTokenLock() = default;
    ~CTokenLock();
    CTokenLock(const CTokenLock&) = delete;
    CTokenLock& operator=(const CTokenLock&) = delete;
    // kOk; kTokenLockFailed when it cannot be opened or is still held after the wait;
    // kTokenDamaged when the name holds no regular file (a FIFO, a folder, a link).
    int32_t Acquire(const std::string& folder);
    static std::string LockPath(const std::string& folder);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_TOKEN_FILE_H
