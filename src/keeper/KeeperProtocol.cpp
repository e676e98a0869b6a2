/*
 * Turns requests and answers into single lines of words parted by blanks and back, finds where the
 * keeper's socket belongs, and carries one text per datagram with a descriptor beside it if need
 * be. The encoders check nothing; the decoders take a text only where its verb, its count of words
 * and each word fit, and give nothing otherwise. A change of wording must therefore be made in an
 * encoder and its decoder together. The port is the last word of a request that has one, and
 * DecodeRequest relies on that.
 */
#include "KeeperProtocol.h"

#include "NetworkPorts.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KeeperProtocol {

namespace {

constexpr int Lines = TIOCM_DTR | TIOCM_RTS;

// Splits at whitespace, so several blanks count as one and no word is empty. Blank text gives no
// words at all, which both decoders check before they read the first.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// The whole word must be a number: "12x" stops before its end and is refused, as are an empty word
// and one too large for an int. A minus sign is accepted, so callers that want no negative must
// check for it.
std::optional<int> Number(const std::string& word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || word.empty()) {
        return std::nullopt;
    }
    return value;
}

// With TIOCM_DTR as 2 and TIOCM_RTS as 4, only 0, 2, 4 and 6 pass. A negative number has higher
// bits set and so fails the same test.
std::optional<int> LineBits(const std::string& word) {
    const std::optional<int> bits = Number(word);
    return bits && (*bits & ~Lines) == 0 ? bits : std::nullopt;
}

const char* LineState(const std::optional<bool>& on) {
    return !on ? "unknown" : *on ? "on" : "off";
}

// The place of a word here is the number that a Switch request carries in wanted, for encoding and
// decoding alike, so another order would switch another line.
constexpr const char* LineWords[] = {"txd", "rts", "dtr"};

} // namespace

// Parsing and writing the address again lets only one spelling of it pass, so that addresses can
// be compared as plain text.
bool NetworkNode(const std::string& text) {
    const std::optional<NetworkAddress> address = ParseNetworkAddress(text);
    return address && address->Text() == text;
}

