// Certificates made at test time for TLS peers on 127.0.0.1: a certificate authority and a
// server certificate it signed for the IP address 127.0.0.1 (or another name), as PEM files.
#pragma once

#include <string>

struct TestCertificates {
    std::string caFile;    // the authority's certificate (trust it through SSL_CERT_FILE)
    std::string certFile;  // the server's certificate
    std::string keyFile;   // the server's private key
};

// Writes the three files into dir; subjectAltName is e.g. "IP:127.0.0.1". False on a failure.
bool MakeTestCertificates(const std::string& dir, const std::string& subjectAltName, TestCertificates* out);
