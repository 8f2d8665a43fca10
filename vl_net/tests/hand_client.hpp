#pragma once
// A signalling client the link tests drive by hand, polled without blocking.
#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "vl_net/rtc/sdp.hpp"
#include "vl_net/signal.hpp"

namespace vl_net::rtc::testing_ {

// A made-up host candidate on a loopback address, so that no check made to it leaves the machine.
inline std::string loopback_candidate(int n) {
  return fmt::format("candidate:{} 1 udp 2122260223 127.0.{}.{} {} typ host", n, n >> 8, n & 255, 2000 + n);
}

class HandClient {
 public:
  // Returns once the server has put the client in the room: the answer to the upgrade comes
  // before that, so a peer that joins after it returned could otherwise be there first. The
  // IdAssigned that says so is the first event `next` gives.
  HandClient(boost::asio::io_context& io, uint16_t port, const std::string& target) : io_(io), ws_(io) {
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws_.handshake(fmt::format("127.0.0.1:{}", port), target);
    read();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (id_.empty() && !ended_ && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
      if (!in_.empty())
        if (auto e = decode_event(in_.front()); e && std::holds_alternative<IdAssigned>(*e))
          id_ = std::get<IdAssigned>(*e).id;
    }
    if (id_.empty()) ADD_FAILURE() << "no IdAssigned for " << target << " within 30 s";
  }
  const SignalPeerId& id() const { return id_; }

  void send(std::string text) {
    out_.push_back(std::move(text));
    if (out_.size() == 1) write();
  }
  std::optional<SignalEvent> next() {
    if (in_.empty()) return std::nullopt;
    auto e = decode_event(in_.front());
    in_.pop_front();
    return e ? std::optional(*e) : std::nullopt;
  }
  // Answers the offer of `to` with a made-up description, then sends it `candidates` made-up
  // candidates.
  void answer_then_candidates(const SignalPeerId& to, int candidates) {
    sdp::Description answer;
    answer.ice_ufrag = "Ab3+";
    answer.ice_pwd = "abcdefghijklmnopqrstuv/+";
    answer.setup = sdp::Setup::Active;
    send(encode_request(SignalTo{to, encode_payload({SignalPayload::Kind::Answer, sdp::write(answer, 1)})}));
    for (int n = 0; n < candidates; ++n)
      send(encode_request(SignalTo{to, encode_payload({SignalPayload::Kind::IceCandidate,
                                                       encode_candidate({loopback_candidate(n), "0", 0, {}})})}));
  }
  // Leaves the room once everything sent has been written, with the WebSocket's closing
  // handshake, so that the server has read it all.
  void close() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto run_until = [&](const auto& done) {
      while (!done() && std::chrono::steady_clock::now() < until) {
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(10));
      }
    };
    run_until([&] { return out_.empty() || ended_; });
    bool closed = false;
    ws_.async_close(boost::beast::websocket::close_code::normal, [&](boost::system::error_code) { closed = true; });
    run_until([&] { return closed; });
    boost::system::error_code ec;
    ws_.next_layer().close(ec);
    io_.restart();
    io_.poll();
  }

 private:
  void read() {
    ws_.async_read(buf_, [this](boost::system::error_code ec, size_t) {
      if (ec) {
        ended_ = true;
        return;
      }
      in_.push_back(boost::beast::buffers_to_string(buf_.data()));
      buf_.consume(buf_.size());
      read();
    });
  }
  void write() {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(out_.front()), [this](boost::system::error_code ec, size_t) {
      if (ec) {
        ended_ = true;
        return;
      }
      out_.pop_front();
      if (!out_.empty()) write();
    });
  }
  boost::asio::io_context& io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buf_;
  std::deque<std::string> in_, out_;
  SignalPeerId id_;
  bool ended_ = false;
};

}  // namespace vl_net::rtc::testing_