// The limit of 64 counts "/dev/" too, which leaves 59 characters for the name. "/dev/ttyUSB0"
// passes; "/dev/pts/0" fails at its second slash and "/dev/.." at its leading dot. As no blank
// passes either, a node stays one word in a message.
bool DeviceNode(const std::string& path) {
    constexpr std::string_view dev = "/dev/";
    if (!path.starts_with(dev) || path.size() == dev.size() || path.size() > 64 ||
        path[dev.size()] == '.') {
        return false;
    }
    for (const char c : path.substr(dev.size())) {
        // A plain char may be negative, for which isalnum is undefined, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Keeping RTS while DTR is about to be switched on /dev/ttyUSB0 gives "keep 4 2 /dev/ttyUSB0".
std::string Encode(const Request& request) {
    switch (request.kind) {
    case Request::Keep:
        return "keep " + std::to_string(request.wanted) + " " + std::to_string(request.switching) +
               " " + request.device;
    case Request::Peek:
        return "peek " + request.device;
    case Request::Break:
        return std::string("break ") + (request.on ? "on " : "off ") + request.device;
    case Request::Release:
        return "release " + request.device;
    case Request::ReleaseAll:
        return "release-all";
    case Request::Switch:
        return std::string("switch ") + LineWords[request.wanted % 3] +
               (request.on ? " on " : " off ") + request.device;
    case Request::Read:
        return "read " + request.device;
    case Request::List:
        break;
    }
    return "list";
}

std::optional<Request> DecodeRequest(const std::string& text) {
    const std::vector<std::string> words = Words(text);
    if (words.empty() || text.size() > MaxMessage) {
        return std::nullopt;
    }
    Request request;
    const std::string& verb = words[0];
    if (verb == "list" || verb == "release-all") {
        if (words.size() != 1) {
            return std::nullopt;
        }
        request.kind = verb == "list" ? Request::List : Request::ReleaseAll;
        return request;
    }
    // The last word must be a port before the verb is looked at. A lone "peek" is its own last
    // word and is refused here, so the counts of words below include the verb.
    const bool network = NetworkNode(words.back());
    if (!DeviceNode(words.back()) && !network) {
        return std::nullopt;
    }
    request.device = words.back();
    if ((verb == "peek" || verb == "release") && words.size() == 2) {
        request.kind = verb == "peek" ? Request::Peek : Request::Release;
        return request;
    }
    if (network) {
        if (verb == "read" && words.size() == 2) {
            request.kind = Request::Read;
            return request;
        }
        if (verb == "switch" && words.size() == 4 && (words[2] == "on" || words[2] == "off")) {
            for (int line = 0; line < 3; ++line) {
                if (words[1] == LineWords[line]) {
                    request.kind = Request::Switch;
                    request.wanted = line;
                    request.on = words[2] == "on";
                    return request;
                }
            }
        }
        // Nothing else fits a network port: keep and break, further down, are reached with a
        // device node only.
        return std::nullopt;
    }
    if (verb == "break" && words.size() == 3 && (words[1] == "on" || words[1] == "off")) {
        request.kind = Request::Break;
        request.on = words[1] == "on";
        return request;
    }
    if (verb == "keep" && words.size() == 4) {
        const std::optional<int> wanted = LineBits(words[1]);
        const std::optional<int> switching = LineBits(words[2]);
        if (wanted && switching) {
            request.kind = Request::Keep;
            request.wanted = *wanted;
            request.switching = *switching;
            return request;
        }
    }
    return std::nullopt;
}

// Only the fields that belong to the answer's kind are written; whatever else is set in it is lost
// on the way.
std::string Encode(const Answer& answer) {
    switch (answer.kind) {
    case Answer::Kept:
        return std::string("kept ") + (answer.raised ? "raised " : "quiet ") +
               (!answer.txd   ? "unknown"
                : *answer.txd ? "on"
                              : "off");
    case Answer::NotKept:
        return "not-kept";
    case Answer::Failed:
        return "failed " + std::to_string(answer.error);
    case Answer::Done: {
        std::string text = "done";
        for (const std::string& device : answer.devices) {
            text += " " + device;
        }
        return text;
    }
    case Answer::Lines: {
        std::string text = "lines";
        for (const std::optional<bool>& line : answer.lines) {
            text += std::string(" ") + LineState(line);
        }
        return text;
    }
    case Answer::Said:
        return "said " + answer.said;
    case Answer::Refused:
        break;
    }
    return "refused";
}

std::optional<Answer> DecodeAnswer(const std::string& text) {
    const std::vector<std::string> words = Words(text);
    if (words.empty()) {
        return std::nullopt;
    }
    Answer answer;
    const std::string& verb = words[0];
    if (verb == "kept" && words.size() == 3 && (words[1] == "raised" || words[1] == "quiet") &&
        (words[2] == "on" || words[2] == "off" || words[2] == "unknown")) {
        answer.kind = Answer::Kept;
        answer.raised = words[1] == "raised";
        // For "unknown" txd stays empty, which is not the same as a break known to be off.
        if (words[2] != "unknown") {
            answer.txd = words[2] == "on";
        }
        return answer;
    }
    if (verb == "not-kept" && words.size() == 1) {
        answer.kind = Answer::NotKept;
        return answer;
    }
    if (verb == "failed" && words.size() == 2) {
        // An error is an errno value, so "failed 0" and "failed -5" are malformed.
        if (const std::optional<int> error = Number(words[1]); error && *error > 0) {
            answer.kind = Answer::Failed;
            answer.error = *error;
            return answer;
        }
        return std::nullopt;
    }
    // The verb and seven states make exactly eight words.
    if (verb == "lines" && words.size() == 1 + answer.lines.size()) {
        answer.kind = Answer::Lines;
        for (std::size_t index = 0; index < answer.lines.size(); ++index) {
            const std::string& state = words[index + 1];
            if (state != "unknown" && state != "on" && state != "off") {
                return std::nullopt;
            }
            if (state != "unknown") {
                answer.lines[index] = state == "on";
            }
        }
        return answer;
    }
    // Words skips leading blanks, so the verb alone does not prove that the text starts with it.
    // The five characters of "said " can be cut off only once that is checked; the rest keeps its
    // own blanks.
    if (verb == "said" && words.size() > 1 && text.starts_with("said ")) {
        answer.kind = Answer::Said;
        answer.said = text.substr(5);
        return answer;
    }
    // A lone "done" is an empty list, while one word that is no port spoils the whole answer.
    if (verb == "done") {
        answer.kind = Answer::Done;
        for (std::size_t index = 1; index < words.size(); ++index) {
            if (!DeviceNode(words[index]) && !NetworkNode(words[index])) {
                return std::nullopt;
            }
            answer.devices.push_back(words[index]);
        }
        return answer;
    }
    if (verb == "refused" && words.size() == 1) {
        answer.kind = Answer::Refused;
        return answer;
    }
    return std::nullopt;
}

// Fills either socket or nowhere, never both. Nothing is created here, nor is it checked whether a
// keeper listens.
Place KeeperPlace() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat directory {};
    if (!runtime || runtime[0] != '/') {
        return {{},
                "There is no runtime directory (XDG_RUNTIME_DIR is not set, as outside a "
                "login session), so no keeper holds the ports open between runs: each run "
                "opens its port, as its driver may then move lines at the open"};
    }
    // The directory's fields are read only once stat has filled them. Any right for group or
    // others rules it out: 0700 passes, 0750 leaves 050 and does not.
    if (stat(runtime, &directory) != 0 || !S_ISDIR(directory.st_mode) ||
        directory.st_uid != getuid() || (directory.st_mode & 077) != 0) {
        return {{},
                std::string("The runtime directory ") + runtime +
                    " is not this account's own, open to it alone, so no keeper holds the "
                    "ports open between runs: each run opens its port, as its driver may "
                    "then move lines at the open"};
    }
    return {std::string(runtime) + "/rs232tavrel-keeper", {}};
}

bool SendMessage(int socket, const std::string& text, int descriptor) {
    iovec data{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // Aligned as a cmsghdr, since the CMSG macros read and write the buffer as one.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    // Without a descriptor the control fields stay null, and the datagram carries text alone.
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the padding after the int that CMSG_SPACE counts when the buffer is
        // sized.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    // MSG_NOSIGNAL makes a peer that has gone an EPIPE error rather than a SIGPIPE that would end
    // the process.
    return sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> ReceiveMessage(int socket, int* descriptor) {
    // One byte more than allowed, so that a text of 4097 bytes is seen to be too long instead of
    // passing as one of 4096.
    std::string text(MaxMessage + 1, '\0');
    iovec data{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    // Whatever came with it is taken, so that no descriptor is left open unseen.
    int received = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&received, CMSG_DATA(header), sizeof(int));
        }
    }
    // A length of 0 is the peer's end and -1 a failure. The flags tell of text or control data
    // that was cut, and such a message is refused whole.
    const bool whole = length > 0 && static_cast<std::size_t>(length) <= MaxMessage &&
                       !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    // A descriptor that the caller does not ask for, or that came with a refused message, has no
    // owner and is closed here.
    if (!whole || !descriptor) {
        if (received >= 0) {
            close(received);
        }
        received = -1;
    }
    // Set on failure too, to -1, so the caller never reads an old value. Otherwise the descriptor
    // is now the caller's to close.
    if (descriptor) {
        *descriptor = received;
    }
    if (!whole) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace KeeperProtocol
