#ifndef KALVEXO_KXMESSAGEBODY_H
#define KALVEXO_KXMESSAGEBODY_H

#include <rapidjson/fwd.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kxbaseobject.h"

namespace kalvexo {

// The compact writer of the stored message JSON; KXAttributeValue::write expects exactly this type.
using KXJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Keys and kind words of the body objects in the stored message JSON.
constexpr char ATTR_TYPE[] = "type";
constexpr char ATTR_TYPE_TXT[] = "txt";
constexpr char ATTR_TYPE_IMG[] = "img";
constexpr char ATTR_TYPE_VIDEO[] = "video";
constexpr char ATTR_TYPE_LOCATION[] = "loc";
constexpr char ATTR_TYPE_VOICE[] = "audio";
constexpr char ATTR_TYPE_FILE[] = "file";
constexpr char ATTR_TYPE_COMMAND[] = "cmd";
constexpr char ATTR_MSG[] = "msg";
constexpr char ATTR_ADDR[] = "addr";
constexpr char ATTR_LAT[] = "lat";
constexpr char ATTR_LNG[] = "lng";
constexpr char ATTR_ACTION[] = "action";
constexpr char ATTR_PARAMS[] = "param";
constexpr char ATTR_URL[] = "url";
constexpr char ATTR_FILENAME[] = "filename";
constexpr char ATTR_SECRET[] = "secret";
constexpr char ATTR_FILELEN[] = "file_length";
constexpr char ATTR_LOCALPATH[] = "localPath";
constexpr char ATTR_ATTACHMENTDOWNLOADSTATUS[] = "attachmentDownloadStatus";
constexpr char ATTR_LENGTH[] = "length";
constexpr char ATTR_SIZE[] = "size";
constexpr char ATTR_SIZE_WIDTH[] = "width";
constexpr char ATTR_SIZE_HEIGHT[] = "height";
constexpr char ATTR_THUMB_REMOTE[] = "thumb";
constexpr char ATTR_THUMB_SECRET[] = "thumb_secret";
constexpr char ATTR_THUMB_FILENAME[] = "thumbFilename";
constexpr char ATTR_THUMB_FILELEN[] = "thumbFileLength";
constexpr char ATTR_THUMB_SIZE[] = "thumbSize";
constexpr char ATTR_THUMB_SIZE_WIDTH[] = "thumbWidth";
constexpr char ATTR_THUMB_SIZE_HEIGHT[] = "thumbHeight";
constexpr char ATTR_THUMB_LOCALPATH[] = "thumbLocalPath";
constexpr char ATTR_THUMB_DOWNLOADSTATUS[] = "thumbnailDownloadStatus";

class KXMessageBodyPrivate;

// Common base of the seven body kinds. The kind is fixed at construction; the body's JSON codec is a
// KXMessageBodyPrivate of its most derived kind, which that kind makes.
//
// Bodies are held by shared pointer by messages and callers and are never copied. The text,
// location and command kinds take no lock: only the script thread changes them. The file kinds,
// which transfer workers change, guard their fields themselves (see KXFileMessageBody).
//
// Many thousands are held with a loaded history, so the base holds no field: the kind and the codec
// come from the most derived class (a text body is its vtable pointer and its text).
class KXMessageBody : public KXBaseObject {
public:
    enum KXMessageBodyType : int32_t {
        TEXT = 0,
        IMAGE = 1,
        VIDEO = 2,
        LOCATION = 3,
        VOICE = 4,
        FILE = 5,
        COMMAND = 6,
    };

    ~KXMessageBody() override;
    KXMessageBody(const KXMessageBody&) = delete;
    KXMessageBody& operator=(const KXMessageBody&) = delete;

    virtual KXMessageBodyType type() const = 0;
    // Only makes the base abstract.
    virtual void dummy() const = 0;

protected:
    KXMessageBody();

private:
    friend class KXMessageEncoder;
    // The codec of the most derived kind bound to this body, for one use; null for a kind with none.
    // The codecs hold nothing but that binding, so each encoding or decoding makes its own.
    virtual std::unique_ptr<KXMessageBodyPrivate> privatePart();
};

// The JSON codec of one body, bound to the body that owns it. Called only by KXMessageEncoder, on
// the thread that stores or loads the message; takes no lock.
//
// encodeBody writes members only (the encoder opens and closes the body's object), "type" first;
// withLocal adds the members that only make sense on this device (local paths, download states).
// decodeBody reads one body object's text into the body: text that does not parse, or whose root is
// not an object, changes nothing; a member that is missing or of the wrong JSON type leaves its
// field as it was unless the kind says otherwise.
class KXMessageBodyPrivate {
public:
    explicit KXMessageBodyPrivate(KXMessageBody& body) : mBody(body) {}
    virtual void encodeBody(KXJsonWriter& writer, bool withLocal) = 0;
    virtual void decodeBody(std::string text) = 0;
    virtual ~KXMessageBodyPrivate() = default;

    KXMessageBodyPrivate(const KXMessageBodyPrivate&) = delete;
    KXMessageBodyPrivate& operator=(const KXMessageBodyPrivate&) = delete;

protected:
    // Readers: each looks the key up in an object and, only when the value has the asked JSON type,
    // stores it and returns true; otherwise out is left as it was. Strings end at their first NUL;
    // an int takes only a JSON integer in the signed 32-bit range, an int64 one in the signed 64-bit
    // range, a double only a number written with a fraction or an exponent.
    static bool parseObject(const std::string& text, rapidjson::Document& document);
    static bool getString(const rapidjson::Value& object, const char* key, std::string& out);
    static bool getInt(const rapidjson::Value& object, const char* key, int32_t& out);
    static bool getInt64(const rapidjson::Value& object, const char* key, int64_t& out);
    static bool getDouble(const rapidjson::Value& object, const char* key, double& out);
    // An object under key holding both widthKey and heightKey as doubles; all or nothing.
    static bool getSize(const rapidjson::Value& object, const char* key, const char* widthKey,
                        const char* heightKey, double& width, double& height);

    // Writers of one member each. Strings stop at their first NUL.
    static void putString(KXJsonWriter& writer, const char* key, const std::string& value);
    static void putInt(KXJsonWriter& writer, const char* key, int32_t value);
    static void putInt64(KXJsonWriter& writer, const char* key, int64_t value);
    // Writes nothing for a value that is not finite: JSON has no form for it, and the writer
    // would leave the text broken.
    static void putFiniteDouble(KXJsonWriter& writer, const char* key, double value);
    // An object of two doubles; a value that is not finite is written as 0.0, so the member that
    // readers expect is always there.
    static void putSize(KXJsonWriter& writer, const char* key, const char* widthKey, const char* heightKey,
                        double width, double height);

    KXMessageBody& mBody;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMESSAGEBODY_H
