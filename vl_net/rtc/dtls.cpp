/*
 * Runs a DTLS 1.2 session purely in memory, with the caller moving the datagrams. receive feeds
 * one incoming datagram to OpenSSL, which advances the handshake or decrypts into in_; whatever
 * OpenSSL writes lands in out_. The caller therefore has to collect take_datagrams after start,
 * receive, send, on_timer and close, and wake up by timeout_ms while the handshake lasts. Each
 * side shows a self-signed certificate, and the peer's is accepted by comparing its SHA-256 digest
 * with the fingerprint given to create.
 */
#include "vl_net/rtc/dtls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace vl_net::rtc::dtls {

namespace {

// Upper bound in bytes that OpenSSL uses when it splits handshake messages into datagrams.
constexpr long kLinkMtu = 1200;

// Empties the thread's OpenSSL error queue, so these entries cannot turn up in a later message.
std::string ssl_errors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string("unknown TLS error") : out;
}

// The slot in which each SSL object keeps its Endpoint; reserved once and shared by all sessions.
int endpoint_index() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A write-only BIO that hands every datagram OpenSSL writes to its endpoint unchanged.
int out_write(BIO* b, const char* data, int size) {
  if (size <= 0) return 0;
  static_cast<Endpoint*>(BIO_get_data(b))->push_datagram(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
  return size;
}

// OpenSSL flushes after writing handshake messages and needs success for that. The overhead is 0
// because the MTU already counts the bytes handed out here.
long out_ctrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD: return 0;
    default: return 0;
  }
}

// Built on first use and kept for the life of the process, since every endpoint's BIO refers to
// it. Without BIO_set_init, OpenSSL would refuse to write to the BIO.
BIO_METHOD* out_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vl-dtls-out");
    BIO_meth_set_write(m, out_write);
    BIO_meth_set_ctrl(m, out_ctrl);
    BIO_meth_set_create(m, [](BIO* b) {
      BIO_set_init(b, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

// OpenSSL may call this several times for one chain. Its own verdict is ignored, so an unknown
// issuer or an expired date does not matter; depth 0 is the peer's own certificate and decides.
int verify_peer(int, X509_STORE_CTX* store) {
  // The certificate is self-signed; only its fingerprint counts.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* e = static_cast<Endpoint*>(SSL_get_ex_data(ssl, endpoint_index()));
  if (e && e->check_peer(X509_STORE_CTX_get_current_cert(store))) return 1;
  // Tells the peer why: OpenSSL sends bad_certificate for this.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

bool digest(X509* cert, sdp::Fingerprint& out) {
  unsigned len = 0;
  return cert && X509_digest(cert, EVP_sha256(), out.data(), &len) == 1 && len == out.size();
}

}  // namespace

// Key and certificate are stored in `id` as soon as they exist, so the early returns free them.
// The `ok` chain stops at the first step that fails.
std::expected<std::shared_ptr<const Identity>, std::string> Identity::generate() {
  std::shared_ptr<Identity> id(new Identity());
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return std::unexpected("could not make a P-256 key: " + ssl_errors());
  id->key_ = key;
  X509* x = X509_new();
  if (!x) return std::unexpected("could not make a certificate: " + ssl_errors());
  id->cert_ = x;
  BIGNUM* serial = BN_new();
  bool ok = serial && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr;
  BN_free(serial);
  // Version 2 is how X.509 encodes v3. Validity starts a day back, so a peer whose clock is
  // somewhat behind still finds it valid, and ends after 30 days.
  ok = ok && X509_set_version(x, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(x), -86400) &&
       X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400) && X509_set_pubkey(x, key) == 1;
  X509_NAME* name = X509_get_subject_name(x);
  // The order matters: the issuer copies the finished subject, the signature covers both, and the
  // fingerprint covers the signature too, so it is taken last.
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vorlen"), -1, -1, 0) == 1 &&
       X509_set_issuer_name(x, name) == 1 && X509_sign(x, key, EVP_sha256()) > 0 && digest(x, id->fingerprint_);
  if (!ok) return std::unexpected("could not make a certificate: " + ssl_errors());
  return id;
}

Identity::~Identity() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::expected<std::unique_ptr<Endpoint>, std::string> Endpoint::create(std::shared_ptr<const Identity> me, bool client,
                                                                       const sdp::Fingerprint& peer) {
  std::unique_ptr<Endpoint> e(new Endpoint());
  e->me_ = std::move(me);
  e->peer_ = peer;
  e->client_ = client;
  SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
  if (!ctx) return std::unexpected("could not start DTLS: " + ssl_errors());
  e->ctx_ = ctx;
  // Equal minimum and maximum pin the version. The suites all use ECDSA, matching the P-256 key.
  bool ok = SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                         "ECDHE-ECDSA-CHACHA20-POLY1305") == 1 &&
            SSL_CTX_use_certificate(ctx, static_cast<X509*>(e->me_->cert())) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(e->me_->key())) == 1;
  if (!ok) return std::unexpected("could not set up DTLS: " + ssl_errors());
  // On the accepting side this also requests a certificate from the client and fails the handshake
  // if none comes.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return std::unexpected("could not start DTLS: " + ssl_errors());
  e->ssl_ = ssl;
  SSL_set_ex_data(ssl, endpoint_index(), e.get());
  SSL_set_info_callback(ssl, [](const SSL* s, int where, int value) {
    if (!(where & SSL_CB_READ_ALERT)) return;
    if (auto* self = static_cast<Endpoint*>(SSL_get_ex_data(s, endpoint_index()))) self->on_alert_received(value);
  });
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(out_method());
  // The BIOs belong to this function until SSL_set_bio takes them; BIO_free accepts null.
  if (!rbio || !wbio) {
    BIO_free(rbio);
    BIO_free(wbio);
    return std::unexpected("could not start DTLS: " + ssl_errors());
  }
  // An empty buffer must read as "try again later". Reported as end of file, it would end the
  // session whenever the next datagram had not arrived yet.
  BIO_set_mem_eof_return(rbio, -1);
  BIO_set_data(wbio, e.get());
  // The SSL object now owns both BIOs; rbio_ is only a borrowed pointer for receive.
  SSL_set_bio(ssl, rbio, wbio);
  e->rbio_ = rbio;
  // Stops OpenSSL from asking the BIO for an MTU, a query out_ctrl answers with 0.
  SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
  DTLS_set_link_mtu(ssl, kLinkMtu);
  if (client) SSL_set_connect_state(ssl);
  else SSL_set_accept_state(ssl);
  return e;
}

