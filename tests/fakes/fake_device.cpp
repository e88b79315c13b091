/*
 * Plays the device and certificate libraries for tests: a library call adds its line to a shared
 * trace, looks up a scripted result and, when that is 0, fills the caller's buffers with scripted
 * bytes or with defaults derived from the input. It all works on one static state behind one
 * mutex, which the setters take briefly and a library call holds until it returns. Scripts must be
 * set before the call they are meant for, and Reset drops them together with the trace and the
 * call counts. The C functions at the end lead to the same setters and the same trace.
 */
#include "fake_device.h"

#include "device/cryp_api.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace varnotte::fake {

namespace {

struct Message {
    std::string text;
    // What Crypt_GetErrorMsg returns for the code. It is kept apart from the text's length so that
    // a test can claim more or fewer bytes than are written.
    int count;
};

struct State {
    // Not recursive: code that holds it must not call Reset, a setter or Trace, which lock it
    // again.
    std::mutex mutex;
    std::vector<std::string> trace;
    // Counts the calls of a function whether or not a result is scripted, so the index of a call
    // does not depend on the scripts.
    std::map<std::string, int> callCounts;
    std::map<std::string, int> resultForAll;
    // Keyed by function name and 0-based call index.
    std::map<std::pair<std::string, int>, int> resultForCall;
    // An empty optional selects the default output. An empty string that was set counts as
    // scripted and makes the call write zero bytes.
    std::optional<std::string> signature, base64, decoded, certificate, certItem;
    std::map<int, Message> messages;
    // The first number is repeated in Reset; change both together, or handles differ between a
    // fresh state and a reset one.
    CRYP_HANDLE nextHandle = 101;
};

// The state is built on the first call, so it is ready even for a caller that runs during static
// initialization.
State& TheState() {
    static State state;
    return state;
}

// Records the call and gives its scripted result, if any; the caller holds the lock.
std::optional<int> Record(State& s, const std::string& function, const std::string& arguments) {
    // The line is added before any result is looked up, so calls scripted to fail show in the
    // trace too.
    s.trace.push_back(function + "(" + arguments + ")");
    // A missing entry starts at 0, so the first call gets index 0 and the entry then holds 1.
    const int index = s.callCounts[function]++;
    // A result for one call goes before the result for the whole function. With 5 set for
    // Crypt_Login and 0 set at index 1, three logins give 5, 0, 5.
    if (auto it = s.resultForCall.find({function, index}); it != s.resultForCall.end()) {
        return it->second;
    }
    if (auto it = s.resultForAll.find(function); it != s.resultForAll.end()) {
        return it->second;
    }
    // Differs from a scripted 0: Crypt_VerifySignedData and Crypt_GetErrorMsg work out their own
    // answer only when nothing is scripted.
    return std::nullopt;
}

// A null pointer is shown without quotes, which tells it apart from a text that reads (null).
std::string Text(const char* text) { return text != nullptr ? Quoted(text) : "(null)"; }

std::string Bytes(const void* data, int32_t length) {
    if (data == nullptr) {
        return "(null)";
    }
    // A negative length counts as 0; cast directly to size_t it would become a huge size. Zero
    // bytes inside the data are kept, since the length decides and not a terminator.
    return std::string(static_cast<const char*>(data),
                       static_cast<std::size_t>(std::max<int32_t>(length, 0)));
}

// An in/out capacity as a trace shows it.
std::string Capacity(const void* buffer, const int32_t* length) {
    if (length == nullptr) {
        return "(null)";
    }
    std::string shown = std::to_string(*length);
    // With no buffer or a capacity of 0 or less nothing is read, and the bare number is shown.
    if (buffer != nullptr && *length > 0) {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        // Reads the whole offered capacity, so the buffer must really be that large. The library
        // calls do this while recording, before Fill overwrites the zeros.
        if (std::all_of(bytes, bytes + *length, [](unsigned char b) { return b == 0; })) {
            shown = "zeroed " + shown;
        }
    }
    return shown;
}

// Writes bytes into a buffer of the offered capacity: cut to it, a zero after a text when
// there is room. Returns the bytes written.
int32_t Fill(void* buffer, int32_t capacity, const std::string& bytes, bool isText) {
    // With capacity 8, "abc" gives 3 bytes and a zero behind them; with capacity 3 the same 3
    // bytes and no zero; a negative capacity gives 0 bytes.
    const int32_t length =
        std::min<int32_t>(std::max<int32_t>(capacity, 0), static_cast<int32_t>(bytes.size()));
    std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(length));
    // The zero is not part of the length returned.
    if (isText && length < capacity) {
        static_cast<char*>(buffer)[length] = '\0';
    }
    return length;
}

