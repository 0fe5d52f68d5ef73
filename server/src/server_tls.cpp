/*
 * Creates a private certificate authority and a server certificate for the loopback names the
 * first time, and on later runs keeps whichever of them still passes its checks. ensureTlsMaterial
 * reads the four PEM files and decides for each pair whether to remake it. makeCert builds new
 * certificates, adding extensions through addExtension, and writeCertAndKey stores each pair with
 * writeFileAtomically. The CA is decided first because the server certificate is checked against
 * the CA key and signed with it, so a new CA always forces a new server certificate. The
 * unique_ptr aliases free every OpenSSL object on every early return.
 */
#include "server_tls.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "server_util.h"

namespace ridor::server {
namespace {

// Carries the OpenSSL free function as a template argument, so each alias below needs no stored
// deleter and always frees with the matching function.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

constexpr long kCaDays = 3650;
// Lifetimes in days, which makeCert turns into seconds: 825 * 24 * 3600 = 71,280,000 and 3650 days
// = 315,360,000, both well within long.
constexpr long kServerDays = 825;

CertPtr readCert(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr readKey(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Runs `write` against a memory BIO and returns what it wrote. An empty string stands for failure,
// so writeCertAndKey tests for empty output instead of a status.
std::string pem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, size_t(size)) : std::string();
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer is needed for the authority key identifier, which is taken from the issuer's
  // subject key identifier. For a self-signed certificate the caller passes the certificate
  // itself.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  // The certificate keeps its own copy of the extension, so the local one is freed whether or not
  // adding succeeded.
  bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

CertPtr makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                 long days, bool authority) {
  CertPtr cert(X509_new());
  BnPtr serial(BN_new());
  // Version value 2 means an X.509 v3 certificate, which the extensions need. The serial is 127
  // random bits, so it stays positive in 16 bytes. Validity starts an hour back, so a clock up to
  // an hour behind still accepts a new certificate. The public key must be set here because the
  // subject key identifier added later is hashed from it.
  if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600) ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("RIDOR local"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                 0) != 1) {
    return nullptr;
  }
  // A null issuer makes the certificate self-signed: its own subject becomes the issuer name, and
  // below its own key signs it.
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;

  bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (authority) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name,
                      "IP:127.0.0.1,IP:::1,DNS:localhost") &&
         addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // X509_sign returns the signature length, so zero, not a value other than 1, marks failure.
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return cert;
}

// A kept server certificate must match its key, carry a valid signature by the current CA key, be
// unexpired and name all three loopback identities. A null certificate or key from a failed read
// fails the first test.
bool usableServerCert(X509* cert, EVP_PKEY* key, EVP_PKEY* caKey) {
  return cert && key && X509_check_private_key(cert, key) == 1 && X509_verify(cert, caKey) == 1 &&
         X509_cmp_current_time(X509_get0_notAfter(cert)) > 0 &&
         X509_check_ip_asc(cert, "127.0.0.1", 0) == 1 && X509_check_ip_asc(cert, "::1", 0) == 1 &&
         X509_check_host(cert, "localhost", 0, 0, nullptr) == 1;
}

bool writeCertAndKey(X509* cert, const std::string& certPath, EVP_PKEY* key,
                     const std::string& keyPath, std::string* error) {
  std::string keyPem = pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  std::string certPem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
  if (keyPem.empty() || certPem.empty()) {
    *error = "cannot encode " + certPath;
    return false;
  }
  // The key is written before the certificate. If the second write fails, the next run finds a
  // certificate that does not match the new key and remakes the pair.
  return writeFileAtomically(keyPath, keyPem, 0600, error) &&
         writeFileAtomically(certPath, certPem, 0644, error);
}

}  // namespace

std::optional<TlsFiles> ensureTlsMaterial(const std::string& dir, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // An existing directory is accepted as it is; only a failure other than EEXIST stops here.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + dir + ": " + std::strerror(errno);
    return std::nullopt;
  }
  TlsFiles files{dir + "/ca.pem", dir + "/ca-key.pem", dir + "/server.pem",
                 dir + "/server-key.pem"};

  CertPtr caCert = readCert(files.caCert);
  KeyPtr caKey = readKey(files.caKey);
  // The CA is remade when either file is missing or unreadable, when the two do not belong
  // together, or when the certificate has expired. X509_cmp_current_time gives 0 or less both for
  // a past time and for an error.
  bool newCa = !caCert || !caKey || X509_check_private_key(caCert.get(), caKey.get()) != 1 ||
               X509_cmp_current_time(X509_get0_notAfter(caCert.get())) <= 0;
  if (newCa) {
    caKey.reset(EVP_EC_gen("P-256"));
    caCert =
        caKey ? makeCert(caKey.get(), "RIDOR local CA", nullptr, nullptr, kCaDays, true) : nullptr;
    if (!caCert) {
      *error = "cannot make the local certificate authority";
      return std::nullopt;
    }
    if (!writeCertAndKey(caCert.get(), files.caCert, caKey.get(), files.caKey, error)) {
      return std::nullopt;
    }
  }

  // After a new CA the old server files are not read. The null pointers make usableServerCert
  // fail, so a certificate signed by the previous CA is never kept.
  CertPtr serverCert = newCa ? nullptr : readCert(files.serverCert);
  KeyPtr serverKey = newCa ? nullptr : readKey(files.serverKey);
  if (!usableServerCert(serverCert.get(), serverKey.get(), caKey.get())) {
    serverKey.reset(EVP_EC_gen("P-256"));
    serverCert = serverKey ? makeCert(serverKey.get(), "localhost", caCert.get(), caKey.get(),
                                      kServerDays, false)
                           : nullptr;
    if (!serverCert) {
      *error = "cannot make the server certificate";
      return std::nullopt;
    }
    if (!writeCertAndKey(serverCert.get(), files.serverCert, serverKey.get(), files.serverKey,
                         error)) {
      return std::nullopt;
    }
  }
  // Keys kept from an earlier run stay private even if their mode was changed meanwhile.
  if (::chmod(files.caKey.c_str(), 0600) != 0 || ::chmod(files.serverKey.c_str(), 0600) != 0) {
    *error = "cannot restrict the key files in " + dir + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return files;
}

}  // namespace ridor::server
