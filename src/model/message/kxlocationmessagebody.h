#ifndef KALVEXO_KXLOCATIONMESSAGEBODY_H
#define KALVEXO_KXLOCATIONMESSAGEBODY_H

#include <string>

#include "model/message/kxmessagebody.h"

namespace kalvexo {

// A shared location (kind 3, stored word "loc"): latitude, longitude and an address text. -999.0
// marks a coordinate that was never set; no unit, datum or range is checked. Shared by pointer,
// never copied; no lock (see KXMessageBody).
class KXLocationMessageBody : public KXMessageBody {
public:
    KXLocationMessageBody();
    KXLocationMessageBody(const double& latitude, const double& longitude, const std::string& address);
    ~KXLocationMessageBody() override;

    double latitude() const { return mLatitude; }
    void setLatitude(double latitude) { mLatitude = latitude; }
    double longitude() const { return mLongitude; }
    void setLongitude(double longitude) { mLongitude = longitude; }
    const std::string& address() const { return mAddress; }
    void setAddress(const std::string& address) { mAddress = address; }

    KXMessageBodyType type() const override { return LOCATION; }
    void dummy() const override {}

private:
    std::unique_ptr<KXMessageBodyPrivate> privatePart() override;

    double mLatitude;
    double mLongitude;
    std::string mAddress;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXLOCATIONMESSAGEBODY_H
