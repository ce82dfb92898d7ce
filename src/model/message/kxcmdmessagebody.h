#ifndef KALVEXO_KXCMDMESSAGEBODY_H
#define KALVEXO_KXCMDMESSAGEBODY_H

#include <string>
#include <utility>
#include <vector>

#include "model/message/kxmessagebody.h"

namespace kalvexo {

// A command for the receiving application (kind 6, stored word "cmd"): an action and an ordered
// list of string parameters (a key may repeat; nothing looks pairs up by key), plus the wish that
// only online receivers get it. The flag travels as the meta's route type and is not stored.
// Shared by pointer, never copied; no lock (see KXMessageBody).
class KXCmdMessageBody : public KXMessageBody {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    KXCmdMessageBody();
    explicit KXCmdMessageBody(const std::string& action);
    ~KXCmdMessageBody() override;

    const std::string& action() const { return mAction; }
    void setAction(const std::string& action) { mAction = action; }
    const Params& params() const { return mParams; }
    void setParams(const Params& params) { mParams = params; }
    bool isDeliverOnlineOnly() const { return mDeliverOnlineOnly; }
    void deliverOnlineOnly(bool onlineOnly) { mDeliverOnlineOnly = onlineOnly; }

    KXMessageBodyType type() const override { return COMMAND; }
    void dummy() const override {}

private:
    std::unique_ptr<KXMessageBodyPrivate> privatePart() override;

    std::string mAction;
    Params mParams;
    bool mDeliverOnlineOnly = false;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCMDMESSAGEBODY_H
