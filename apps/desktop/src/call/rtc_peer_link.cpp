#include "call/peer_link.h"

#include "rtc/link_setup.h"

namespace tir {
namespace {

class RtcPeerLink final : public PeerLink {
 public:
  RtcPeerLink(std::shared_ptr<PeerConnection> pc, std::shared_ptr<LinkRouter> router,
              std::optional<VideoSendState> video)
      : pc_(std::move(pc)), router_(std::move(router)), video_(std::move(video)) {}

  PeerConnectionState connection_state() const override { return pc_->connection_state(); }
  SignalingState signaling_state() const override { return pc_->signaling_state(); }
  Task<Status> set_remote_description(SessionDescription description) override {
    return pc_->set_remote_description(std::move(description));
  }
  std::optional<SessionDescription> remote_description() const override { return pc_->remote_description(); }
  std::optional<SessionDescription> local_description() const override { return pc_->local_description(); }
  Task<Result<SessionDescription>> negotiate(bool offer, bool ice_restart) override {
    return rtc_negotiate_local_description(pc_, offer, ice_restart);
  }
  Task<Status> open_channel(std::string label) override {
    auto channel = co_await pc_->create_data_channel(std::move(label));
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    router_->channel_created(*channel);
    co_return Status{};
  }
  Task<void> close() override { return pc_->close(); }
  VideoSendState* video() noexcept override { return video_ ? &*video_ : nullptr; }
  Task<Result<CandidatePairTypes>> selected_candidate_pair() override { return pc_->selected_candidate_pair(); }
  Status request_key_frame(std::uint32_t media_ssrc) override { return pc_->request_key_frame(media_ssrc); }

 private:
  std::shared_ptr<PeerConnection> pc_;
  std::shared_ptr<LinkRouter> router_;
  std::optional<VideoSendState> video_;
};

class RtcPeerLinks final : public PeerLinkFactory {
 public:
  RtcPeerLinks(Sender<CallEvent> events, std::optional<ReceivedVideoOutputs> video)
      : events_(std::move(events)), video_(std::move(video)) {}

  Task<Result<std::shared_ptr<PeerLink>>> build(LinkSpec spec) override {
    const Executor ex = co_await asio::this_coro::executor;
    if (!spec.sending) {
      auto router = std::make_shared<LinkRouter>(spec.peer_id, events_, ex, video_);
      auto pc = co_await rtc_build_viewing_link(spec.servers, router);
      if (!pc) co_return std::unexpected(std::move(pc.error()));
      co_return std::make_shared<RtcPeerLink>(std::move(*pc), std::move(router), std::nullopt);
    }
    auto router = std::make_shared<LinkRouter>(spec.peer_id, events_, ex, std::nullopt);
    auto built = co_await rtc_build_sending_link(spec.servers, router);
    if (!built) co_return std::unexpected(std::move(built.error()));
    Vp8Packetizer::Options po;
    po.ssrc = built->track->ssrc();
    po.payload_type = kVp8PayloadType;
    po.first_seq = random_seq_start();
    po.twcc_extension_id = kTwccExtensionId;
    VideoSendState video{Vp8Packetizer(po), std::move(spec.initial_monitor), built->track, built->feedback,
                         ViewerFeedback{}};
    auto link = std::make_shared<RtcPeerLink>(std::move(built->pc), std::move(router), std::move(video));
    // The channels exist before the first offer.
    for (std::string_view label : {kInputChannelLabel, kFilesChannelLabel}) {
      if (label == kFilesChannelLabel && !spec.files_channel) continue;
      if (auto opened = co_await link->open_channel(std::string(label)); !opened) {
        co_await link->close();
        co_return std::unexpected(std::move(opened.error()));
      }
    }
    co_return link;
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
