#ifndef KALVEXO_KXNGROUP_H
#define KALVEXO_KXNGROUP_H

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXGroup;
class KXGroupManager;

// "KXMucSetting": no members yet.
class KXNMucSetting : public KXNPlainWrap<KXNMucSetting> {
public:
    static constexpr uint64_t kClassRow = 29;
    static constexpr const char* kClassName = "KXMucSetting";
    static constexpr KXNClassId kClassId = KXNClassId::MucSetting;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXMucSharedFile": no members yet.
class KXNMucSharedFile : public KXNPlainWrap<KXNMucSharedFile> {
public:
    static constexpr uint64_t kClassRow = 30;
    static constexpr const char* kClassName = "KXMucSharedFile";
    static constexpr KXNClassId kClassId = KXNClassId::MucSharedFile;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXGroup": a group record shared with the engine (empty when none was given); no members yet.
class KXNGroup : public KXNPlainWrap<KXNGroup> {
public:
    static constexpr uint64_t kClassRow = 31;
    static constexpr const char* kClassName = "KXGroup";
    static constexpr KXNClassId kClassId = KXNClassId::Group;
    using KXNPlainWrap::KXNPlainWrap;

    void setGroup(std::shared_ptr<KXGroup> group) { mGroup = std::move(group); }
    const std::shared_ptr<KXGroup>& getGroup() const { return mGroup; }

private:
    std::shared_ptr<KXGroup> mGroup;
};

// "KXGroupManagerListener": no members yet.
class KXNGroupManagerListener : public KXNPlainWrap<KXNGroupManagerListener> {
public:
    static constexpr uint64_t kClassRow = 32;
    static constexpr const char* kClassName = "KXGroupManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::GroupManagerListener;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXGroupManager": the client's group manager; no members yet.
class KXNGroupManager : public KXNManagerWrap<KXNGroupManager, KXGroupManager> {
public:
    static constexpr uint64_t kClassRow = 33;
    static constexpr const char* kClassName = "KXGroupManager";
    static constexpr KXNClassId kClassId = KXNClassId::GroupManager;
    using KXNManagerWrap::KXNManagerWrap;

    void setGroupManager(KXGroupManager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                         Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNGROUP_H
