/*
 * Sends one admin request to a PlatformServer, adding its admin secret and, when the server has a
 * CA, trusting only that CA.
 */
#include "testsupport/admin_client.h"

namespace testsupport {

httplib::Result adminRequest(const ridor::server::PlatformServer& server, const std::string& method,
                             const std::string& path, const nlohmann::json& body,
                             const httplib::Headers& headers) {
  httplib::Client client(server.baseUrl());
  // An empty CA path is taken to mean a plain-HTTP server, so no certificate check is set up.
  if (!server.caCertPath().empty()) {
    client.set_ca_cert_path(server.caCertPath());
    client.enable_server_certificate_verification(true);
  }
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Headers all = headers;
  // The secret is added after the caller's headers.
  all.emplace(ridor::server::kAdminSecretHeader, server.adminSecret());
  if (method == "POST") return client.Post(path, all, body.dump(), "application/json");
  if (method == "DELETE") return client.Delete(path, all);
  // Any method other than POST or DELETE is sent as GET.
  return client.Get(path, all);
}

}  // namespace testsupport
