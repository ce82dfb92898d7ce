// The file-kind bodies under the threads that share them: the chat manager's transfer workers set
// paths, secrets and states while the script thread and the store read the same body. Run under
// ThreadSanitizer, a field read without the body's lock is reported as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxmessageencoder.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using Status = KXFileMessageBody::KXDownloadStatus;

constexpr int kRounds = 2000;
constexpr int kReaders = 3;

// One field: write(i) stores round i's value; whole() reads it and tells whether it is the start
// value or one a writer stored, in one piece; holds(i) tells whether it holds round i's value.
struct Field {
    std::string name;
    std::function<void(int)> write;
    std::function<bool()> whole;
    std::function<bool(int)> holds;
};

// Long enough to live on the heap, so a torn copy shows as a wrong text or a crash.
std::string textOf(const std::string& name, int round) {
    return name + std::string(40, '-') + std::to_string(round);
}

bool isTextOf(const std::string& name, const std::string& value) {
    const std::string prefix = name + std::string(40, '-');
    if (value.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = value.substr(prefix.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
           std::stoi(digits) < kRounds;
}

Field textField(const std::string& name, std::function<void(const std::string&)> set,
                std::function<std::string()> get) {
    const std::string start = get();
    return {name, [=](int i) { set(textOf(name, i)); },
            [=] {
                const std::string value = get();
                return value == start || isTextOf(name, value);
            },
            [=](int i) { return get() == textOf(name, i); }};
}

// Lengths from 1 up, so the DOWNLOADED rule (which only fills a length below 1) never overwrites one.
Field lengthField(const std::string& name, std::function<void(int64_t)> set, std::function<int64_t()> get) {
    const int64_t start = get();
    return {name, [=](int i) { set(int64_t{5000000000} + i); },
            [=] {
                const int64_t value = get();
                return value == start || (value >= 5000000000 && value < 5000000000 + kRounds);
            },
            [=](int i) { return get() == int64_t{5000000000} + i; }};
}

const Status kStates[] = {Status::DOWNLOADING, Status::DOWNLOADED, Status::FAILED, Status::PENDING};

Field statusField(const std::string& name, std::function<void(Status)> set, std::function<Status()> get) {
    return {name, [=](int i) { set(kStates[i % 4]); },
            [=] {
                const Status value = get();
                return value >= Status::DOWNLOADING && value <= Status::PENDING;
            },
            [=](int i) { return get() == kStates[i % 4]; }};
}

// Width and height always written together as (i, 2i): a size read in two halves breaks that.
Field sizeField(const std::string& name, std::function<void(const KXMediaSize&)> set,
                std::function<KXMediaSize()> get) {
    return {name, [=](int i) { set(KXMediaSize(i, 2.0 * i)); },
            [=] {
                const KXMediaSize value = get();
                return value.height == 2.0 * value.width;
            },
            [=](int i) {
                const KXMediaSize value = get();
                return value.width == i && value.height == 2.0 * i;
            }};
}

Field durationField(std::function<void(int)> set, std::function<int()> get) {
    return {"duration", [=](int i) { set(i); },
            [=] {
                const int value = get();
                return value >= 0 && value < kRounds;
            },
            [=](int i) { return get() == i; }};
}

std::vector<Field> fileFields(const std::shared_ptr<KXFileMessageBody>& b) {
    return {
        textField(
            "displayName", [b](const std::string& v) { b->setDisplayName(v); },
            [b] { return b->displayName(); }),
        textField(
            "localPath", [b](const std::string& v) { b->setLocalPath(v); }, [b] { return b->localPath(); }),
        textField(
            "remotePath", [b](const std::string& v) { b->setRemotePath(v); },
            [b] { return b->remotePath(); }),
        textField(
            "secretKey", [b](const std::string& v) { b->setSecretKey(v); }, [b] { return b->secretKey(); }),
        lengthField(
            "fileLength", [b](int64_t v) { b->setFileLength(v); }, [b] { return b->fileLength(); }),
        statusField(
            "downloadStatus", [b](Status s) { b->setDownloadStatus(s); },
            [b] { return b->downloadStatus(); }),
    };
}

// The thumbnail and size fields images and videos both have.
template <typename Body>
std::vector<Field> visualFields(const std::shared_ptr<Body>& b) {
    std::vector<Field> fields = fileFields(b);
    std::vector<Field> more = {
        textField(
            "thumbnailLocalPath", [b](const std::string& v) { b->setThumbnailLocalPath(v); },
            [b] { return b->thumbnailLocalPath(); }),
        textField(
            "thumbnailRemotePath", [b](const std::string& v) { b->setThumbnailRemotePath(v); },
            [b] { return b->thumbnailRemotePath(); }),
        textField(
            "thumbnailSecretKey", [b](const std::string& v) { b->setThumbnailSecretKey(v); },
            [b] { return b->thumbnailSecretKey(); }),
        statusField(
            "thumbnailDownloadStatus", [b](Status s) { b->setThumbnailDownloadStatus(s); },
            [b] { return b->thumbnailDownloadStatus(); }),
        sizeField(
            "size", [b](const KXMediaSize& s) { b->setSize(s); }, [b] { return b->size(); }),
    };
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

std::vector<Field> imageFields(const std::shared_ptr<KXImageMessageBody>& b) {
    std::vector<Field> fields = visualFields(b);
    std::vector<Field> more = {
        textField(
            "thumbnailDisplayName", [b](const std::string& v) { b->setThumbnailDisplayName(v); },
            [b] { return b->thumbnailDisplayName(); }),
        lengthField(
            "thumbnailFileLength", [b](int64_t v) { b->setThumbnailFileLength(v); },
            [b] { return b->thumbnailFileLength(); }),
        sizeField(
            "thumbnailSize", [b](const KXMediaSize& s) { b->setThumbnailSize(s); },
            [b] { return b->thumbnailSize(); }),
    };
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

std::vector<Field> videoFields(const std::shared_ptr<KXVideoMessageBody>& b) {
    std::vector<Field> fields = visualFields(b);
    std::vector<Field> more = {
        durationField([b](int v) { b->setDuration(v); }, [b] { return b->duration(); }),
    };
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

std::vector<Field> voiceFields(const std::shared_ptr<KXVoiceMessageBody>& b) {
    std::vector<Field> fields = fileFields(b);
    fields.push_back(durationField([b](int v) { b->setDuration(v); }, [b] { return b->duration(); }));
    return fields;
}

struct Kind {
    const char* name;
    std::shared_ptr<KXFileMessageBody> body;
    std::vector<Field> fields;
};

// One writer per field and readers of every field (and of the stored JSON of the whole body)
// until the writers are done; then every field holds its writer's last value.
void runKind(const Kind& kind) {
    SCOPED_TRACE(kind.name);
    std::atomic<int> writing{static_cast<int>(kind.fields.size())};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            do {
                for (const Field& field : kind.fields) {
                    if (!field.whole()) ++faults;
                }
            } while (writing.load() > 0);
        });
    }
    threads.emplace_back([&] {
        do {
            if (KXMessageEncoder::encodeBodyToJson(*kind.body, true).find("\"url\"") == std::string::npos)
                ++faults;
        } while (writing.load() > 0);
    });
    for (const Field& field : kind.fields) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) field.write(i);
            --writing;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    for (const Field& field : kind.fields) EXPECT_TRUE(field.holds(kRounds - 1)) << field.name;
}

TEST(KXFileBodyConcurrencyTest, TransferWritersAndReadersOfEveryFileKind) {
    test::TempDir dir;
    const std::string picture = dir.write("picture.jpg", std::string(300, 'p'));
    auto file = std::make_shared<KXFileMessageBody>(picture, KXMessageBody::FILE);
    auto image = std::make_shared<KXImageMessageBody>(picture, "");
    auto video = std::make_shared<KXVideoMessageBody>(picture, "");
    auto voice = std::make_shared<KXVoiceMessageBody>(picture, 3);
    const std::vector<Kind> kinds = {
        {"file", file, fileFields(file)},
        {"image", image, imageFields(image)},
        {"video", video, videoFields(video)},
        {"voice", voice, voiceFields(voice)},
    };
    for (const Kind& kind : kinds) runKind(kind);
}

// The DOWNLOADED rule reads the length from the file at the local path: with the path changing on
// another thread, the length taken is the size of one of the paths, never of a torn one.
TEST(KXFileBodyConcurrencyTest, DownloadedStateTakesTheLengthOfAPathThatWasStored) {
    test::TempDir dir;
    const std::string small = dir.write("small.bin", std::string(10, 's'));
    const std::string large = dir.write("large.bin", std::string(2000, 'l'));
    for (int round = 0; round < 200; ++round) {
        auto image = std::make_shared<KXImageMessageBody>();
        std::thread paths([&] {
            for (int i = 0; i < 20; ++i) {
                image->setLocalPath(i % 2 ? small : large);
                image->setThumbnailLocalPath(i % 2 ? large : small);
            }
        });
        image->setDownloadStatus(Status::DOWNLOADED);
        image->setThumbnailDownloadStatus(Status::DOWNLOADED);
        paths.join();
        for (int64_t length : {image->fileLength(), image->thumbnailFileLength()}) {
            EXPECT_TRUE(length == 0 || length == 10 || length == 2000) << length;
        }
    }
}

}  // namespace
}  // namespace kalvexo
