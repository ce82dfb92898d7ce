/*
 * Pins down how file, image, video and voice bodies are built from local paths, written to JSON
 * and read back. Tests set fields on a body, encode it with or without the local members, and
 * decode the text into another body to compare. The length and status fields are linked: setting
 * DOWNLOADED looks at the stored path and length, so both must be in place before the status.
 * Decoding follows the same rule, and several tables depend on it. Members of the wrong JSON type
 * leave the body's earlier value alone, which is why many cases start from unusual values.
 */
#include "model/message/kxfilemessagebody.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model/message/kximagemessagebody.h"
#include "model/message/kxtestbodyjson.h"
#include "support/kxtesttempdir.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"

namespace kalvexo {
namespace {

using Status = KXFileMessageBody::KXDownloadStatus;

using test::decode;
using test::encode;
using test::isValidJson;

// Fills the file part of any attachment kind with distinct values.
void fillFile(KXFileMessageBody& body) {
    body.setDisplayName("name.bin");
    body.setLocalPath("/local/name.bin");
    body.setRemotePath("https://host/files/1");
    body.setSecretKey("secret-1");
    // The length is above the 32-bit range, so narrowing on the way through a setter or JSON would
    // show. It is also positive, so no later DOWNLOADED status would replace it with a size from
    // disk.
    body.setFileLength(5000000000);
    // FAILED differs both from the PENDING of an empty body and from the DOWNLOADED of one built
    // from a path, so a status that was not carried over cannot pass by chance.
    body.setDownloadStatus(Status::FAILED);
}

// Compares the file part that the attachment kinds share. Thumbnail, size and duration fields need
// their own checks in the calling test.
void expectSameFile(const KXFileMessageBody& actual, const KXFileMessageBody& expected) {
    EXPECT_EQ(actual.displayName(), expected.displayName());
    EXPECT_EQ(actual.localPath(), expected.localPath());
    EXPECT_EQ(actual.remotePath(), expected.remotePath());
    EXPECT_EQ(actual.secretKey(), expected.secretKey());
    EXPECT_EQ(actual.fileLength(), expected.fileLength());
    EXPECT_EQ(actual.downloadStatus(), expected.downloadStatus());
}

// Every text that no attachment codec takes anything from.
const std::vector<std::string> kIgnoredTexts = {"", "{", "[]", "\"s\"", "7", "{\"other\":1}"};

// GoogleTest builds a new fixture object for each test, so each test works with its own directory
// member. The image, video and voice fixtures derive from this one to reuse the directory under
// their own suite names.
class KXFileMessageBodyTest : public ::testing::Test {
protected:
    test::TempDir mDir;
};

// The display name is what follows the last slash or backslash, so a path ending in a slash gives
// an empty name and one without separators is its own name. The length comes from disk: 1234 for
// the written file, and 0 for a missing file, an empty path or a directory.
TEST_F(KXFileMessageBodyTest, LocalPathConstructor) {
    const std::string existing = mDir.write("report.pdf", std::string(1234, 'x'));
    const struct {
        std::string path;
        std::string displayName;
        int64_t length;
    } cases[] = {
        {existing, "report.pdf", 1234},
        {"/data/in/report.pdf", "report.pdf", 0},
        {"C:\\in\\report.pdf", "report.pdf", 0},
        {"/data/in/", "", 0},
        {"plain.txt", "plain.txt", 0},
        {"", "", 0},
        {mDir.path(), mDir.path().substr(mDir.path().rfind('/') + 1), 0},
    };
    for (const auto& c : cases) {
        KXFileMessageBody body(c.path, KXMessageBody::FILE);
        EXPECT_EQ(body.type(), KXMessageBody::FILE);
        EXPECT_EQ(body.displayName(), c.displayName) << c.path;
        EXPECT_EQ(body.localPath(), c.path);
        EXPECT_EQ(body.remotePath(), "");
        EXPECT_EQ(body.secretKey(), "");
        EXPECT_EQ(body.fileLength(), c.length) << c.path;
        // The status is DOWNLOADED even for the paths that lead to no file, so it does not show
        // that the file exists.
        EXPECT_EQ(body.downloadStatus(), Status::DOWNLOADED);
    }
    // Without a path the body starts as PENDING, the state that decoding tests later expect when
    // the text carries no usable status.
    KXFileMessageBody empty(KXMessageBody::FILE);
    EXPECT_EQ(empty.displayName(), "");
    EXPECT_EQ(empty.fileLength(), 0);
    EXPECT_EQ(empty.downloadStatus(), Status::PENDING);
}

// A length below 1 counts as unknown. With a 5-byte file, lengths 0 and -3 become 5 on DOWNLOADED,
// while 10 stays 10 although the disk disagrees. The other three states leave the length at 0, and
// so does DOWNLOADED when the path is empty or names no file.
TEST_F(KXFileMessageBodyTest, SuccessStatusTakesTheLengthFromDiskOnlyWhenUnknown) {
    const std::string file = mDir.write("f.bin", "12345");
    const struct {
        std::string localPath;
        int64_t length;
        Status status;
        int64_t expected;
    } cases[] = {
        {file, 0, Status::DOWNLOADED, 5},   {file, -3, Status::DOWNLOADED, 5},
        {file, 10, Status::DOWNLOADED, 10}, {file, 0, Status::FAILED, 0},
        {file, 0, Status::DOWNLOADING, 0},  {file, 0, Status::PENDING, 0},
        {"", 0, Status::DOWNLOADED, 0},     {mDir.file("none"), 0, Status::DOWNLOADED, 0},
    };
    for (const auto& c : cases) {
        KXFileMessageBody body(KXMessageBody::FILE);
        // The path and length go in before the status, because the status setter reads both at the
        // moment it is called. Setting the path afterwards would leave the length at 0.
        body.setLocalPath(c.localPath);
        body.setFileLength(c.length);
        body.setDownloadStatus(c.status);
        EXPECT_EQ(body.downloadStatus(), c.status);
        EXPECT_EQ(body.fileLength(), c.expected) << c.localPath << " " << c.length << " " << c.status;
    }
    // A number outside the enum is stored as it is, neither rejected nor mapped to a known state.
    KXFileMessageBody outOfRange(KXMessageBody::FILE);
    outOfRange.setDownloadStatus(static_cast<Status>(42));
    EXPECT_EQ(outOfRange.downloadStatus(), 42);
}

// Whole strings are compared, so the order of the members is part of what is checked. The local
// path and status appear only when the second argument is true, and they come last.
TEST_F(KXFileMessageBodyTest, WritesItsMembersInOrder) {
    KXFileMessageBody empty(KXMessageBody::FILE);
    // An empty secret is left out altogether, while an empty url or filename is still written as
    // an empty string.
    EXPECT_EQ(encode(empty), "{\"type\":\"file\",\"url\":\"\",\"filename\":\"\",\"file_length\":0}");
    EXPECT_EQ(encode(empty, true),
              "{\"type\":\"file\",\"url\":\"\",\"filename\":\"\",\"file_length\":0,\"localPath\":\"\","
              "\"attachmentDownloadStatus\":3}");
    KXFileMessageBody full(KXMessageBody::FILE);
    // With a secret set, the member appears between the filename and the length. The status is
    // written as its number: 2 here for FAILED, and 3 above for PENDING.
    fillFile(full);
    EXPECT_EQ(encode(full, true),
              "{\"type\":\"file\",\"url\":\"https://host/files/1\",\"filename\":\"name.bin\",\"secret\":"
              "\"secret-1\",\"file_length\":5000000000,\"localPath\":\"/local/name.bin\","
              "\"attachmentDownloadStatus\":2}");
}

// The first three cases fix the order of decoding. When the text holds length 0 and status 1, the
// result is the file's 7 bytes, which works only if path and length are applied before the status.
// A length of 10 is known and stays. Fractions, strings and numbers beyond the signed 64-bit range
// leave the old length, and 2.0 is not accepted as a status. The status 4294967296 would turn into
// 0 if it were cut to 32 bits, so it has to be refused before narrowing.
TEST_F(KXFileMessageBodyTest, ReadingMembers) {
    const std::string file = mDir.write("f.bin", "1234567");
    const std::string path = "\"localPath\":\"" + file + "\"";
    const struct {
        std::string text;
        int64_t length;
        Status status;
        std::string secret;
    } cases[] = {
        {"{" + path + ",\"attachmentDownloadStatus\":1}", 7, Status::DOWNLOADED, "old"},
        {"{" + path + ",\"file_length\":10,\"attachmentDownloadStatus\":1}", 10, Status::DOWNLOADED, "old"},
        {"{" + path + ",\"file_length\":0,\"attachmentDownloadStatus\":1}", 7, Status::DOWNLOADED, "old"},
        {"{\"file_length\":1.5}", -1, Status::PENDING, "old"},
        {"{\"file_length\":\"10\"}", -1, Status::PENDING, "old"},
        {"{\"file_length\":18446744073709551615}", -1, Status::PENDING, "old"},
        {"{\"file_length\":1099511627776}", 1099511627776, Status::PENDING, "old"},
        {"{\"attachmentDownloadStatus\":2.0,\"secret\":\"s\"}", -1, Status::PENDING, "s"},
        {"{\"attachmentDownloadStatus\":4294967296,\"secret\":7}", -1, Status::PENDING, "old"},
    };
    for (const auto& c : cases) {
        KXFileMessageBody body(KXMessageBody::FILE);
        body.setSecretKey("old");
        // Starting at -1 separates a member that was ignored, which leaves -1, from one that was
        // read as 0. It also counts as unknown, so the first case can take its 7 from disk.
        body.setFileLength(-1);
        decode(body, c.text);
        EXPECT_EQ(body.fileLength(), c.length) << c.text;
        EXPECT_EQ(body.downloadStatus(), c.status) << c.text;
        EXPECT_EQ(body.secretKey(), c.secret) << c.text;
    }
    // Covers empty and broken text, JSON that is not an object, and an object with no known
    // member. None of them may throw or reset a field, so the body must still equal a second one
    // filled the same way.
    for (const std::string& text : kIgnoredTexts) {
        KXFileMessageBody body(KXMessageBody::FILE);
        fillFile(body);
        KXFileMessageBody expected(KXMessageBody::FILE);
        fillFile(expected);
        decode(body, text);
        expectSameFile(body, expected);
    }
}

// Encoding with the local members keeps the six file fields. FAILED passes through decoding
// without touching the disk, so it does not matter that the local path names no real file.
TEST_F(KXFileMessageBodyTest, RoundTrip) {
    KXFileMessageBody body(KXMessageBody::FILE);
    fillFile(body);
    KXFileMessageBody fresh(KXMessageBody::FILE);
    decode(fresh, encode(body, true));
    expectSameFile(fresh, body);

    // Without the local members the status and path stay at the fresh body's.
    KXFileMessageBody remoteOnly(KXMessageBody::FILE);
    decode(remoteOnly, encode(body, false));
    EXPECT_EQ(remoteOnly.localPath(), "");
    EXPECT_EQ(remoteOnly.downloadStatus(), Status::PENDING);
    EXPECT_EQ(remoteOnly.remotePath(), body.remotePath());

    // No secret written, none read back; an unknown length with status 1 comes back from disk.
    const std::string file = mDir.write("g.bin", "abc");
    KXFileMessageBody local(file, KXMessageBody::FILE);
    // The constructor already took length 3 from disk, so it is cleared to make the JSON carry
    // length 0 with status 1. Decoding then measures the file again and finds 3, which needs the
    // file to be still there.
    local.setFileLength(0);
    KXFileMessageBody restored(KXMessageBody::FILE);
    decode(restored, encode(local, true));
    EXPECT_EQ(restored.secretKey(), "");
    EXPECT_EQ(restored.fileLength(), 3);
}

class KXImageMessageBodyTest : public KXFileMessageBodyTest {};

// An empty thumbnail path makes the picture its own thumbnail: path, name p.png and length 300 are
// taken from it. A thumbnail path that is given but missing on disk does not fall back. It keeps
// its own path and name and gets length 0.
TEST_F(KXImageMessageBodyTest, Constructors) {
    const std::string picture = mDir.write("p.png", std::string(300, 'p'));
    const std::string thumb = mDir.write("t.png", std::string(30, 't'));

    KXImageMessageBody empty;
    EXPECT_EQ(empty.type(), KXMessageBody::IMAGE);
    EXPECT_EQ(empty.downloadStatus(), Status::PENDING);
    EXPECT_EQ(empty.thumbnailDownloadStatus(), Status::PENDING);
    EXPECT_EQ(empty.thumbnailFileLength(), 0);
    EXPECT_EQ(empty.size().width, 0.0);
    EXPECT_EQ(empty.thumbnailSize().height, 0.0);

    const struct {
        std::string picture;
        std::string thumbnail;
        std::string thumbnailPath;
        std::string thumbnailName;
        int64_t thumbnailLength;
    } cases[] = {
        {picture, thumb, thumb, "t.png", 30},
        {picture, "", picture, "p.png", 300},
        {"", "", "", "", 0},
        {picture, mDir.file("missing.png"), mDir.file("missing.png"), "missing.png", 0},
    };
    for (const auto& c : cases) {
        KXImageMessageBody body(c.picture, c.thumbnail);
        EXPECT_EQ(body.localPath(), c.picture);
        EXPECT_EQ(body.downloadStatus(), Status::DOWNLOADED);
        EXPECT_EQ(body.thumbnailLocalPath(), c.thumbnailPath) << c.thumbnail;
        EXPECT_EQ(body.thumbnailDisplayName(), c.thumbnailName) << c.thumbnail;
        EXPECT_EQ(body.thumbnailFileLength(), c.thumbnailLength) << c.thumbnail;
        // As with the picture itself, building from paths marks the thumbnail DOWNLOADED whether
        // or not a file was found.
        EXPECT_EQ(body.thumbnailDownloadStatus(), Status::DOWNLOADED);
        EXPECT_EQ(body.thumbnailRemotePath(), "");
        EXPECT_EQ(body.thumbnailSecretKey(), "");
    }
}

// The thumbnail follows the same length rule as the file, but on its own path and length. FAILED
// leaves 0, DOWNLOADED fills in 6, and a stored 10 survives a second DOWNLOADED. The picture's
// length stays 0 throughout, which shows that the two lengths are not mixed up.
TEST_F(KXImageMessageBodyTest, ThumbnailStatusRule) {
    const std::string thumb = mDir.write("t.png", "123456");
    KXImageMessageBody body;
    body.setThumbnailLocalPath(thumb);
    body.setThumbnailDownloadStatus(Status::FAILED);
    EXPECT_EQ(body.thumbnailFileLength(), 0);
    body.setThumbnailDownloadStatus(Status::DOWNLOADED);
    EXPECT_EQ(body.thumbnailFileLength(), 6);
    body.setThumbnailFileLength(10);
    body.setThumbnailDownloadStatus(Status::DOWNLOADED);
    EXPECT_EQ(body.thumbnailFileLength(), 10);
    EXPECT_EQ(body.fileLength(), 0);
}

// The picture's size sits between the filename and the length, and both numbers are written with a
// decimal point. The reader depends on that, since it takes a size only from floating-point
// numbers.
TEST_F(KXImageMessageBodyTest, WritesItsMembersInOrder) {
    KXImageMessageBody empty;
    EXPECT_EQ(encode(empty),
              "{\"type\":\"img\",\"url\":\"\",\"filename\":\"\",\"size\":{\"width\":0.0,\"height\":0.0},"
              "\"file_length\":0}");

    // Without a thumbnail remote path the remote thumbnail block is left out, whatever else is set.
    KXImageMessageBody noRemoteThumb;
    noRemoteThumb.setThumbnailDisplayName("t.png");
    noRemoteThumb.setThumbnailFileLength(9);
    noRemoteThumb.setThumbnailSize(KXImageMessageBody::Size(1.0, 2.0));
    noRemoteThumb.setThumbnailSecretKey("ts");
    EXPECT_EQ(encode(noRemoteThumb), encode(empty));
    // The thumbnail's local path and status belong to the local members and are written without a
    // remote path. The name, length, size and secret set above do not appear even here, so they
    // are lost when such a body is stored.
    EXPECT_EQ(encode(noRemoteThumb, true),
              "{\"type\":\"img\",\"url\":\"\",\"filename\":\"\",\"size\":{\"width\":0.0,\"height\":0.0},"
              "\"file_length\":0,\"localPath\":\"\",\"attachmentDownloadStatus\":3,\"thumbLocalPath\":\"\","
              "\"thumbnailDownloadStatus\":3}");

    // A remote path alone brings in the whole remote thumbnail block, with empty name, zero length
    // and zero size. The thumbnail secret is still left out when empty, just like the picture's.
    KXImageMessageBody remoteThumbNoSecret;
    remoteThumbNoSecret.setThumbnailRemotePath("tu");
    EXPECT_EQ(
        encode(remoteThumbNoSecret),
        "{\"type\":\"img\",\"url\":\"\",\"filename\":\"\",\"size\":{\"width\":0.0,\"height\":0.0},"
        "\"file_length\":0,\"thumb\":\"tu\",\"thumbFilename\":\"\",\"thumbFileLength\":0,\"thumbSize\":{"
        "\"thumbWidth\":0.0,\"thumbHeight\":0.0}}");
}

// JSON has no way to write NaN or infinity, so such a number would make the whole text unreadable.
// Each component is replaced on its own: a NaN width becomes 0.0 while the height beside it stays
// 480.0.
TEST_F(KXImageMessageBodyTest, NonFiniteSizesAreWrittenAsZero) {
    KXImageMessageBody body;
    body.setSize(KXImageMessageBody::Size(std::numeric_limits<double>::quiet_NaN(), 480.0));
    // Without this path the thumbnail size would not be written at all, and the check on it below
    // would have nothing to find.
    body.setThumbnailRemotePath("tu");
    body.setThumbnailSize(KXImageMessageBody::Size(64.0, -std::numeric_limits<double>::infinity()));
    const std::string json = encode(body, true);
    ASSERT_TRUE(isValidJson(json)) << json;
    EXPECT_NE(json.find("\"size\":{\"width\":0.0,\"height\":480.0}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"thumbSize\":{\"thumbWidth\":64.0,\"thumbHeight\":0.0}"), std::string::npos)
        << json;
    KXImageMessageBody fresh;
    decode(fresh, json);
    EXPECT_EQ(fresh.size().width, 0.0);
    EXPECT_EQ(fresh.size().height, 480.0);
    EXPECT_EQ(fresh.thumbnailSize().height, 0.0);
}

// A size is taken only when it is an object whose two members are both floating-point: 640 and 480
// as integers, a lone width or an array change nothing, while 6.4e1 is read as 64.0. The thumbnail
// size has its own member names, so plain width and height inside it are ignored. Thumbnail length
// 0 with status 1 becomes the 4 bytes on disk, and 10 is kept.
TEST_F(KXImageMessageBodyTest, ReadingMembers) {
    const std::string thumb = mDir.write("t.png", "1234");
    struct Expected {
        std::string thumbRemote;
        std::string thumbSecret;
        double width;
        double thumbWidth;
        int64_t thumbLength;
    };
    const struct {
        std::string text;
        Expected expected;
    } cases[] = {
        // Missing "thumb" and "thumb_secret" fall back to the picture's, as read before them.
        {"{\"url\":\"u\",\"secret\":\"s\"}", {"u", "s", 1.0, 1.0, 1}},
        {"{}", {"old-url", "old-secret", 1.0, 1.0, 1}},
        {"{\"thumb\":5,\"thumb_secret\":null}", {"old-url", "old-secret", 1.0, 1.0, 1}},
        {"{\"url\":\"u\",\"thumb\":\"tu\",\"thumb_secret\":\"ts\"}", {"tu", "ts", 1.0, 1.0, 1}},
        {"{\"size\":{\"width\":640,\"height\":480}}", {"old-url", "old-secret", 1.0, 1.0, 1}},
        {"{\"size\":{\"width\":640.0}}", {"old-url", "old-secret", 1.0, 1.0, 1}},
        {"{\"size\":{\"width\":640.0,\"height\":480.0}}", {"old-url", "old-secret", 640.0, 1.0, 1}},
        {"{\"size\":[640.0,480.0]}", {"old-url", "old-secret", 1.0, 1.0, 1}},
        {"{\"thumbSize\":{\"thumbWidth\":6.4e1,\"thumbHeight\":48.0}}",
         {"old-url", "old-secret", 1.0, 64.0, 1}},
        {"{\"thumbSize\":{\"width\":64.0,\"height\":48.0}}", {"old-url", "old-secret", 1.0, 1.0, 1}},
        {"{\"thumbLocalPath\":\"" + thumb + "\",\"thumbFileLength\":0,\"thumbnailDownloadStatus\":1}",
         {"old-url", "old-secret", 1.0, 1.0, 4}},
        {"{\"thumbLocalPath\":\"" + thumb + "\",\"thumbFileLength\":10,\"thumbnailDownloadStatus\":1}",
         {"old-url", "old-secret", 1.0, 1.0, 10}},
        {"{\"thumbFileLength\":1.5}", {"old-url", "old-secret", 1.0, 1.0, 1}},
    };
    for (const auto& c : cases) {
        KXImageMessageBody body;
        body.setRemotePath("old-url");
        body.setSecretKey("old-secret");
        // No case expects this value back. Even an empty object replaces it with the picture's
        // path, so decoding into a body that is already filled does not keep its thumbnail path.
        body.setThumbnailRemotePath("old-thumb");
        // Starting sizes and length of 1 make an ignored member visible, since a value read as
        // zero would differ from it.
        body.setSize(KXImageMessageBody::Size(1.0, 1.0));
        body.setThumbnailSize(KXImageMessageBody::Size(1.0, 1.0));
        body.setThumbnailFileLength(1);
        decode(body, c.text);
        EXPECT_EQ(body.thumbnailRemotePath(), c.expected.thumbRemote) << c.text;
        EXPECT_EQ(body.thumbnailSecretKey(), c.expected.thumbSecret) << c.text;
        EXPECT_EQ(body.size().width, c.expected.width) << c.text;
        // Width and height change together or not at all, so the expected height follows from the
        // width: 480.0 goes with 640.0, and otherwise both stay at 1.0.
        EXPECT_EQ(body.size().height, c.expected.width == 640.0 ? 480.0 : 1.0) << c.text;
        EXPECT_EQ(body.thumbnailSize().width, c.expected.thumbWidth) << c.text;
        EXPECT_EQ(body.thumbnailFileLength(), c.expected.thumbLength) << c.text;
    }
    // Text that is no JSON object must end decoding before the fallbacks run. Otherwise the empty
    // picture path would overwrite the stored thumbnail path.
    for (const std::string& text : kIgnoredTexts) {
        if (text == "{\"other\":1}") continue;  // an object: the thumbnail fallbacks apply
        KXImageMessageBody body;
        body.setThumbnailRemotePath("kept");
        decode(body, text);
        EXPECT_EQ(body.thumbnailRemotePath(), "kept") << text;
    }
}

TEST_F(KXImageMessageBodyTest, RoundTrip) {
    KXImageMessageBody body;
    fillFile(body);
    // Numbers such as 480.5 and 64.25 have exact binary forms, so the decoded doubles can be
    // compared for plain equality.
    body.setSize(KXImageMessageBody::Size(640.0, 480.5));
    body.setThumbnailRemotePath("https://host/thumbs/1");
    body.setThumbnailSecretKey("thumb-secret");
    body.setThumbnailDisplayName("t.png");
    body.setThumbnailLocalPath("/local/t.png");
    body.setThumbnailFileLength(77);
    body.setThumbnailSize(KXImageMessageBody::Size(64.25, 48.0));
    // This status differs from the FAILED that the picture carries and from the default, so
    // swapping the two status members would be noticed.
    body.setThumbnailDownloadStatus(Status::DOWNLOADING);

    KXImageMessageBody fresh;
    decode(fresh, encode(body, true));
    expectSameFile(fresh, body);
    EXPECT_EQ(fresh.thumbnailRemotePath(), body.thumbnailRemotePath());
    EXPECT_EQ(fresh.thumbnailSecretKey(), body.thumbnailSecretKey());
    EXPECT_EQ(fresh.thumbnailDisplayName(), body.thumbnailDisplayName());
    EXPECT_EQ(fresh.thumbnailLocalPath(), body.thumbnailLocalPath());
    EXPECT_EQ(fresh.thumbnailFileLength(), 77);
    EXPECT_EQ(fresh.thumbnailDownloadStatus(), Status::DOWNLOADING);
    EXPECT_EQ(fresh.size().height, 480.5);
    EXPECT_EQ(fresh.thumbnailSize().width, 64.25);

    // Without a thumbnail remote path the thumbnail's remote fields come back as the picture's.
    body.setThumbnailRemotePath("");
    KXImageMessageBody reduced;
    decode(reduced, encode(body, true));
    EXPECT_EQ(reduced.thumbnailRemotePath(), body.remotePath());
    EXPECT_EQ(reduced.thumbnailSecretKey(), body.secretKey());
    // The source body still holds the name t.png, length 77 and a size. They were not written, so
    // the new body shows its own starting values.
    EXPECT_EQ(reduced.thumbnailDisplayName(), "");
    EXPECT_EQ(reduced.thumbnailFileLength(), 0);
    EXPECT_EQ(reduced.thumbnailSize().width, 0.0);
    // The local path survives because it is written with the local members, independent of the
    // remote path.
    EXPECT_EQ(reduced.thumbnailLocalPath(), "/local/t.png");

    // A thumbnail remote path without its own secret takes the picture's secret.
    body.setThumbnailRemotePath("https://host/thumbs/1");
    body.setThumbnailSecretKey("");
    KXImageMessageBody sharedSecret;
    decode(sharedSecret, encode(body, true));
    // An empty thumbnail secret is not written, and the reader fills the gap with the picture's
    // secret. A body whose thumbnail has no secret therefore does not come back unchanged.
    EXPECT_EQ(sharedSecret.thumbnailSecretKey(), "secret-1");
}

class KXVideoMessageBodyTest : public KXFileMessageBodyTest {};

// The video's name and length come from its path, as for a plain file. The thumbnail path is
// stored as given and marked DOWNLOADED, though nothing was written there. Size and duration stay
// 0, so the caller has to set them.
TEST_F(KXVideoMessageBodyTest, ConstructorsAndThumbnailStatus) {
    KXVideoMessageBody empty;
    EXPECT_EQ(empty.type(), KXMessageBody::VIDEO);
    EXPECT_EQ(empty.downloadStatus(), Status::PENDING);
    EXPECT_EQ(empty.thumbnailDownloadStatus(), Status::PENDING);
    EXPECT_EQ(empty.duration(), 0);

    const std::string video = mDir.write("v.mp4", std::string(99, 'v'));
    KXVideoMessageBody body(video, "/t/v.jpg");
    EXPECT_EQ(body.displayName(), "v.mp4");
    EXPECT_EQ(body.fileLength(), 99);
    EXPECT_EQ(body.downloadStatus(), Status::DOWNLOADED);
    EXPECT_EQ(body.thumbnailLocalPath(), "/t/v.jpg");
    EXPECT_EQ(body.thumbnailDownloadStatus(), Status::DOWNLOADED);
    EXPECT_EQ(body.size().width, 0.0);
    EXPECT_EQ(body.duration(), 0);

    // The thumbnail status never reads a file size.
    KXVideoMessageBody status;
    // The thumbnail path points at a real 99-byte file on purpose. If the thumbnail status used
    // the file rule, the video's own length would become 99 instead of staying 0.
    status.setThumbnailLocalPath(video);
    status.setThumbnailDownloadStatus(Status::DOWNLOADED);
    EXPECT_EQ(status.thumbnailDownloadStatus(), Status::DOWNLOADED);
    EXPECT_EQ(status.fileLength(), 0);
}

// Unlike an image, a video writes its thumb member even when it is empty, and places it after the
// local file members. The member named length is the duration, while file_length is the size in
// bytes.
TEST_F(KXVideoMessageBodyTest, WritesItsMembersInOrder) {
    KXVideoMessageBody empty;
    EXPECT_EQ(encode(empty),
              "{\"type\":\"video\",\"url\":\"\",\"filename\":\"\",\"size\":{\"width\":0.0,\"height\":0.0},"
              "\"length\":0,\"file_length\":0,\"thumb\":\"\"}");
    EXPECT_EQ(
        encode(empty, true),
        "{\"type\":\"video\",\"url\":\"\",\"filename\":\"\",\"size\":{\"width\":0.0,\"height\":0.0},"
        "\"length\":0,\"file_length\":0,\"localPath\":\"\",\"attachmentDownloadStatus\":3,\"thumb\":\"\","
        "\"thumbLocalPath\":\"\",\"thumbnailDownloadStatus\":3}");

    // The replacement of numbers that JSON cannot hold applies to videos too, and again only the
    // affected component turns into 0.0.
    KXVideoMessageBody nonFinite;
    nonFinite.setSize(KXVideoMessageBody::Size(std::numeric_limits<double>::infinity(), 720.0));
    const std::string json = encode(nonFinite);
    EXPECT_TRUE(isValidJson(json));
    EXPECT_NE(json.find("\"size\":{\"width\":0.0,\"height\":720.0}"), std::string::npos) << json;
}

// The duration must be an integer that fits an int: 12 is taken, 12.5 is not rounded, and
// 2147483648, one above the 32-bit maximum, leaves the old 5. The file length accepts 5000000000
// but not 12.0. In the last case the length 0 from the text replaces the starting 1, and status 1
// then fills in the 8 bytes from disk.
TEST_F(KXVideoMessageBodyTest, ReadingMembers) {
    const std::string video = mDir.write("v.mp4", "12345678");
    const struct {
        std::string text;
        double width;
        int duration;
        int64_t length;
    } cases[] = {
        {"{\"size\":{\"width\":640,\"height\":480}}", 1.0, 5, 1},
        {"{\"size\":{\"width\":640.0,\"height\":480.0}}", 640.0, 5, 1},
        {"{\"size\":{\"width\":640.0}}", 1.0, 5, 1},
        {"{\"size\":{\"width\":640.0,\"height\":\"480.0\"}}", 1.0, 5, 1},
        {"{\"length\":12.5}", 1.0, 5, 1},
        {"{\"length\":12}", 1.0, 12, 1},
        {"{\"length\":2147483648}", 1.0, 5, 1},
        {"{\"file_length\":5000000000}", 1.0, 5, 5000000000},
        {"{\"file_length\":12.0}", 1.0, 5, 1},
        {"{\"file_length\":0,\"localPath\":\"" + video + "\",\"attachmentDownloadStatus\":1}", 1.0, 5, 8},
    };
    for (const auto& c : cases) {
        KXVideoMessageBody body;
        body.setSize(KXVideoMessageBody::Size(1.0, 1.0));
        body.setDuration(5);
        body.setFileLength(1);
        decode(body, c.text);
        EXPECT_EQ(body.size().width, c.width) << c.text;
        EXPECT_EQ(body.duration(), c.duration) << c.text;
        EXPECT_EQ(body.fileLength(), c.length) << c.text;
    }
    // The object without known members is not skipped here, as it is for images. A video has no
    // fallback from a missing thumb to its own url, so the stored thumbnail path must stay.
    for (const std::string& text : kIgnoredTexts) {
        KXVideoMessageBody body;
        fillFile(body);
        body.setThumbnailRemotePath("kept");
        decode(body, text);
        EXPECT_EQ(body.thumbnailRemotePath(), "kept") << text;
        EXPECT_EQ(body.fileLength(), 5000000000) << text;
    }
}

TEST_F(KXVideoMessageBodyTest, RoundTrip) {
    KXVideoMessageBody body;
    fillFile(body);
    body.setSize(KXVideoMessageBody::Size(1280.0, 720.0));
    body.setDuration(93);
    body.setThumbnailRemotePath("https://host/thumbs/2");
    body.setThumbnailSecretKey("thumb-secret");
    body.setThumbnailLocalPath("/local/v.jpg");
    body.setThumbnailDownloadStatus(Status::FAILED);

    KXVideoMessageBody fresh;
    decode(fresh, encode(body, true));
    expectSameFile(fresh, body);
    EXPECT_EQ(fresh.size().width, 1280.0);
    EXPECT_EQ(fresh.size().height, 720.0);
    EXPECT_EQ(fresh.duration(), 93);
    EXPECT_EQ(fresh.thumbnailRemotePath(), body.thumbnailRemotePath());
    EXPECT_EQ(fresh.thumbnailSecretKey(), body.thumbnailSecretKey());
    EXPECT_EQ(fresh.thumbnailLocalPath(), body.thumbnailLocalPath());
    EXPECT_EQ(fresh.thumbnailDownloadStatus(), Status::FAILED);

    // Without the local members neither status is in the text, so both stay at the new body's
    // PENDING although the source holds FAILED twice.
    KXVideoMessageBody remoteOnly;
    decode(remoteOnly, encode(body, false));
    EXPECT_EQ(remoteOnly.downloadStatus(), Status::PENDING);
    EXPECT_EQ(remoteOnly.thumbnailDownloadStatus(), Status::PENDING);
}

class KXVoiceMessageBodyTest : public KXFileMessageBodyTest {};

// The duration is written under length, between the optional secret and the file length. A voice
// body has no size or thumbnail members. The constructor takes the duration from the caller and
// the byte length, 10 here, from disk.
TEST_F(KXVoiceMessageBodyTest, ConstructorsAndMembers) {
    KXVoiceMessageBody empty;
    EXPECT_EQ(empty.type(), KXMessageBody::VOICE);
    EXPECT_EQ(empty.downloadStatus(), Status::PENDING);
    EXPECT_EQ(encode(empty),
              "{\"type\":\"audio\",\"url\":\"\",\"filename\":\"\",\"length\":0,\"file_length\":0}");
    EXPECT_EQ(
        encode(empty, true),
        "{\"type\":\"audio\",\"url\":\"\",\"filename\":\"\",\"length\":0,\"file_length\":0,\"localPath\":"
        "\"\",\"attachmentDownloadStatus\":3}");

    const std::string recording = mDir.write("a.amr", "0123456789");
    KXVoiceMessageBody body(recording, 7);
    EXPECT_EQ(body.displayName(), "a.amr");
    EXPECT_EQ(body.fileLength(), 10);
    EXPECT_EQ(body.downloadStatus(), Status::DOWNLOADED);
    EXPECT_EQ(body.duration(), 7);
    body.setSecretKey("s");
    EXPECT_EQ(encode(body),
              "{\"type\":\"audio\",\"url\":\"\",\"filename\":\"a.amr\",\"secret\":\"s\",\"length\":7,"
              "\"file_length\":10}");

    // The recording still exists, but its length is already known from the text, so the decoded
    // DOWNLOADED status leaves it at 10.
    KXVoiceMessageBody fresh;
    decode(fresh, encode(body, true));
    expectSameFile(fresh, body);
    EXPECT_EQ(fresh.duration(), 7);
}

// The last two cases differ only in the file length member. Without it the body keeps its known
// length 1 in spite of status 1. With an explicit 0 the length becomes unknown and the 5 bytes on
// disk are taken.
TEST_F(KXVoiceMessageBodyTest, ReadingMembers) {
    const std::string recording = mDir.write("a.amr", "abcde");
    const struct {
        std::string text;
        int duration;
        int64_t length;
    } cases[] = {
        {"{\"length\":7.5}", 3, 1},
        {"{\"length\":7}", 7, 1},
        {"{\"length\":\"7\"}", 3, 1},
        {"{\"localPath\":\"" + recording + "\",\"attachmentDownloadStatus\":1}", 3, 1},
        {"{\"file_length\":0,\"localPath\":\"" + recording + "\",\"attachmentDownloadStatus\":1}", 3, 5},
    };
    for (const auto& c : cases) {
        KXVoiceMessageBody body;
        body.setDuration(3);
        body.setFileLength(1);
        decode(body, c.text);
        EXPECT_EQ(body.duration(), c.duration) << c.text;
        EXPECT_EQ(body.fileLength(), c.length) << c.text;
    }
    // A new body starts with length 0, which already counts as unknown, so path and status in the
    // text are enough to get the size from disk.
    KXVoiceMessageBody unknownLength;
    decode(unknownLength, "{\"localPath\":\"" + recording + "\",\"attachmentDownloadStatus\":1}");
    EXPECT_EQ(unknownLength.fileLength(), 5);
    for (const std::string& text : kIgnoredTexts) {
        KXVoiceMessageBody body;
        fillFile(body);
        // A duration other than the default 0 shows that ignored text leaves the voice field alone
        // as well as the shared file fields.
        body.setDuration(3);
        decode(body, text);
        EXPECT_EQ(body.duration(), 3) << text;
        EXPECT_EQ(body.remotePath(), "https://host/files/1") << text;
    }
}

}  // namespace
}  // namespace kalvexo