// Collects 6 bits per character and gives out a byte once 8 are there. "c2ln" has the digits 28,
// 54, 37, 39 and yields "sig".
std::string Decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const std::size_t digit = alphabet.find(c);
        // Padding, line breaks and other characters outside the alphabet are skipped, not
        // reported.
        if (digit == std::string::npos) {
            continue;
        }
        // Old bits are left to run out at the top, which is well defined for unsigned; the mask
        // below picks the byte that is due.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    // Fewer than 8 bits left over are dropped: "YQ==" gives 12 bits, thus "a" and 4 unused bits.
    return out;
}

template <typename... Parts> std::string Join(const Parts&... parts) {
    std::ostringstream out;
    // Empty before the first part and a comma with a blank from then on. The fold runs left to
    // right, so the parts keep their order.
    const char* separator = "";
    ((out << separator << parts, separator = ", "), ...);
    return out.str();
}

} // namespace

std::string Quoted(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte above 0x7F could be negative and index
        // outside the digits.
        const auto b = static_cast<unsigned char>(c);
        // The quote and the backslash are escaped as well, so a quote inside a text cannot be
        // taken for its end.
        if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
            out.push_back(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    }
    return out + "\"";
}

// Two lower-case digits per byte: "sig" becomes <736967>. Quoted uses upper-case digits, so
// expected trace lines must follow the one that applies.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out + ">";
}

std::string Base64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding 2 to i instead of taking 2 from the size keeps inputs shorter than 2 bytes from
    // wrapping around below zero.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep a high byte from being sign-extended over the bits of its neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    // One byte is left: its 8 bits fill two digits, so "a" becomes "YQ==". Two bytes left take
    // three digits and one "=", and an exact multiple of 3 gets no padding.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Used both to sign and to verify, which is what lets an unscripted signature pass verification:
// "abc" gives "sig:abc", 7 bytes.
std::string DefaultSignature(const std::string& data) { return "sig:" + data; }

void Reset() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.trace.clear();
    // Indexes for SetResultAt start at 0 again from here.
    s.callCounts.clear();
    s.resultForAll.clear();
    s.resultForCall.clear();
    s.signature.reset();
    s.base64.reset();
    s.decoded.reset();
    s.certificate.reset();
    s.certItem.reset();
    s.messages.clear();
    s.nextHandle = 101;
}

// The name must be spelled as the library call records it. Another name is stored but matches no
// call.
void SetResult(const std::string& function, int result) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.resultForAll[function] = result;
}

// The entry is not used up when it matches, but the count moves on, so it applies once until
// Reset.
void SetResultAt(const std::string& function, int callIndex, int result) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.resultForCall[{function, callIndex}] = result;
}

// Defines one setter per optional output. Setting an empty string still counts as scripted; Reset
// is the way back to the default.
#define VARNOTTE_FAKE_SETTER(name, member)                                                         \
    void name(const std::string& bytes) {                                                          \
        State& s = TheState();                                                                     \
        std::lock_guard<std::mutex> lock(s.mutex);                                                 \
        s.member = bytes;                                                                          \
    }
VARNOTTE_FAKE_SETTER(SetSignature, signature)
VARNOTTE_FAKE_SETTER(SetBase64Text, base64)
VARNOTTE_FAKE_SETTER(SetDecoded, decoded)
VARNOTTE_FAKE_SETTER(SetCertificate, certificate)
VARNOTTE_FAKE_SETTER(SetCertItemText, certItem)
#undef VARNOTTE_FAKE_SETTER

void SetMessage(int code, const std::string& text, int count) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.messages[code] = {text, count};
}

// Takes no lock itself, because the overload it calls does.
void SetMessage(int code, const std::string& text) {
    SetMessage(code, text, static_cast<int>(text.size()));
}

std::vector<std::string> Trace() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The copy is made under the lock, so the caller can walk through it while other threads go on
    // recording.
    return s.trace;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names = Trace();
    for (std::string& line : names) {
        // The first parenthesis ends the name; Record puts one into each line, so find succeeds
        // here.
        line.erase(line.find('('));
    }
    return names;
}

} // namespace varnotte::fake

// The library calls. Each takes the lock for its whole run, so concurrent callers see whole
// calls in the trace.
using namespace varnotte::fake;
using varnotte::fake::Bytes;
using varnotte::fake::Capacity;
using varnotte::fake::Fill;
using varnotte::fake::Join;
using varnotte::fake::Message;
using varnotte::fake::Record;
using varnotte::fake::State;
using varnotte::fake::Text;

