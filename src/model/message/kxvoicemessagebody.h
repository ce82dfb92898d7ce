#ifndef KALVEXO_KXVOICEMESSAGEBODY_H
#define KALVEXO_KXVOICEMESSAGEBODY_H

#include <string>

#include "model/message/kxfilemessagebody.h"

namespace kalvexo {

// A voice recording (kind 4, stored word "audio"): a file body plus the recording's duration.
// Shared by pointer, never copied; guarded by the file part's mMutex (see KXFileMessageBody).
class KXVoiceMessageBody : public KXFileMessageBody {
public:
    // An empty file part of kind 4, duration 0.
    KXVoiceMessageBody();
    // The file part from localPath (DOWNLOADED), with the given duration.
    KXVoiceMessageBody(const std::string& localPath, int duration);
    ~KXVoiceMessageBody() override;

    int duration() const { return guarded(mDuration); }
    void setDuration(int duration) { assign(mDuration, duration); }

private:
    std::unique_ptr<KXMessageBodyPrivate> privatePart() override;

    int mDuration;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXVOICEMESSAGEBODY_H
