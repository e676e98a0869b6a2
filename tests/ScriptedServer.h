#pragma once

#include "routes/network/NetworkStream.h"
#include "routes/network/TelnetComPort.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A serial server that follows a script, on a thread of its own at the far end of a socket pair:
// it hears the client's Telnet messages one by one and sends back what the script says to each.
class ScriptedServer {
  public:
    using Script = std::function<std::string(const std::string& message)>;

    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            client_ = ends[0];
            server_ = ends[1];
        }
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    ~ScriptedServer() {
        thread_.request_stop();
        thread_.join();
        HangUp();
        if (client_ >= 0) {
            close(client_);
        }
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // The client's end, once.
    std::unique_ptr<NetworkStream> Stream() { return SocketStream(Descriptor(ClientEnd())); }
    int ClientEnd() {
        const int fd = client_;
        client_ = -1;
        return fd;
    }
    std::vector<std::string> Heard() {
        const std::lock_guard lock(mutex_);
        return heard_;
    }
    // What the socket cannot take at once is dropped, so that a server flooding a client that
    // no longer reads still ends.
    void Say(const std::string& bytes) {
        const std::lock_guard lock(mutex_);
        send(server_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Serves a connection of another kind, such as one over TCP, in place of its own socket's
    // far end.
    void Take(int connection) {
        const std::lock_guard lock(mutex_);
        if (server_ >= 0) {
            close(server_);
        }
        server_ = connection;
    }
    void HangUp() {
        const std::lock_guard lock(mutex_);
        if (server_ >= 0) {
            close(server_);
            server_ = -1;
        }
    }

  private:
    static constexpr char Iac = '\xff';

    void Serve(std::stop_token stop) {
        std::string pending;
        while (!stop.stop_requested()) {
            pollfd waiting{Server(), POLLIN, 0};
            if (waiting.fd < 0 || poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t length = recv(waiting.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (length <= 0) {
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(length));
            for (std::size_t size; (size = Whole(pending)) > 0; pending.erase(0, size)) {
                const std::string message = pending.substr(0, size);
                {
                    const std::lock_guard lock(mutex_);
                    heard_.push_back(message);
                }
                Say(script_(message));
            }
        }
    }
    int Server() {
        const std::lock_guard lock(mutex_);
        return server_;
    }
    // The length of the first whole message: a negotiation, a subnegotiation or a byte.
    static std::size_t Whole(const std::string& bytes) {
        if (bytes.empty()) {
            return 0;
        }
        if (bytes[0] != Iac) {
            return 1;
        }
        if (bytes.size() > 1 && bytes[1] == '\xfa') {
            for (std::size_t at = 2; at + 1 < bytes.size(); ++at) {
                if (bytes[at] == Iac && bytes[at + 1] == Iac) {
                    ++at;
                } else if (bytes[at] == Iac && bytes[at + 1] == '\xf0') {
                    return at + 2;
                }
            }
            return 0;
        }
        return bytes.size() >= 3 ? 3 : 0;
    }

    Script script_;
    std::mutex mutex_;
    std::vector<std::string> heard_;
    int client_ = -1;
    int server_ = -1;
    std::jthread thread_;
};

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (const int byte : bytes) {
        text += static_cast<char>(byte);
    }
    return text;
}

// A server's answer to SET-CONTROL, and its report of the inputs.
inline std::string Answered(int value) {
    return Bytes({255, 250, 44, 105, value, 255, 240});
}
inline std::string Reported(int state) {
    return state == 255 ? Bytes({255, 250, 44, 107, 255, 255, 255, 240})
                        : Bytes({255, 250, 44, 107, state, 255, 240});
}

// A well-behaved server: it takes the option, reports the inputs when asked to, does what each
// SET-CONTROL asks, and answers a question about a line with its state.
struct ComPortServer {
    int inputs = 0x30;
    bool breakOn = false, rts = false, dtr = true;
    // Whether it leaves every line as it is, and says so.
    bool stubborn = false;
    // Whether it answers a question about a line's state, which some servers never do.
    bool tellsState = true;
    // What it answers every SET-CONTROL with, where it has a dialect of its own, as the server
    // that answers each with its flow control (1); 0 for each line's state.
    int answersAll = 0;

    std::string operator()(const std::string& message) {
        if (message == TelnetComPort::Offer()) {
            return Bytes({255, 253, 44});
        }
        if (message == TelnetComPort::ReportInputs()) {
            return Reported(inputs);
        }
        if (message.size() == 7 && message.substr(0, 4) == Bytes({255, 250, 44, 5})) {
            const int value = static_cast<unsigned char>(message[4]);
            bool* const lines[] = {&breakOn, &dtr, &rts};
            if (value < 4 || value > 12) {
                return {};
            }
            if ((value - 4) % 3 == 0 && !tellsState) {
                return {};
            }
            bool& line = *lines[(value - 4) / 3];
            if ((value - 4) % 3 != 0 && !stubborn) {
                line = (value - 4) % 3 == 1;
            }
            if (answersAll) {
                return Answered(answersAll);
            }
            return Answered(value - (value - 4) % 3 + (line ? 1 : 2));
        }
        return {};
    }
};
