// The certificates and signatures of tests/softdevice/certs, compiled into the test programs
// (the Windows ones run under Wine, far from the source tree).
#ifndef VARNOTTE_TESTS_SOFTDEVICE_CERT_FIXTURES_H
#define VARNOTTE_TESTS_SOFTDEVICE_CERT_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

// The bytes of the file of that name ("ca.der"); empty, with a test failure, for a file that
// is not there.
const std::vector<uint8_t>& CertFixture(const std::string& fileName);

// The bytes the signatures of the folder were made over.
extern const char kSignedRecord[];

} // namespace varnotte::softdevice::testing

#endif // VARNOTTE_TESTS_SOFTDEVICE_CERT_FIXTURES_H
