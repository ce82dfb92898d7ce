#ifndef KALVEXO_MESSAGEBODYCONTENT_H
#define KALVEXO_MESSAGEBODYCONTENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/basenode.h"
#include "protocol/keyvalue.h"
#include "protocol/generated/messagebody.pb.h"

namespace kalvexo {
namespace protocol {

// One content item of a message body (text, image, video, location, voice, file or command) held
// in one owned pb::MessageBody_Content, plus the command parameters it owns.
//
// Filled completely by one thread before it is handed to a body: the body copies the record when
// the item is added, so later setter calls no longer reach the wire. No lock.
class MessageBodyContent : public BaseNode {
public:
    enum ContentType : int32_t {
        TEXT = 0,
        IMAGE = 1,
        VIDEO = 2,
        LOCATION = 3,
        VOICE = 4,
        FILE = 5,
        COMMAND = 6,
    };

    // A picture size: width first, then height.
    struct Size {
        Size(double width, double height) : width(width), height(height) {}
        double width;
        double height;
    };

    // An invalid type is left absent.
    explicit MessageBodyContent(ContentType type);
    // A deep copy, then one KeyValue per params record, in order.
    explicit MessageBodyContent(const pb::MessageBody_Content& record);
    // A view of an item of the owner's record, its parameters views too: changes reach that
    // record, which must outlive the item unless ownRecord() is called first.
    MessageBodyContent(RecordView, pb::MessageBody_Content& record);
    // Parses the bytes; a failure is not reported and the parameter list stays empty even when the
    // bytes hold parameters.
    explicit MessageBodyContent(const std::string& bytes);
    ~MessageBodyContent() override;

    // -1 when absent.
    int32_t type() const;

    // These store also an empty text: the field is then present and empty on the wire.
    void setText(const std::string& text);
    void setAddress(const std::string& address);
    void setDisplayName(const std::string& displayName);
    void setRemotePath(const std::string& remotePath);
    void setSecretKey(const std::string& secretKey);
    void setAction(const std::string& action);
    const std::string& text() const;
    const std::string& address() const;
    const std::string& displayName() const;
    const std::string& remotePath() const;
    const std::string& secretKey() const;
    const std::string& action() const;

    void setLatitude(double latitude);
    void setLongitude(double longitude);
    double latitude() const;
    double longitude() const;

    // Unsigned on this side, the same 32 bits in the signed wire field (4294967295 travels as -1).
    void setFileLength(uint32_t fileLength);
    void setDuration(uint32_t duration);
    void setThumbnailFileLength(uint32_t fileLength);
    uint32_t fileLength() const;
    uint32_t duration() const;
    uint32_t thumbnailFileLength() const;

    // Stored only when width and height are both above 0; otherwise the size becomes absent (an
    // earlier one is dropped). Absent reads 0 x 0.
    void setSize(const Size& size);
    void setThumbnailSize(const Size& size);
    Size size() const;
    Size thumbnailSize() const;

    // An empty text leaves the field out of the wire record (an earlier value is dropped).
    void setThumbnailRemotePath(const std::string& path);
    void setThumbnailSecretKey(const std::string& secretKey);
    void setThumbnailDisplayName(const std::string& displayName);
    const std::string& thumbnailRemotePath() const;
    const std::string& thumbnailSecretKey() const;
    const std::string& thumbnailDisplayName() const;

    // Takes ownership; null is ignored. A copy of the pair's record goes into params now.
    void addCommandParam(KeyValue* param);
    // Owned by the item, valid while it lives.
    const std::vector<KeyValue*>& commandParams() const { return mParams; }

    const pb::MessageBody_Content& pb() const { return *mRecord; }
    // A view takes copies of its record and its parameters' records for its own.
    void ownRecord();

    // Debug text; both secret keys print as "***".
    std::string toString() override;

private:
    RecordPtr<pb::MessageBody_Content> mRecord;  // never null
    std::vector<KeyValue*> mParams;                    // owned, in params order
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_MESSAGEBODYCONTENT_H
