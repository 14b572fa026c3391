#include "support/test_certificates.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::test {

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
    const TestCertificates certs{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto s = [](const std::filesystem::path& p) { return host_path(p); };
    const auto ca_key = dir / "ca.key", request = dir / "server.csr", extensions = dir / "server.ext";
    const auto log = dir / "openssl.log";
    // The address is also named as a DNS name: Wine's WinHTTP compares a host against DNS names only.
    write_file(extensions,
               "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage="
               "serverAuth\n");
    // The authority's key sets how both certificates are signed. Under Wine 8, crypt32 refuses a P-256
    // signature whose r or s is short (a leading zero byte, one signature in 128), so the Windows
    // build's authority signs with RSA.
    const std::vector<std::string> ca_key_type =
        WINDOWS_BUILD ? std::vector<std::string>{"-newkey", "rsa:2048"}
                      : std::vector<std::string>{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    std::vector<std::string> ca_command{"openssl", "req", "-x509"};
    ca_command.insert(ca_command.end(), ca_key_type.begin(), ca_key_type.end());
    ca_command.insert(ca_command.end(), {"-nodes", "-keyout", s(ca_key), "-out", s(certs.ca_file), "-days",
                                         "2", "-subj", "/CN=Vantorel Test CA"});
    run_command(ca_command, log);
    run_command({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", s(certs.key_file), "-out", s(request), "-subj", "/CN=127.0.0.1"},
                log);
    run_command({"openssl", "x509", "-req", "-in", s(request), "-CA", s(certs.ca_file), "-CAkey", s(ca_key),
                 "-CAcreateserial", "-out", s(certs.cert_file), "-days", "2", "-extfile", s(extensions)},
                log);
    return certs;
}

}  // namespace vtl::test
