#include "call/peer_link.h"

#include "rtc/data_channel.h"

namespace tir {
namespace {

class RtcPeerLink final : public PeerLink {
 public:
  RtcPeerLink(RtcPeer peer, Sender<CallEvent> events) : peer_(std::move(peer)), events_(std::move(events)) {}

  PeerConnectionState connection_state() const override { return peer_.pc->connection_state(); }
  SignalingState signaling_state() const override { return peer_.pc->signaling_state(); }
  Task<Status> set_remote_description(SessionDescription description) override {
    return peer_.pc->set_remote_description(std::move(description));
  }
  Task<Result<SessionDescription>> negotiate(bool offer, bool ice_restart) override {
    return rtc_negotiate_local_description(peer_.pc, offer, ice_restart);
  }
  Task<Result<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) override {
    return peer_.pc->create_data_channel(std::move(label));
  }
  Task<void> attach_channel(std::string peer_id, std::shared_ptr<DataChannel> channel) override {
    return rtc_attach_channel_handlers(std::move(peer_id), std::move(channel), events_);
  }
  Task<void> close() override { return peer_.pc->close(); }
  RtcPeer* rtc() noexcept override { return &peer_; }

 private:
  RtcPeer peer_;
  Sender<CallEvent> events_;
};

class RtcPeerLinks final : public PeerLinkFactory {
 public:
  RtcPeerLinks(Sender<CallEvent> events, std::optional<ReceivedVideoOutputs> video)
      : events_(std::move(events)), video_(std::move(video)) {}

  Task<Result<std::shared_ptr<PeerLink>>> build(LinkSpec spec) override {
    std::optional<std::string> monitor;
    std::optional<ReceivedVideoOutputs> outputs;
    if (spec.sending) {
      monitor = std::move(spec.initial_monitor);
    } else {
      outputs = video_;
    }
    auto built = co_await rtc_build_peer_connection(std::move(spec.peer_id), spec.servers, events_,
                                                    std::move(outputs), std::move(monitor), spec.files_channel);
    if (!built) co_return std::unexpected(std::move(built.error()));
    co_return std::make_shared<RtcPeerLink>(std::move(*built), events_);
  }

 private:
  Sender<CallEvent> events_;
  std::optional<ReceivedVideoOutputs> video_;
};

}  // namespace

std::shared_ptr<PeerLinkFactory> make_rtc_peer_links(Sender<CallEvent> events,
                                                     std::optional<ReceivedVideoOutputs> video) {
  return std::make_shared<RtcPeerLinks>(std::move(events), std::move(video));
}

}  // namespace tir
