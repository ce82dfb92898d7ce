#ifndef KALVEXO_BENCH_KXBENCHRAWCLIENT_H
#define KALVEXO_BENCH_KXBENCHRAWCLIENT_H

// The baseline of the end-to-end benchmarks (bench/e2e_bench.cpp and the add-on's bench module): a
// plain protocol client on one blocking TCP socket to the loopback chat server, frames built and
// parsed with the generated schema classes and nothing of the engine's on the measured paths (the
// login frame, not measured, is the engine's own). Plain frames, no compression: what the server
// answers a token login with, as for the engine. Used from one thread at a time.
// SyncedFile is the other half of a send's plain form: one small write made durable.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/kxbenchwire.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/jid.h"
#include "protocol/provision.h"
#include "protocol/virlo.h"

namespace kalvexo {
namespace bench {

using BenchClock = std::chrono::steady_clock;

inline double microsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One control call of the chat server on a plain socket (a blocked JavaScript thread cannot make
// one itself): POST /__control/<path> with the JSON body; true on a 200.
inline bool postControl(const char* host, int port, const std::string& path, const std::string& body) {
    const int fd = connectTo(host, port);
    writeAll(fd, "POST /__control/" + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
                     "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return answer.compare(0, 12, "HTTP/1.1 200") == 0;
}

class RawClient {
public:
    // Connects and logs in with a token (any token: the loopback server takes it).
    RawClient(const char* host, int port, const protocol::JID& user, const std::string& resource)
        : mFd(connectTo(host, port)), mUser(user), mFrames(mFd) {
        protocol::Provision login;
        login.setResource(resource);
        writeAll(mFd, protocol::Virlo(login, user, "tok-" + user.userName(), protocol::Provision::COMPRESS_NONE)
                          .serialize2String(nullptr, nullptr));
        if (mFrames.readFrame().command() != pb::Virlo_Command_PROVISION)
            throw std::runtime_error("raw login failed");
        mPull.set_version(pb::Virlo_Version_VIRLO_V1);
        mPull.set_command(pb::Virlo_Command_SYNC);
        mPull.set_compress_algorimth(0);
        mPull.add_encrypt_type(pb::ENCRYPT_NONE);
    }
    ~RawClient() { ::close(mFd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Waits for a NOTICE, then pulls its queue page by page to the last one, parsing every body
    // and reading its texts. Answers the bodies read.
    uint64_t receiveNoticedQueue() {
        pb::Virlo frame = mFrames.readFrame();
        while (frame.command() != pb::Virlo_Command_NOTICE) frame = mFrames.readFrame();
        pb::CommNotice notice;
        if (!notice.ParseFromString(frame.payload())) throw std::runtime_error("bad notice");
        pb::CommSyncUL pull;
        *pull.mutable_queue() = notice.queue();
        uint64_t bodies = 0;
        for (uint64_t key = 0;;) {
            pull.set_key(key);
            mPull.set_payload(pull.SerializeAsString());
            writeAll(mFd, framed(mPull));
            pb::Virlo reply = mFrames.readFrame();
            pb::CommSyncDL page;
            if (reply.command() != pb::Virlo_Command_SYNC || !page.ParseFromString(reply.payload()))
                throw std::runtime_error("bad page");
            for (const pb::Meta& meta : page.metas()) {
                pb::MessageBody body;
                if (!body.ParseFromString(meta.payload())) throw std::runtime_error("bad body");
                size_t text = 0;
                for (const pb::MessageBody_Content& content : body.contents()) text += content.text().size();
                mTextBytes += text;
                ++bodies;
            }
            if (page.is_last() || !page.has_next_key()) return bodies;
            key = page.next_key();
        }
    }

    // One text message to `to` uploaded and its ack read; false when the ack is missing or refuses.
    bool sendAndAck(const protocol::JID& to, const std::string& text) {
        pb::MessageBody body;
        body.set_type(pb::MessageBody_Type_CHAT);
        setJid(body.mutable_from(), mUser);
        setJid(body.mutable_to(), to);
        pb::MessageBody_Content* content = body.add_contents();
        content->set_type(pb::MessageBody_Content_Type_TEXT);
        content->set_text(text);
        pb::CommSyncUL upload;
        pb::Meta* meta = upload.mutable_meta();
        const uint64_t id = ++mNextId;
        meta->set_id(id);
        setJid(meta->mutable_to(), to);
        meta->set_ns(pb::Meta_NameSpace_CHAT);
        meta->set_payload(body.SerializeAsString());
        mPull.set_payload(upload.SerializeAsString());
        writeAll(mFd, framed(mPull));
        for (;;) {
            pb::Virlo reply = mFrames.readFrame();
            pb::CommSyncDL ack;
            if (reply.command() != pb::Virlo_Command_SYNC || !ack.ParseFromString(reply.payload())) continue;
            if (ack.meta_id() != id) continue;
            return !ack.has_status() || ack.status().error_code() == pb::Status_ErrorCode_OK;
        }
    }

    uint64_t textBytes() const { return mTextBytes; }

private:
    int mFd = -1;
    protocol::JID mUser;
    pb::Virlo mPull;  // the upload frame's fields, its payload set per frame
    FrameReader mFrames;
    uint64_t mNextId = 0;
    uint64_t mTextBytes = 0;
};

// A file in a folder on the store's disk: appends a small record and makes it durable with one
// fdatasync, the least a send that survives a crash must pay once.
class SyncedFile {
public:
    explicit SyncedFile(const std::string& path) : mPath(path) {
        mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (mFd < 0) throw std::runtime_error("cannot open " + path);
    }
    ~SyncedFile() {
        ::close(mFd);
        ::unlink(mPath.c_str());
    }
    SyncedFile(const SyncedFile&) = delete;
    SyncedFile& operator=(const SyncedFile&) = delete;

    // Microseconds of one write of `bytes` and its fdatasync.
    double append(const std::string& bytes) {
        const auto start = BenchClock::now();
        if (::write(mFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fdatasync(mFd) != 0)
            throw std::runtime_error("write failed");
        return microsSince(start);
    }

private:
    std::string mPath;
    int mFd = -1;
};

}  // namespace bench
}  // namespace kalvexo

#endif  // KALVEXO_BENCH_KXBENCHRAWCLIENT_H
