#ifndef KALVEXO_BENCH_KXBENCHWIRE_H
#define KALVEXO_BENCH_KXBENCHWIRE_H

// The wire of the benchmarks' plain protocol clients, built on the generated schema classes alone:
// a blocking TCP socket, a frame as a 4-byte big-endian length and its record, and a reader of
// such frames. Used from one thread at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "protocol/generated/virlo.pb.h"
#include "protocol/jid.h"

namespace kalvexo {
namespace bench {

inline void setJid(pb::JID* jid, const protocol::JID& from) {
    jid->set_app_key(from.appkey());
    jid->set_name(from.userName());
    jid->set_domain(from.domain());
    if (!from.clientResource().empty()) jid->set_client_resource(from.clientResource());
}

// A socket to host:port, or throws.
inline int connectTo(const char* host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

inline void writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        done += static_cast<size_t>(n);
    }
}

// The record with its length prefix, as it goes on the wire.
inline std::string framed(const pb::Virlo& record) {
    const size_t size = record.ByteSizeLong();
    std::string frame(4 + size, '\0');
    frame[0] = static_cast<char>(size >> 24);
    frame[1] = static_cast<char>(size >> 16);
    frame[2] = static_cast<char>(size >> 8);
    frame[3] = static_cast<char>(size);
    record.SerializeToArray(&frame[4], static_cast<int>(size));
    return frame;
}

// Reads whole frames from a socket that its owner keeps open.
class FrameReader {
public:
    explicit FrameReader(int fd) : mFd(fd) {}

    // The next frame's record, parsed; throws when the socket ends or the record is not one.
    pb::Virlo readFrame() {
        while (mBuffer.size() - mOffset < 4 || mBuffer.size() - mOffset - 4 < length()) fill();
        const uint32_t size = length();
        pb::Virlo record;
        if (!record.ParseFromArray(mBuffer.data() + mOffset + 4, static_cast<int>(size)))
            throw std::runtime_error("bad frame");
        mOffset += 4 + size;
        if (mOffset == mBuffer.size()) {
            mBuffer.clear();
            mOffset = 0;
        }
        return record;
    }

private:
    uint32_t length() const {
        const auto* p = reinterpret_cast<const unsigned char*>(mBuffer.data() + mOffset);
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    void fill() {
        if (mOffset > 0) {  // keep the buffer from growing with what was read
            mBuffer.erase(0, mOffset);
            mOffset = 0;
        }
        char chunk[65536];
        const ssize_t n = ::recv(mFd, chunk, sizeof(chunk), 0);
        if (n <= 0) throw std::runtime_error("receive failed");
        mBuffer.append(chunk, static_cast<size_t>(n));
    }

    int mFd;
    std::string mBuffer;
    size_t mOffset = 0;
};

}  // namespace bench
}  // namespace kalvexo

#endif  // KALVEXO_BENCH_KXBENCHWIRE_H