namespace {

// The lock object belongs to the caller, so the mutex stays held after this returns and until the
// library call ends.
State& Lock(std::unique_lock<std::mutex>& lock) {
    State& s = varnotte::fake::TheState();
    lock = std::unique_lock<std::mutex>(s.mutex);
    return s;
}

} // namespace

extern "C" {

int32_t CRYP_CALL Crypt_OpenDevice(CRYP_HANDLE* handle, const char* reserved,
                                   const char* providerName, int32_t flags, int32_t reserved2) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    const int r =
        Record(s, "Crypt_OpenDevice", Join(Text(reserved), Text(providerName), flags, reserved2))
            .value_or(0);
    // A failed open leaves the handle as it was and uses up no number, so the next successful open
    // after a Reset still gets 101.
    if (r == 0) {
        *handle = s.nextHandle++;
    }
    return r;
}

// The handle is recorded but not compared with those given out; closing twice gives 0 twice, and a
// test has to look for that in the trace.
int32_t CRYP_CALL Crypt_CloseDevice(CRYP_HANDLE handle) {
    std::unique_lock<std::mutex> lock;
    return Record(Lock(lock), "Crypt_CloseDevice", Join(handle)).value_or(0);
}

int32_t CRYP_CALL Crypt_Login(CRYP_HANDLE handle, const char* pin) {
    std::unique_lock<std::mutex> lock;
    return Record(Lock(lock), "Crypt_Login", Join(handle, Text(pin))).value_or(0);
}

int32_t CRYP_CALL Crypt_Logout(CRYP_HANDLE handle) {
    std::unique_lock<std::mutex> lock;
    return Record(Lock(lock), "Crypt_Logout", Join(handle)).value_or(0);
}

// Changes no stored PIN: a later login gives 0 with the old PIN as with the new one unless
// scripted otherwise.
int32_t CRYP_CALL Crypt_ChangePin(CRYP_HANDLE handle, const char* oldPin, const char* newPin) {
    std::unique_lock<std::mutex> lock;
    return Record(Lock(lock), "Crypt_ChangePin", Join(handle, Text(oldPin), Text(newPin)))
        .value_or(0);
}

int32_t CRYP_CALL Crypt_SignData(CRYP_HANDLE handle, const unsigned char* data, int32_t dataLen,
                                 int32_t algorithm, int32_t reserved1, int32_t reserved2,
                                 unsigned char* signature, int32_t* signatureLen) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    const std::string bytes = Bytes(data, dataLen);
    const int r = Record(s, "Crypt_SignData",
                         Join(handle, Quoted(bytes), dataLen, algorithm, reserved1, reserved2,
                              Capacity(signature, signatureLen)))
                      .value_or(0);
    // The length goes in as capacity and comes out as bytes written: signing "abc" turns 8192 into
    // 7. On failure buffer and length stay untouched.
    if (r == 0) {
        *signatureLen =
            Fill(signature, *signatureLen, s.signature.value_or(DefaultSignature(bytes)), false);
    }
    return r;
}

int32_t CRYP_CALL Crypt_VerifySignedData(CRYP_HANDLE handle, const unsigned char* signature,
                                         int32_t signatureLen, int32_t reserved,
                                         const unsigned char* data, int32_t dataLen,
                                         const unsigned char* cert, int32_t certLen) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    const std::string signatureBytes = Bytes(signature, signatureLen);
    const std::string bytes = Bytes(data, dataLen);
    const std::optional<int> r =
        Record(s, "Crypt_VerifySignedData",
               Join(handle, Hex(signatureBytes), signatureLen, reserved, Quoted(bytes), dataLen,
                    Hex(Bytes(cert, certLen)), certLen));
    // A scripted 0 counts as well and makes the verification succeed whatever the signature.
    if (r) {
        return *r;
    }
    // A signature set by SetSignature fails here unless it equals the default one. The certificate
    // is recorded but plays no part in the comparison.
    return signatureBytes == DefaultSignature(bytes) ? 0 : kMismatch;
}

// The kind is recorded but does not choose the bytes: one certificate serves all kinds, by default
// 16 bytes without a terminating zero.
int32_t CRYP_CALL Crypt_ReadCert(CRYP_HANDLE handle, int32_t certKind, unsigned char* cert,
                                 int32_t* certLen) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    const int r =
        Record(s, "Crypt_ReadCert", Join(handle, certKind, Capacity(cert, certLen))).value_or(0);
    if (r == 0) {
        *certLen = Fill(cert, *certLen, s.certificate.value_or(kDefaultCertificate), false);
    }
    return r;
}

