/*
 * Serves a table of named files under /selectors from a loopback HTTP or HTTPS server on its own
 * thread, and logs the path of each request that reaches its handler. put fills the table while
 * the server runs, and one mutex guards both table and log. The TLS form uses a certificate built
 * on first use and shared by the whole process; ca_file returns its PEM file for the client to
 * trust. The constructor returns only once the server is running, and the destructor stops it
 * before joining the thread.
 */
#include "support/fake_pack_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vl::test {

namespace {

// A self-signed certificate for 127.0.0.1 and localhost, made once per test process, so no key
// or certificate ever sits in the repository.
struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  TempDir dir{"vl-test-ca"};
  std::filesystem::path pem;

  TestCertificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) throw std::runtime_error("test certificate: no key");
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vellora test"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate its own trust anchor.
    X509_set_issuer_name(cert, name);
    add_extension(NID_basic_constraints, "critical,CA:TRUE");
    add_extension(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // The signature covers the key, names, dates and extensions, so all of them must be set before
    // this call.
    if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("test certificate: sign");
    pem = dir / "ca.pem";
    FILE* f = std::fopen(pem.string().c_str(), "wb");
    if (!f) throw std::runtime_error("test certificate: write");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }

  void add_extension(int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("test certificate: extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
};

TestCertificate& test_certificate() {
  static TestCertificate* c = new TestCertificate();  // lives as long as the servers using it
  return *c;
}

}  // namespace

FakePackServer::FakePackServer(bool tls) : tls_(tls) {
  if (tls_) {
    auto& c = test_certificate();
    server_ = std::make_unique<httplib::SSLServer>(c.cert, c.key);
    if (!server_->is_valid()) throw std::runtime_error("fake pack server: no TLS context");
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->Get(R"(/selectors/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so requests that end in 404 count too.
    requests_.push_back(req.path);
    const auto it = files_.find(req.matches[1].str());
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    if (!it->second.location.empty()) res.set_header("Location", it->second.location);
    if (!it->second.chunked) {
      res.set_content(it->second.body, "application/json");
      return;
    }
    // The provider runs after this handler has returned and released the lock, so it owns a copy
    // that a later put cannot change.
    auto body = std::make_shared<std::string>(it->second.body);
    res.set_chunked_content_provider(
        "application/json", [body](std::size_t offset, httplib::DataSink& sink) {
          // A body of 100000 bytes goes out as 65536 and then 34464, after which done ends the
          // answer; an empty body goes straight to done.
          const std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - offset);
          if (n > 0) sink.write(body->data() + offset, n);
          if (offset + n >= body->size()) sink.done();
          return true;
        });
  });
  // Binding comes before the thread starts, so the port is known here.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake pack server: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

FakePackServer::~FakePackServer() {
  // stop makes listen_after_bind return; joining first would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakePackServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         "/selectors";
}

const std::filesystem::path& FakePackServer::ca_file() {
  return test_certificate().pem;
}

void FakePackServer::put(const std::string& name, std::string body, int status,
                         std::string location, bool chunked) {
  std::lock_guard lock(mutex_);
  files_[name] = File{std::move(body), status, std::move(location), chunked};
}

std::vector<std::string> FakePackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakePackServer::count(const std::string& name) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) n += r == "/selectors/" + name ? 1 : 0;
  return n;
}

}  // namespace vl::test
