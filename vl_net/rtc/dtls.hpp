#pragma once
// DTLS 1.2 over datagrams handed in and out by the caller (no socket of its own). The peer's
// certificate is accepted only when its SHA-256 fingerprint is the one announced in its SDP.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vl_net/rtc/sdp.hpp"

namespace vl_net::rtc::dtls {

// A fresh ECDSA P-256 key with a self-signed certificate.
class Identity {
 public:
  static std::expected<std::shared_ptr<const Identity>, std::string> generate();
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  const sdp::Fingerprint& fingerprint() const { return fingerprint_; }
  void* key() const { return key_; }    // EVP_PKEY*
  void* cert() const { return cert_; }  // X509*

 private:
  Identity() = default;
  void* key_ = nullptr;
  void* cert_ = nullptr;
  sdp::Fingerprint fingerprint_{};
};

enum class Status : uint8_t { Handshaking, Open, Closed, Failed };

class Endpoint {
 public:
  static std::expected<std::unique_ptr<Endpoint>, std::string> create(std::shared_ptr<const Identity> me, bool client,
                                                                      const sdp::Fingerprint& peer);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // The client sends its first flight; the server waits for it.
  void start();
  // One datagram from the peer. Handshake messages advance the handshake; application records
  // are decrypted into `take_received`.
  void receive(std::span<const uint8_t> datagram);
  // One application record; false unless open.
  bool send(std::span<const uint8_t> data);
  // Sends close_notify.
  void close();
  // Retransmits a lost flight when its timer ran out.
  void on_timer();
  // Milliseconds until on_timer has work, or -1.
  int timeout_ms() const;

  std::vector<std::vector<uint8_t>> take_datagrams();  // to the peer
  std::vector<std::vector<uint8_t>> take_received();   // decrypted application data

  Status status() const { return status_; }
  const std::string& error() const { return error_; }  // why Closed or Failed
  // Closed by the peer's close_notify.
  bool closed_by_peer() const { return closed_by_peer_; }
  // The handshake failed on the peer's certificate, which is not the one its SDP announced.
  bool peer_mismatch() const { return peer_mismatch_; }
  // The peer refused this side's certificate (a bad_certificate alert).
  bool refused_by_peer() const { return refused_by_peer_; }

  // Used by the OpenSSL callbacks.
  void push_datagram(const uint8_t* data, size_t size);
  void on_alert_received(int alert);
  bool check_peer(void* x509);

 private:
  Endpoint() = default;
  void advance();
  void read_records();
  void fail(std::string why);

  void* ctx_ = nullptr;  // SSL_CTX*
  void* ssl_ = nullptr;  // SSL*
  void* rbio_ = nullptr;
  std::shared_ptr<const Identity> me_;
  sdp::Fingerprint peer_{};
  bool client_ = false;
  bool peer_mismatch_ = false;
  bool closed_by_peer_ = false;
  bool refused_by_peer_ = false;
  Status status_ = Status::Handshaking;
  std::string error_;
  std::vector<std::vector<uint8_t>> out_, in_;
};

}  // namespace vl_net::rtc::dtls