int32_t CRYP_CALL Crypt_BinaryToBase64String(const unsigned char* data, int32_t dataLen,
                                             int32_t flags, char* text, int32_t* textLen) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    const std::string bytes = Bytes(data, dataLen);
    const int r = Record(s, "Crypt_BinaryToBase64String",
                         Join(Hex(bytes), dataLen, flags, Capacity(text, textLen)))
                      .value_or(0);
    // The flags do not change the encoding, which has no line breaks. The length reported leaves
    // out the terminating zero.
    if (r == 0) {
        *textLen = Fill(text, *textLen, s.base64.value_or(Base64(bytes)), true);
    }
    return r;
}

int32_t CRYP_CALL Crypt_Base64StringToBinary(const char* text, int32_t textLen, unsigned char* data,
                                             int32_t* dataLen) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    const std::string chars = Bytes(text, textLen);
    const int r = Record(s, "Crypt_Base64StringToBinary",
                         Join(Quoted(chars), textLen, Capacity(data, dataLen)))
                      .value_or(0);
    if (r == 0) {
        *dataLen = Fill(data, *dataLen, s.decoded.value_or(varnotte::fake::Decode(chars)), false);
    }
    return r;
}

int32_t CRYP_CALL Crypt_GetErrorMsg(int32_t code, char* buffer, int32_t capacity) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    const std::optional<int> r = Record(s, "Crypt_GetErrorMsg", Join(code, capacity));
    // A scripted result is returned as it is and the buffer is not written.
    if (r) {
        return *r;
    }
    Message message{"fake error " + std::to_string(code), 0};
    message.count = static_cast<int>(message.text.size());
    if (auto it = s.messages.find(code); it != s.messages.end()) {
        message = it->second;
    }
    // The count is returned even when the text was cut. Code -5 with capacity 256 writes "fake
    // error -5" and returns 13; with capacity 4 it writes "fake" without a zero and still returns
    // 13.
    Fill(buffer, capacity, message.text, true);
    return message.count;
}

FAKE_DEVICE_API int32_t FakeDevice_GetCertInfo(int32_t certLen, const unsigned char* cert,
                                               int32_t item, int32_t* reserved, int32_t* textLen,
                                               char* text) {
    std::unique_lock<std::mutex> lock;
    State& s = Lock(lock);
    // Recorded under the library's own name, so scripts for this call must use "GetCertInfo".
    const int r = Record(s, "GetCertInfo",
                         Join(certLen, Hex(Bytes(cert, certLen)), item,
                              reserved != nullptr ? std::to_string(*reserved) : "(null)",
                              Capacity(text, textLen)))
                      .value_or(0);
    if (r == 0) {
        *textLen = Fill(text, *textLen, s.certItem.value_or("item " + std::to_string(item)), true);
    }
    return r;
}

FAKE_DEVICE_API void FakeDevice_Reset(void) { Reset(); }

FAKE_DEVICE_API void FakeDevice_SetResult(const char* function, int callIndex, int result) {
    if (callIndex < 0) {
        SetResult(function, result);
    } else {
        SetResultAt(function, callIndex, result);
    }
}

FAKE_DEVICE_API void FakeDevice_SetOutput(const char* output, const char* bytes, int length) {
    const std::string name = output;
    // Takes the length instead of looking for a zero, so outputs may hold zero bytes. The length
    // must not be negative.
    const std::string value(bytes, static_cast<std::size_t>(length));
    if (name == "signature") {
        SetSignature(value);
    } else if (name == "base64") {
        SetBase64Text(value);
    } else if (name == "decoded") {
        SetDecoded(value);
    } else if (name == "certificate") {
        SetCertificate(value);
    } else if (name == "certitem") {
        SetCertItemText(value);
    }
}

FAKE_DEVICE_API void FakeDevice_SetMessage(int code, const char* text, int length, int count) {
    SetMessage(code, std::string(text, static_cast<std::size_t>(length)), count);
}

FAKE_DEVICE_API int FakeDevice_GetTrace(char* buffer, int capacity) {
    std::string all;
    for (const std::string& line : Trace()) {
        all += line + "\n";
    }
    // Capacity 0 writes nothing and just asks for the length; a buffer of that length plus 1 then
    // takes the whole trace.
    if (capacity > 0) {
        // One byte is held back for the zero, which is set even when the trace is cut: 20 bytes
        // into capacity 10 gives 9 bytes, a zero at index 9 and the result 20.
        Fill(buffer, capacity - 1, all, false);
        buffer[std::min<std::size_t>(all.size(), static_cast<std::size_t>(capacity - 1))] = '\0';
    }
    return static_cast<int>(all.size());
}

} // extern "C"
