// A plain HTTP client for the dashboard's server tests: raw requests over a
// loopback socket, so that malformed ones can be sent too.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace quillfen::dashboard::testing {

// A connection to the server on loopback, closed with the object.
class Client {
public:
    explicit Client(unsigned short port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot connect to port " << port;
        timeval wait{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Client() { close(fd_); }
    void Send(const std::string &text) { ASSERT_EQ(write(fd_, text.data(), text.size()), ssize_t(text.size())); }
    // What came within the receive timeout, or up to the server's close.
    std::string ReadSome() {
        char buffer[65536];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }
    std::string ReadAll() {
        std::string all;
        for (std::string part = ReadSome(); !part.empty(); part = ReadSome())
            all += part;
        return all;
    }

private:
    int fd_ = -1;
};

// Text as a query parameter's value: every byte but letters and digits
// percent-encoded.
inline std::string url_encoded(const std::string &text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
        if (std::isalnum(c))
            out += char(c);
        else
            out += {'%', HEX[c >> 4], HEX[c & 15]};
    return out;
}

inline std::string status_line(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }
inline std::string body(const std::string &answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// The whole answer to a raw request.
inline std::string ask(unsigned short port, const std::string &request) {
    Client client(port);
    client.Send(request);
    return client.ReadAll();
}

// The whole answer to a GET of target, with more header lines.
inline std::string get(unsigned short port, const std::string &target, const std::string &headers = "") {
    return ask(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n");
}

}  // namespace quillfen::dashboard::testing
