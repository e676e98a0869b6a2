#pragma once

#include "routes/keeper/KeeperLink.h"
#include "routes/network/NetworkLines.h"

#include <memory>
#include <optional>

// A network port's lines, switched and read by the user's port keeper, which holds the
// connection to the server from the first switch on: so the server keeps its device open between
// runs, and no later connection moves a line. Where no keeper can be had, by a connection of this
// object's own, which the server may end by closing the device as this object goes.
class KeptNetworkLines final : public LineDevice {
  public:
    KeptNetworkLines(NetworkAddress address, KeeperLink* keeper,
                     NetworkLines::Connector connect = ConnectTcp);

    void Switch(Line line, bool on) override;
    // Through the keeper's connection, both sent before either answer is awaited; a keeper of an
    // earlier version is asked for one line at a time, as before.
    void SwitchTogether(Change first, Change second) override;
    // Through the keeper's connection, on a lease of its own; with none, refused.
    std::unique_ptr<LineLease> HoldOn(Line line, const std::optional<HoldLimit>& limit) override;
    // The keeper's lease where it holds the connection.
    std::unique_ptr<LineLease> PulseOn(Line line, std::chrono::microseconds length) override;
    // The server's latest report, waited for where none is known yet; nothing is asked of the
    // server.
    InputLines Inputs() override;
    LineStates Read() override;
    // Has the connection made where none is held, asking nothing of the server.
    void Connect();
    int KeepOpen() override {
        Connect();
        return -1;
    }
    std::vector<std::string> ReadNotes(const LineStates& lines) const override;
    // The inputs as the server last reported them, without asking it anything: nothing where no
    // report has come, or no connection is held.
    std::optional<InputLines> Reported();
    std::optional<InputLines> FollowedInputs() override { return Reported(); }
    bool Remote() const override { return true; }
    // Whether a connection to the server was held, by the keeper or here, at the last word of the
    // keeper or of this object's own connection.
    bool IsOpen() override { return Kept(); }
    bool Kept() const override;
    // The lines as the server says, where a connection is held: asking moves nothing.
    std::optional<LineStates> Peek() override;
    void Ready() override { Holds(); }
    // A time by which every later request of this object's own connection ends, as a wait's
    // limit; the keeper is told through its link.
    void AnswerBy(std::chrono::steady_clock::time_point by) override;
    const NetworkAddress& Address() const { return address_; }
    const std::string& Port() const override { return text_; }

  private:
    // The keeper's answer, or nothing where there is no keeper.
    std::optional<KeeperProtocol::Answer> Ask(const KeeperProtocol::Request& request);
    // The keeper's word on the connection it holds, which asks the server nothing.
    std::optional<KeeperProtocol::Answer> KeeperWord();
    // Whether a connection is held now, by the keeper's word.
    bool Holds();
    NetworkLines& Own();

    NetworkAddress address_;
    std::string text_;
    KeeperLink* keeper_;
    NetworkLines::Connector connect_;
    std::unique_ptr<NetworkLines> own_;
    bool held_ = false;
    std::optional<std::chrono::steady_clock::time_point> by_;
};
