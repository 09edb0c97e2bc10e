#pragma once
// Certificates for the loopback HTTPS stand-ins, made at test time with the openssl program:
// a throw-away CA and a server certificate for 127.0.0.1 and localhost signed by it. The
// client under test trusts the CA through its CA-file setting, so its TLS checks stay on.

#include <string>

namespace kxtest {

struct TestPki {
    std::string dir;    // folder that holds the files below
    std::string caCert; // PEM, what the client is told to trust
    std::string caKey;
    std::string serverCert; // PEM, CN and subjectAltName 127.0.0.1 / localhost
    std::string serverKey;
};

// Makes the files in dir (which must exist). caName is the CA's common name, so that two
// PKIs made in one test can be told apart. On failure returns false with the openssl output
// in *error.
bool makeTestPki(const std::string &dir, const std::string &caName, TestPki *out, std::string *error);

// One PKI per test program, made on first use in a private temporary folder that is removed
// when the program ends. Check ok() before use; error() says what went wrong.
class SharedTestPki {
public:
    static const SharedTestPki &instance();
    bool ok() const { return ok_; }
    const TestPki &pki() const { return pki_; }
    const std::string &error() const { return error_; }
    ~SharedTestPki();

private:
    SharedTestPki();
    TestPki pki_;
    std::string error_;
    bool ok_ = false;
};

// A new private folder under $TMPDIR (or /tmp), "" on failure; removeTree deletes it again.
std::string makeTempFolder(const std::string &prefix);
void removeTree(const std::string &path);

} // namespace kxtest
