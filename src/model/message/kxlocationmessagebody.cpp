#include "model/message/kxlocationmessagebody.h"

#include <rapidjson/document.h>

#include <memory>

namespace kalvexo {

// "type", "addr", "lat", "lng"; withLocal changes nothing. A coordinate that is not finite is left
// out, which the reader takes as "no location" and so keeps the body as it was.
class KXLocationMessageBodyPrivate : public KXMessageBodyPrivate {
public:
    explicit KXLocationMessageBodyPrivate(KXLocationMessageBody& body) : KXMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool /*withLocal*/) override {
        putString(writer, ATTR_TYPE, ATTR_TYPE_LOCATION);
        putString(writer, ATTR_ADDR, body().address());
        putFiniteDouble(writer, ATTR_LAT, body().latitude());
        putFiniteDouble(writer, ATTR_LNG, body().longitude());
    }

    // The three fields change together or not at all; once both coordinates are taken, a missing
    // or non-string address clears the address.
    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        double latitude = 0.0;
        double longitude = 0.0;
        if (!getDouble(document, ATTR_LAT, latitude) || !getDouble(document, ATTR_LNG, longitude)) {
            return;
        }
        std::string address;
        getString(document, ATTR_ADDR, address);
        body().setLatitude(latitude);
        body().setLongitude(longitude);
        body().setAddress(address);
    }

private:
    KXLocationMessageBody& body() { return static_cast<KXLocationMessageBody&>(mBody); }
};

KXLocationMessageBody::KXLocationMessageBody()
    : KXMessageBody(), mLatitude(-999.0), mLongitude(-999.0) {}

KXLocationMessageBody::KXLocationMessageBody(const double& latitude, const double& longitude,
                                             const std::string& address)
    : KXMessageBody(), mLatitude(latitude), mLongitude(longitude), mAddress(address) {}

KXLocationMessageBody::~KXLocationMessageBody() = default;

std::unique_ptr<KXMessageBodyPrivate> KXLocationMessageBody::privatePart() {
    return std::make_unique<KXLocationMessageBodyPrivate>(*this);
}

}  // namespace kalvexo
