/*
 * Adapts link control's free functions to the CallLink interface by plain forwarding; the single
 * object behind ProcessLink is built on first use and holds no link state itself.
 */
#include "call/CallLink.h"

namespace {

class LinkControlLink final : public CallLink {
 public:
  void SetWindow(LinkWindow* window) override { SetLinkWindow(window); }
  void Start() override { StartLink(); }
  void Stop() override { StopLink(); }
  // The leading :: is needed: unqualified, the name would find this method and call itself without
  // end.
  void StopListening() override { ::StopListening(); }
  void Join() override { JoinLink(); }
  bool Connected() override { return LinkConnected(); }
  uint32_t Peer() override { return LinkPeer(); }
  LinkEnd EndReason() override { return LinkEndReason(); }
  bool Private() override { return LinkPrivate(); }
};

}  // namespace

CallLink& ProcessLink() {
  static LinkControlLink link;
  return link;
}
