#ifndef KALVEXO_KXTEXTMESSAGEBODY_H
#define KALVEXO_KXTEXTMESSAGEBODY_H

#include <string>

#include "model/message/kxmessagebody.h"

namespace kalvexo {

class KXTextMessageBodyPrivate;

// A text body (kind 0, stored word "txt"): one UTF-8 text. Shared by pointer, never copied; no
// lock (see KXMessageBody).
class KXTextMessageBody : public KXMessageBody {
public:
    explicit KXTextMessageBody(const std::string& text);
    ~KXTextMessageBody() override;

    const std::string& text() const { return mText; }
    KXMessageBodyType type() const override { return TEXT; }
    void dummy() const override {}

private:
    friend class KXTextMessageBodyPrivate;
    std::unique_ptr<KXMessageBodyPrivate> privatePart() override;

    std::string mText;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXTEXTMESSAGEBODY_H
