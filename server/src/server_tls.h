// Local TLS material of the platform server: a private certificate authority and a server
// certificate for 127.0.0.1 and localhost, made with the OpenSSL library.
#pragma once

#include <optional>
#include <string>

namespace ridor::server {

struct TlsFiles {
  std::string caCert;      // ca.pem: the certificate that clients are given to trust
  std::string caKey;       // ca-key.pem (mode 0600)
  std::string serverCert;  // server.pem
  std::string serverKey;   // server-key.pem (mode 0600)
};

// Makes the material in `dir` (created with mode 0700 when missing) unless usable material is
// already there: an existing CA is kept, and the server certificate is made again only when it
// is missing, damaged, expired or not issued by that CA. Empty with `error` set on failure.
std::optional<TlsFiles> ensureTlsMaterial(const std::string& dir, std::string* error);

}  // namespace ridor::server
