/*
 * Stacks SCTP on DTLS for one peer and merges what both report into one event list. A datagram is
 * decrypted by the DTLS endpoint, its records go to the SCTP association, and pump then polls the
 * association and hands its packets back to DTLS. SCTP connects once, when pump first sees DTLS
 * open. Outgoing datagrams and events wait until the caller takes them.
 */
#include "vl_net/rtc/link.hpp"

#include <utility>

namespace vl_net::rtc::link {

std::expected<std::unique_ptr<Link>, std::string> Link::create(const Params& p, std::function<void()> wake) {
  std::unique_ptr<Link> l(new Link());
  auto d = dtls::Endpoint::create(p.identity, p.dtls_client, p.peer_fingerprint);
  if (!d) return std::unexpected(d.error());
  l->dtls_ = std::move(*d);
  auto s = sctp::Association::create(p.local_port, p.remote_port, std::move(wake));
  if (!s) return std::unexpected(s.error());
  l->sctp_ = std::move(*s);
  l->sctp_->set_peer_max_message(p.peer_max_message);
  return l;
}

void Link::start() { dtls_->start(); }

void Link::on_datagram(std::span<const uint8_t> datagram) {
  // DTLS records start with a content type of 20 to 63; anything else is not ours.
  if (datagram.empty() || datagram[0] < 20 || datagram[0] > 63) return;
  dtls_->receive(datagram);
  for (auto& record : dtls_->take_received()) sctp_->receive(record);
  pump();
}

// The queue is emptied whatever the DTLS status, so packets made while it is not open are dropped,
// not kept.
void Link::carry_sctp() {
  for (auto& packet : sctp_->take_packets())
    if (dtls_->status() == dtls::Status::Open) dtls_->send(packet);
}

void Link::pump() {
  if (dtls_->status() == dtls::Status::Handshaking && dtls_->timeout_ms() == 0) dtls_->on_timer();
  if (dtls_->status() == dtls::Status::Open && !connected_) {
    connected_ = true;
    sctp_->connect();
  }
  if (dtls_->status() == dtls::Status::Failed && refused_.empty()) refused_ = dtls_->error();
  for (auto& e : sctp_->poll()) {
    if (closed_) break;
    switch (e.kind) {
      case sctp::Event::Kind::Up:
        open_ = true;
        events_.push_back({Event::Kind::Open, 0, {}, {}});
        break;
      case sctp::Event::Kind::Message:
        if (e.stream <= 1) events_.push_back({Event::Kind::Message, static_cast<uint8_t>(e.stream), std::move(e.bytes), {}});
        break;
      case sctp::Event::Kind::Closed:
        closed_ = true;
        events_.push_back({Event::Kind::Closed, 0, {}, e.text, e.graceful});
        break;
    }
  }
  // Runs after connect and poll, so packets they caused leave in this same pass.
  carry_sctp();
  // Reached with `closed_` unset only if SCTP reported no end, which keeps it to one Closed event.
  if (open_ && !closed_ && dtls_->status() == dtls::Status::Closed) {
    closed_ = true;
    events_.push_back({Event::Kind::Closed, 0, {}, dtls_->error(), dtls_->closed_by_peer()});
  }
}

std::vector<std::vector<uint8_t>> Link::take_datagrams() { return dtls_->take_datagrams(); }
std::vector<Event> Link::take_events() { return std::exchange(events_, {}); }

// The SCTP packets must be encrypted before close_notify, as DTLS sends only while open. Setting
// `closed_` keeps pump from reporting this side's own close.
void Link::close() {
  sctp_->shutdown();
  carry_sctp();
  dtls_->close();
  closed_ = true;
}

}  // namespace vl_net::rtc::link
