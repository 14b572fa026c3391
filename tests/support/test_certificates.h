// A throw-away certificate authority and a server certificate for 127.0.0.1, made with the openssl
// command line for the test servers. Clients trust the authority through their CA-file parameter.
#pragma once

#include <filesystem>

namespace vtl::test {

struct TestCertificates {
    std::filesystem::path ca_file;    // the authority's certificate (PEM): what clients trust
    std::filesystem::path cert_file;  // the server's certificate, issued by the authority
    std::filesystem::path key_file;   // the server's private key
};

/// Makes a new authority and a server certificate for IP 127.0.0.1 in `dir`. Throws on failure.
TestCertificates make_test_certificates(const std::filesystem::path& dir);

}  // namespace vtl::test
