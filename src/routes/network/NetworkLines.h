#pragma once

#include "linecontrol/LineDevice.h"
#include "routes/network/NetworkStream.h"
#include "routes/network/TelnetComPort.h"

#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How long a switch or a read waits for the serial server, its connection included: four of the
// five seconds that any one click or run takes at most, the rest left for the program's own
// start, the keeper's, and their answers.
inline constexpr std::chrono::milliseconds NetworkPatience{4000};

// The lines of a serial port that a server serves over the network with the Telnet COM port
// option. The connection is made at the first switch or read, and kept until this object goes
// or the server ends it; the next switch then connects afresh, and puts back to off the lines
// that the server's open of its device raised, but those it switches. Each switch sends one
// SET-CONTROL for its line alone and waits for the server's answer, two lines together both
// before either answer; the inputs are the server's
// latest report. Each switch or read ends within the patience, and a failure raises an error that
// names the server and says what to do.
class NetworkLines final : public LineDevice {
  public:
    using Connector = std::function<std::unique_ptr<NetworkStream>(
        const NetworkAddress&, std::chrono::steady_clock::time_point deadline)>;

    explicit NetworkLines(NetworkAddress address, Connector connect = ConnectTcp,
                          std::chrono::milliseconds patience = NetworkPatience);

    void Switch(Line line, bool on) override;
    void SwitchTogether(Change first, Change second) override;
    // The server's latest report, waited for where none has come yet.
    InputLines Inputs() override;

    // RTS and DTR as the server says they are, each asked for, or, where it does not answer, as
    // this connection set them; TxD as this connection last set it; the inputs as last reported.
    LineStates Read();

    // Connects where not connected, asking nothing of the server: its latest report, if any.
    std::optional<InputLines> Follow();
    // Takes what the server has sent, without waiting; false once the connection has ended,
    // which is then closed.
    bool ReadReports();
    // A time by which every later request ends, as a wait's limit, or none.
    void AnswerBy(std::optional<std::chrono::steady_clock::time_point> by) { by_ = by; }
    // Readable when the server sends; -1 while not connected.
    int Descriptor() const { return stream_ ? stream_->Descriptor() : -1; }
    // The inputs as the server last reported them, if it has.
    std::optional<InputLines> Reported() const { return reported_; }
    const NetworkAddress& Address() const { return address_; }
    const std::string& Port() const override { return text_; }

  private:
    // A request's: the patience from now, or the time answers are due by where that is sooner.
    std::chrono::steady_clock::time_point Deadline();
    // switching: the lines about to be switched.
    void Connect(std::chrono::steady_clock::time_point deadline,
                 const std::vector<Line>& switching);
    void Set(Line line, bool on, std::chrono::steady_clock::time_point deadline);
    // A SET-CONTROL sent; then its answer awaited, and what it says taken.
    void Put(Line line, bool on);
    void Confirm(Line line, bool on, std::chrono::steady_clock::time_point deadline);
    void Send(const std::string& bytes, const std::string& doing);
    // Reads until done holds, the deadline passes (an error that says doing), or the connection
    // ends.
    void Await(const std::function<bool()>& done, const std::string& doing,
               std::chrono::steady_clock::time_point deadline);
    // The same, but false where until passes first, the connection kept.
    bool AwaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point until);
    void Handle(const TelnetComPort::Event& event);
    // The first answer about the line of control's kind, taken from those received.
    std::optional<TelnetComPort::Control> Answer(TelnetComPort::Control control);
    // Whether an answer about no line came, taken from those received.
    bool AnswerOfNoLine();
    [[noreturn]] void Dropped();

    NetworkAddress address_;
    std::string text_;
    Connector connect_;
    std::chrono::milliseconds patience_;
    std::optional<std::chrono::steady_clock::time_point> by_;
    // How long the last request was given, as the user is told it.
    std::chrono::milliseconds told_{};
    std::unique_ptr<NetworkStream> stream_;
    TelnetComPort::Reader reader_;
    std::optional<bool> agreed_;
    // Options the server offered (the first 256) or asked for, each refused once.
    std::bitset<512> refused_;
    std::vector<std::uint8_t> answers_;
    std::optional<InputLines> reported_;
    // TxD as this connection last set it; no server's word is taken for it. RTS and DTR too, for
    // a server that does not say.
    std::optional<bool> txd_;
    std::optional<bool> rts_;
    std::optional<bool> dtr_;
    // Whether the server does not say the lines' states: it left a question unanswered, or
    // answers every SET-CONTROL about no line.
    bool unreported_ = false;
    // Answers to such questions that may yet come, by kind of line.
    std::array<int, 3> owed_{};
    bool garbled_ = false;
};
