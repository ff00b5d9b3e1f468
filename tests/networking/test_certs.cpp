// Test certificates through OpenSSL: P-256 keys, an authority and one server certificate.
#include "tests/networking/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace {

// Builds a throwaway two-level certificate chain in memory and writes it as PEM files.
// MakeTestCertificates generates both keys, has MakeCert build the self-signed authority first,
// then the server certificate signed with the authority's key, and passes the results to WritePem.
// A failed step yields null or false, which makes the later steps skip, and the keys and
// certificates are freed at the end either way.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Without an issuer the certificate acts as its own, as the self-signed authority needs.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

X509* MakeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* commonName, long serial, bool authority,
               const std::string& altName)
{
    X509* cert = X509_new();
    // X.509 versions count from zero, so 2 means v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour in the past tolerates small clock differences between peers.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    // The hash is taken over the public key, so the key must already be set.
    bool ok = AddExtension(cert, issuer, NID_subject_key_identifier, "hash");
    if (authority) {
        ok = ok && AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && AddExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && AddExtension(cert, issuer, NID_basic_constraints, "CA:FALSE");
        ok = ok && AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
        ok = ok && AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
        ok = ok && AddExtension(cert, issuer, NID_subject_alt_name, altName.c_str());
        // Copies the issuer's subject key identifier, so the authority must already carry one.
        ok = ok && AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!ok || X509_sign(cert, signer, EVP_sha256()) == 0) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    // A non-null cert takes precedence over key; the key is written unencrypted, as no cipher is
    // given.
    const bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace

bool MakeTestCertificates(const std::string& dir, const std::string& subjectAltName, TestCertificates* out)
{
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    X509* ca = caKey ? MakeCert(caKey, caKey, nullptr, "Test Authority", 1, true, "") : nullptr;
    X509* server = ca && serverKey ? MakeCert(serverKey, caKey, ca, "127.0.0.1", 2, false, subjectAltName) : nullptr;
    out->caFile = dir + "/ca.pem";
    out->certFile = dir + "/server.pem";
    out->keyFile = dir + "/server.key";
    // A non-null server implies that ca and serverKey exist too.
    const bool ok = server && WritePem(out->caFile, ca, nullptr) && WritePem(out->certFile, server, nullptr) &&
                    WritePem(out->keyFile, nullptr, serverKey);
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return ok;
}