Endpoint::~Endpoint() {
  SSL_free(static_cast<SSL*>(ssl_));
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void Endpoint::push_datagram(const uint8_t* data, size_t size) { out_.emplace_back(data, data + size); }

// The level is in the high byte and the description in the low one: 0x022A is fatal (2),
// bad_certificate (42).
void Endpoint::on_alert_received(int alert) {
  if ((alert >> 8) == SSL3_AL_FATAL && (alert & 0xff) == SSL_AD_BAD_CERTIFICATE) refused_by_peer_ = true;
}

// Runs from verify_peer during the handshake and again from advance. The flag lets advance name
// the real cause.
bool Endpoint::check_peer(void* x509) {
  sdp::Fingerprint got{};
  bool match = digest(static_cast<X509*>(x509), got) && got == peer_;
  if (!match) peer_mismatch_ = true;
  return match;
}

// The first failure is kept: a session that has already ended holds on to its status and error.
void Endpoint::fail(std::string why) {
  if (status_ == Status::Handshaking || status_ == Status::Open) {
    status_ = Status::Failed;
    error_ = std::move(why);
  }
}

// The accepting side has nothing to send until the client's first message reaches receive.
void Endpoint::start() {
  if (client_) advance();
}

// Takes the handshake as far as the data at hand allows; wanting more input is the normal result.
// The error queue is cleared first because SSL_get_error looks at it and would misread an old
// entry.
void Endpoint::advance() {
  SSL* ssl = static_cast<SSL*>(ssl_);
  ERR_clear_error();
  int r = SSL_do_handshake(ssl);
  if (r == 1) {
    // Checked once more after the handshake: the certificate in use is the announced one.
    X509* cert = SSL_get0_peer_certificate(ssl);
    if (!cert || !check_peer(cert)) {
      fail("the peer's certificate does not match the fingerprint it announced");
      return;
    }
    status_ = Status::Open;
    return;
  }
  int err = SSL_get_error(ssl, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
  // Certificate trouble also surfaces as a general TLS error, so the specific flags are tested
  // first.
  if (peer_mismatch_) fail("the peer's certificate does not match the fingerprint it announced");
  else if (refused_by_peer_) fail("the peer refused this side's certificate");
  else fail("DTLS handshake failed: " + ssl_errors());
}

// One datagram can hold several records, so reading goes on until OpenSSL wants more input. The
// buffer exceeds the largest record payload of 16384 bytes, so no record is split between reads.
void Endpoint::read_records() {
  SSL* ssl = static_cast<SSL*>(ssl_);
  uint8_t buf[16384 + 256];
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) {
      in_.emplace_back(buf, buf + n);
      continue;
    }
    int err = SSL_get_error(ssl, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
    // This result means the peer sent close_notify; other errors also end as Closed, but without
    // closed_by_peer_.
    if (err == SSL_ERROR_ZERO_RETURN) {
      status_ = Status::Closed;
      closed_by_peer_ = true;
      error_ = "the peer closed the DTLS session";
    } else {
      status_ = Status::Closed;
      error_ = "DTLS error: " + ssl_errors();
    }
    return;
  }
}

void Endpoint::receive(std::span<const uint8_t> datagram) {
  if (status_ != Status::Handshaking && status_ != Status::Open) return;
  if (datagram.empty() || datagram.size() > 65536) return;
  // The memory BIO knows no datagram boundaries, so leftovers are dropped before the new one goes
  // in.
  BIO* rbio = static_cast<BIO*>(rbio_);
  (void)BIO_reset(rbio);
  if (BIO_write(rbio, datagram.data(), static_cast<int>(datagram.size())) != static_cast<int>(datagram.size())) return;
  // The status is tested again after advance, because the datagram that completes the handshake
  // may also carry application data.
  if (status_ == Status::Handshaking) advance();
  if (status_ == Status::Open) read_records();
}

// 16384 bytes is the most one record can carry. The encrypted datagram is in out_ by the time this
// returns true.
bool Endpoint::send(std::span<const uint8_t> data) {
  if (status_ != Status::Open || data.empty() || data.size() > 16384) return false;
  ERR_clear_error();
  int n = SSL_write(static_cast<SSL*>(ssl_), data.data(), static_cast<int>(data.size()));
  return n == static_cast<int>(data.size());
}

// Queues close_notify without waiting for the peer's answer, so datagrams must be taken once more
// afterwards.
void Endpoint::close() {
  if (status_ != Status::Open) return;
  ERR_clear_error();
  SSL_shutdown(static_cast<SSL*>(ssl_));
  status_ = Status::Closed;
  error_ = "closed";
}

// Resends the last handshake messages if their timer has run out, and does nothing if called
// early. OpenSSL reports an error after too many repeats.
void Endpoint::on_timer() {
  if (status_ != Status::Handshaking) return;
  ERR_clear_error();
  if (DTLSv1_handle_timeout(static_cast<SSL*>(ssl_)) < 0) fail("DTLS handshake failed: " + ssl_errors());
}

// -1 means no timer is running, 0 that it is already due. Rounding down (999.5 ms gives 999) can
// wake the caller slightly early, which on_timer tolerates.
int Endpoint::timeout_ms() const {
  if (status_ != Status::Handshaking) return -1;
  timeval tv{};
  if (DTLSv1_get_timeout(static_cast<SSL*>(ssl_), &tv) != 1) return -1;
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// Taking leaves an empty list behind, so each datagram is handed over once.
std::vector<std::vector<uint8_t>> Endpoint::take_datagrams() { return std::exchange(out_, {}); }
std::vector<std::vector<uint8_t>> Endpoint::take_received() { return std::exchange(in_, {}); }

}  // namespace vl_net::rtc::dtls
