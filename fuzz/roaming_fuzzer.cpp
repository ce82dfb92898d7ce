// A roaming page (a sync download of a conversation's server-side history) as the chat manager of
// user alice handles it: handed to handleSync as the answer of a pull, its messages cached, then
// handed out page by page to an application that continues from the page's newest message, each
// page stored. The first byte picks the conversation, its kind and the page size, the rest is the
// page. Every input starts from an empty store and a new chat manager; nothing goes on the
// network (the session is not logged in, so a fetch that needs a pull ends at once).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>

#include "chat/kxchatmanager.h"
#include "chat/kxroamingmessageobject.h"
#include "config/kxchatconfigs.h"
#include "config/kxchatprivateconfigs.h"
#include "config/kxconfigmanager.h"
#include "fuzz/fuzzsupport.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/syncdl.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"

namespace kalvexo {
namespace {

namespace fs = std::filesystem;

// What outlives one input: the options, paths, store object, configuration and session managers.
struct Engine {
    std::string root = fuzz::processTempDir() + "/roaming";
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> configManager;
    std::shared_ptr<KXSessionManager> session;

    Engine() {
        configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
        configs->privateConfigs()->setEnableDns(false);
        // No download is started for a page's attachments: nothing leaves the machine.
        configs->setTransferAttachments(false);
        configs->setAutoDownloadThumbnail(false);
        paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        if (!database->setTokenKey(std::string(32, 'k'))) fuzz::fail("cannot set the store's key");
        configManager = std::make_shared<KXConfigManager>(database, paths);
        configManager->init(configs);
        database->setConfigManager(configManager);
        fuzz::quietLog();  // init points the log at the work path; keep it quiet
        configManager->loginInfo().setLoginUser("alice");
        session = std::make_shared<KXSessionManager>(configManager);
    }

    // An empty store of alice's.
    void freshStore() {
        database->close();
        std::error_code ignored;
        const std::string file = paths->dbPathForUser("alice");
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file + suffix, ignored);
        fs::remove_all(root + "/dl", ignored);
        if (!database->open("alice", "", false)) fuzz::fail("cannot open the store");
    }

    // Runs what the chat manager posted to the session's callback thread, and what that posted.
    void flushCallbacks() {
        for (int round = 0; round < 2; ++round) {
            std::promise<void> done;
            session->getCallbackThread()->executeTask([&done] { done.set_value(); });
            done.get_future().wait();
        }
    }
};

struct Conversation {
    const char* id;
    KXConversation::KXConversationType type;
};

const Conversation kConversations[] = {
    {"bob", KXConversation::CHAT},
    {"group1", KXConversation::GROUPCHAT},
    {"room1", KXConversation::CHATROOM},
};

std::string ids(const std::vector<std::shared_ptr<KXMessage>>& messages) {
    std::string text;
    for (const auto& message : messages) text += " " + message->msgId();
    return text;
}

}  // namespace
}  // namespace kalvexo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    if (size < 1) return 0;
    // Never destroyed: the session's threads stay until the process ends.
    static Engine* engine = new Engine;
    pb::CommSyncDL page;
    if (!page.ParseFromString(fuzz::asText(data + 1, size - 1))) return 0;
    const Conversation& conversation = kConversations[(data[0] & 3) % 3];
    const int pageSize = 1 + (data[0] >> 2) % 8;
    // The answer of a pull of this conversation.
    page.set_is_roam(true);
    page.mutable_queue()->set_name(conversation.id);

    engine->freshStore();
    auto chat = std::make_unique<KXChatManager>(engine->configManager, engine->session, engine->database);
    chat->handleSync(protocol::SyncDL(page.SerializeAsString()));
    engine->flushCallbacks();

    std::shared_ptr<KXRoamingMessageObject> cache =
        chat->getRoamingMessageObjectWithConversationId(conversation.id, false);
    const int cached = cache ? cache->getMessageCount() : 0;
    const bool isLast = cache && cache->getIsLast();
    std::set<std::string> handedOut;
    // The page's newest message stands for the one the application holds already.
    std::string anchor = cache ? cache->getFirstMessageId() : std::string();
    // What can be handed out: the held messages (a debug command keeps only its place), but the anchor.
    int handable = 0;
    if (cache) {
        for (const auto& message : cache->getMessagesAfterIndex(-1, false)) {
            if (message->msgId() != anchor) ++handable;
        }
    }
    for (int fetch = 0; !anchor.empty() && fetch <= cached; ++fetch) {
        KXError error;
        const auto result =
            chat->fetchHistoryMessages(conversation.id, conversation.type, error, pageSize, anchor);
        if (error.code != KXError::NO_ERROR) break;  // a pull was needed
        const auto& messages = result.result();
        if (static_cast<int>(messages.size()) > pageSize) {
            fuzz::fail("a page longer than asked:" + ids(messages));
        }
        for (size_t i = 0; i < messages.size(); ++i) {
            const std::string& id = messages[i]->msgId();
            if (!handedOut.insert(id).second) fuzz::fail("a message handed out twice: " + id);
            if (id == anchor) fuzz::fail("the anchor handed out again: " + id);
            if (i > 0 && !KXRoamingMessageObject::IdOrder()(messages[i - 1]->msgId(), id)) {
                fuzz::fail("a page out of order:" + ids(messages));
            }
            if (!engine->database->isMessageAlreadyExist(id)) {
                fuzz::fail("a handed-out message was not stored: " + id);
            }
        }
        anchor = result.nextPageCursor();
    }
    // A last page is handed out whole, all but the message the application held.
    if (isLast && cached > 0 && static_cast<int>(handedOut.size()) != handable) {
        fuzz::fail("a last page of " + std::to_string(cached) + " places with " + std::to_string(handable) +
                   " messages to hand out handed out " + std::to_string(handedOut.size()));
    }

    chat->onDestroy();
    engine->flushCallbacks();
    chat.reset();
    return 0;
}
