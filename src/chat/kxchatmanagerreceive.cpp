#include <map>
#include <unordered_set>
#include <utility>

#include "chat/kxchatmanager.h"
#include "chat/kxroamingmessageobject.h"
#include "config/kxchatconfigs.h"
#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "protocol/keyvalue.h"
#include "protocol/kxjidutil.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "runtime/kxjsonstring.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"
#include "store/kxdatabase.h"

namespace kalvexo {

namespace {

Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
bool debugOn() { return KXLog::getInstance()->getLogLevel() == 0; }

using Messages = std::vector<std::shared_ptr<KXMessage>>;
using Grouping = std::map<std::string, Messages>;

enum Kind { kNone = 0, kDelivered = 1, kRead = 2, kRecall = 3, kCommand = 4, kNew = 5 };

// The key of a message id within its conversation's list of a grouping (ids have no NUL).
std::string heldKey(const std::string& conversationId, const std::string& id) {
    std::string key;
    key.reserve(id.size() + 1 + conversationId.size());
    key.append(id).push_back('\0');
    key.append(conversationId);
    return key;
}

// Wire lengths are 32 bits; the bit pattern is kept (a wire -1 is 2^32 - 1).
int64_t widen(uint32_t length) { return static_cast<int64_t>(length); }

}  // namespace

// ---- incoming translation ------------------------------------------------------------------------

std::shared_ptr<KXMessage> KXChatManager::translateMessage(const protocol::Message* wire) {
    if (!wire) return nullptr;
    const protocol::MessageBody* body = wire->messageBody();
    if (!body) return nullptr;
    const int32_t type = body->type();
    if (type < protocol::MessageBody::CHAT || type > protocol::MessageBody::CHATROOM) return nullptr;

    // The records themselves, not address copies: this runs for every received message.
    const pb::JID& metaFrom = wire->fromRecord();
    const std::string& metaFromName = metaFrom.name();
    const std::string& bodyFromName = body->fromRecord().name();
    const std::string& bodyToName = body->toRecord().name();
    const std::string ownName = ownUserName();
    // The body's sender is the peer's to write; on a one-to-one message it must agree with the
    // address the server stamped on the meta.
    if (type == protocol::MessageBody::CHAT && !bodyFromName.empty() && !metaFromName.empty() &&
        KXStringUtil::lowercaseString(bodyFromName) != KXStringUtil::lowercaseString(metaFromName)) {
        errorLog() << "translateMessage: " << wire->messageId() << " refused: body sender " << bodyFromName
                   << " is not the meta sender " << metaFromName;
        return nullptr;
    }

    const std::string& sender = bodyFromName.empty() ? metaFromName : bodyFromName;
    bool own = KXStringUtil::lowercaseString(sender) == ownName;
    std::string fixedConversation;
    if (own) {
        const std::string& resource = metaFrom.client_resource();
        const std::string receiver = KXStringUtil::lowercaseString(bodyToName);
        if (sender == receiver && !resource.empty() && resource != mConfigManager->clientResource()) {
            own = false;
            fixedConversation = sender + "/" + resource;
        }
    }

    const auto chatType = static_cast<KXMessage::KXChatType>(type - 1);
    const std::string id = KXTimeUtil::strTimestamp(static_cast<int64_t>(wire->messageId()));
    std::shared_ptr<KXMessage> message;
    if (!own) {
        message = KXMessage::createReceiveMessage(bodyFromName, bodyToName, nullptr, chatType, id);
    } else {
        message = KXMessage::createSendMessage(bodyFromName, bodyToName, nullptr, chatType);
        message->setMsgId(id);
    }
    message->setTimestamp(static_cast<int64_t>(wire->timestamp()));
    message->setLocalTime(KXTimeUtil::intTimestamp());

    addReceivedBodies(message, wire);
    addReceivedAttributes(message, wire);

    if (message->from().empty()) message->setFrom(metaFromName);
    if (message->to().empty()) message->setTo(wire->toRecord().name());
    message->setStatus(KXMessage::SUCCESS);
    if (!fixedConversation.empty()) {
        message->setConversationId(fixedConversation);
    } else {
        message->setConversationId(message->to() == ownName ? message->from() : message->to());
    }
    message->setNeedGroupAck(body->isNeedGroupAck());
    updateMessageLocalPath(message);
    return message;
}

void KXChatManager::addReceivedBodies(const std::shared_ptr<KXMessage>& message, const protocol::Message* wire) {
    const protocol::MessageBody* body = wire->messageBody();
    using Content = protocol::MessageBodyContent;
    for (const Content* item : body->contents()) {
        if (!item) continue;
        switch (item->type()) {
            case Content::TEXT:
                message->addBody(std::make_shared<KXTextMessageBody>(item->text()));
                break;
            case Content::IMAGE: {
                auto image = std::make_shared<KXImageMessageBody>();
                image->setDisplayName(item->displayName());
                image->setRemotePath(item->remotePath());
                image->setSecretKey(item->secretKey());
                image->setFileLength(widen(item->fileLength()));
                image->setSize(KXImageMessageBody::Size(item->size().width, item->size().height));
                image->setThumbnailRemotePath(item->thumbnailRemotePath().empty() ? item->remotePath()
                                                                                  : item->thumbnailRemotePath());
                image->setThumbnailSecretKey(item->thumbnailSecretKey().empty() ? item->secretKey()
                                                                                : item->thumbnailSecretKey());
                image->setThumbnailSize(
                    KXImageMessageBody::Size(item->thumbnailSize().width, item->thumbnailSize().height));
                image->setThumbnailFileLength(widen(item->thumbnailFileLength()));
                image->setThumbnailDisplayName(item->thumbnailDisplayName());
                message->addBody(image);
                break;
            }
            case Content::VIDEO: {
                auto video = std::make_shared<KXVideoMessageBody>();
                video->setDisplayName(item->displayName());
                video->setRemotePath(item->remotePath());
                video->setSecretKey(item->secretKey());
                video->setFileLength(widen(item->fileLength()));
                video->setThumbnailRemotePath(item->thumbnailRemotePath());
                video->setThumbnailSecretKey(item->thumbnailSecretKey());
                video->setDuration(static_cast<int>(item->duration()));
                video->setSize(KXVideoMessageBody::Size(item->size().width, item->size().height));
                message->addBody(video);
                break;
            }
            case Content::LOCATION:
                message->addBody(
                    std::make_shared<KXLocationMessageBody>(item->latitude(), item->longitude(), item->address()));
                break;
            case Content::VOICE: {
                auto voice = std::make_shared<KXVoiceMessageBody>();
                voice->setDisplayName(item->displayName());
                voice->setRemotePath(item->remotePath());
                voice->setSecretKey(item->secretKey());
                voice->setFileLength(widen(item->fileLength()));
                voice->setDuration(static_cast<int>(item->duration()));
                message->addBody(voice);
                break;
            }
            case Content::FILE: {
                auto file = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
                file->setDisplayName(item->displayName());
                file->setRemotePath(item->remotePath());
                file->setSecretKey(item->secretKey());
                file->setFileLength(widen(item->fileLength()));
                message->addBody(file);
                break;
            }
            case Content::COMMAND: {
                auto command = std::make_shared<KXCmdMessageBody>(item->action());
                KXCmdMessageBody::Params params;
                for (const protocol::KeyValue* param : item->commandParams()) {
                    if (param && param->valueType() == protocol::KeyValue::STRING) {
                        params.emplace_back(param->key(), param->value<std::string>());
                    }
                }
                command->setParams(params);
                command->deliverOnlineOnly(wire->routeType() == protocol::Meta::ROUTE_ONLINE_ONLY);
                message->addBody(command);
                break;
            }
            default:
                break;
        }
    }
}

void KXChatManager::addReceivedAttributes(const std::shared_ptr<KXMessage>& message,
                                          const protocol::Message* wire) {
    const protocol::MessageBody* body = wire->messageBody();
    for (const protocol::KeyValue* pair : body->exts()) {
        if (!pair) continue;
        const std::string& key = pair->key();
        switch (pair->valueType()) {
            case protocol::KeyValue::BOOL:
                message->setAttribute(key, pair->value<bool>());
                break;
            case protocol::KeyValue::INT:
                message->setAttribute(key, static_cast<int>(pair->value<int32_t>()));
                break;
            case protocol::KeyValue::UINT:
                message->setAttribute(key, static_cast<unsigned int>(pair->value<uint32_t>()));
                break;
            case protocol::KeyValue::INT64:
                message->setAttribute(key, static_cast<long long>(pair->value<int64_t>()));
                break;
            case protocol::KeyValue::FLOAT:
                message->setAttribute(key, pair->value<float>());
                break;
            case protocol::KeyValue::DOUBLE:
                message->setAttribute(key, pair->value<double>());
                break;
            case protocol::KeyValue::STRING:
                message->setAttribute(key, pair->value<std::string>());
                break;
            case protocol::KeyValue::JSON_STRING:
                message->setAttribute(key, KXJsonString(pair->value<std::string>()));
                break;
            default:
                break;
        }
    }
}

// ---- acknowledgements ----------------------------------------------------------------------------

std::unique_ptr<protocol::Message> KXChatManager::buildAck(const std::shared_ptr<KXMessage>& message,
                                                           AckType type, bool groupAck,
                                                           const std::string& content) {
    if (!message || message->msgDirection() == KXMessage::SEND) return nullptr;
    if (type == READ_ACK && message->isReadAcked()) return nullptr;
    if (type != READ_ACK && message->isDeliverAcked()) return nullptr;
    const std::string id = message->msgId();
    if (id.empty()) return nullptr;
    if (message->chatType() != KXMessage::SINGLE && !message->isNeedGroupAck()) return nullptr;
    if (!mSessionManager->isLoggedIn() || !mSessionManager->isConnected()) return nullptr;

    protocol::MessageBody::Type bodyType = protocol::MessageBody::READ_ACK;
    if (type != READ_ACK) {
        bodyType = protocol::MessageBody::DELIVER_ACK;
        message->setIsDeliverAcked(true);
    }
    const std::string from = message->from();
    const std::string to = message->to();
    auto* body = new protocol::MessageBody(bodyType, protocol::JID(to), protocol::JID(from),
                                           static_cast<uint64_t>(KXTimeUtil::intTimestamp(id)));
    if (groupAck) body->setNeedGroupAck(true);
    if (!content.empty()) body->setAckContent(content);
    std::string resource;
    if (from == to) {
        auto configs = chatConfigs();
        resource = KXJidUtil::jidFromFullString(message->conversationId(), configs ? configs->getAppKey() : "", "")
                       .clientResource();
    }
    return std::make_unique<protocol::Message>(protocol::JID(from, "", "", resource), body);
}

void KXChatManager::sendBuiltAck(const protocol::Message& ack) {
    if (protocol::ChatClient* client = mChatClient.get()) (void)client->send(ack, nullptr, -1, true);
}

bool KXChatManager::sendMessageAck(const std::shared_ptr<KXMessage>& message, AckType type, bool groupAck,
                                   std::string content) {
    auto ack = buildAck(message, type, groupAck, content);
    if (!ack) return false;
    sendBuiltAck(*ack);
    return true;
}

void KXChatManager::sendStoredReadAck(const std::shared_ptr<KXMessage>& message, bool groupAck,
                                      const std::string& content) {
    auto ack = buildAck(message, READ_ACK, groupAck, content);
    if (!ack) return;
    // The flag is stored before the frame leaves: a frame whose flag the store refused would be
    // sent again by the next call, and the peer told twice.
    message->setIsReadAcked(true);
    if (mDatabase && !mDatabase->updateMessage(message)) {
        message->setIsReadAcked(false);
        errorLog() << "sendReadAck: " << message->msgId() << " not acknowledged, the store refused its flag";
        return;
    }
    sendBuiltAck(*ack);
}

void KXChatManager::sendReadAckForMessage(const std::shared_ptr<KXMessage>& message) {
    debugLog() << "sendReadAckForMessage";
    mSlowMessageQueue->addTask([this, message] { sendStoredReadAck(message, false, std::string()); });
}

void KXChatManager::sendReadAckForGroupMessage(const std::shared_ptr<KXMessage>& message, std::string content) {
    debugLog() << "sendReadAckForGroupMessage";
    mSlowMessageQueue->addTask([this, message, content] { sendStoredReadAck(message, true, content); });
}

// ---- received batches ----------------------------------------------------------------------------

struct KXChatManager::ReceivedBatch {
    ReceivedBatch(const std::vector<protocol::Message*>& list, bool roaming, std::string conversation)
        : messages(list), isRoaming(roaming), conversationId(std::move(conversation)) {}
    const std::vector<protocol::Message*>& messages;
    const bool isRoaming;
    const std::string conversationId;
    bool deliveryAcks = false;
    Messages pending;
    // Delivery acknowledgements of new messages, sent once their rows are stored.
    std::vector<std::pair<std::shared_ptr<KXMessage>, std::unique_ptr<protocol::Message>>> pendingAcks;
    Grouping delivered, read, recalled, commands, received;
    // heldKey of every message in commands and in received: a page of one conversation would
    // otherwise compare each new id with every earlier one.
    std::unordered_set<std::string> commandKeys, receivedKeys;
    // Which ids of the run of chat metas from the one being checked on are stored already: asked in
    // one statement at the run's first check and good until the list stores or reports anything.
    std::unordered_set<std::string> storedIds;
    bool storedKnown = false;
    // The store refused the run for a reason of its own: the list ends there.
    bool refused = false;
    // Something of the list was new: stored, reported, or a flag or removal applied.
    bool fresh = false;
    // Meta ids of the acknowledgements, recalls and commands handled since the last report, and
    // of those reported already.
    std::vector<uint64_t> handledOthers, reportedOthers;
};

bool KXChatManager::handleMessageList(const std::vector<protocol::Message*>& messages, bool isRoaming,
                                      std::string conversationId) {
    return receiveList(messages, isRoaming, std::move(conversationId), nullptr);
}

bool KXChatManager::handleQueuePage(const std::vector<protocol::Message*>& messages, bool& fresh) {
    fresh = false;
    return receiveList(messages, false, std::string(), &fresh);
}

bool KXChatManager::receiveList(const std::vector<protocol::Message*>& messages, bool isRoaming,
                                std::string conversationId, bool* fresh) {
    ReceivedBatch batch(messages, isRoaming, std::move(conversationId));
    Kind previous = kNone;
    const std::shared_ptr<KXChatConfigs> configs = chatConfigs();
    batch.deliveryAcks = configs && configs->getRequireDeliveryAck();

    for (size_t index = 0; index < messages.size(); ++index) {
        const protocol::Message* wire = messages[index];
        if (!wire) continue;
        const protocol::MessageBody* body = wire->messageBody();
        if (!body) continue;
        if (!isRoaming && mReportedBeforeRefusal.count(wire->messageId()) != 0) continue;
        Kind kind = kNone;
        const int32_t type = body->type();
        std::shared_ptr<KXMessage> message;
        if (type == protocol::MessageBody::DELIVER_ACK || type == protocol::MessageBody::READ_ACK) {
            kind = type == protocol::MessageBody::DELIVER_ACK ? kDelivered : kRead;
        } else if (type == protocol::MessageBody::RECALL) {
            kind = kRecall;
        } else if ((message = translateMessage(wire))) {
            kind = isCommandMessage(message) ? kCommand : kNew;
        }
        // What came before is stored before this meta is applied: an acknowledgement or a recall
        // finds a message that came ahead of it in the same list.
        if (kind != previous && previous != kNone) {
            storeAndReportBatch(batch);
            if (batch.refused) break;
        }
        previous = kind;
        bool applied = true;
        if (kind == kDelivered || kind == kRead) {
            applied = handleAckMeta(batch, wire, kind == kDelivered);
        } else if (kind == kRecall) {
            applied = handleRecallMeta(batch, wire);
        } else if (message) {
            handleChatMeta(batch, wire, message, kind == kCommand, index);
        }
        if (!applied && !isRoaming) {
            // Refused by the store itself: what came before is stored and reported, and the page
            // comes again with this meta, which is applied then.
            storeAndReportBatch(batch);
            batch.refused = true;
            break;
        }
        if (kind != kNew && kind != kNone && !isRoaming) batch.handledOthers.push_back(wire->messageId());
    }
    if (!batch.refused) storeAndReportBatch(batch);
    if (fresh) *fresh = batch.fresh;
    if (isRoaming) return true;
    if (batch.refused) {
        mReportedBeforeRefusal.insert(batch.reportedOthers.begin(), batch.reportedOthers.end());
        return false;
    }
    mReportedBeforeRefusal.clear();
    return true;
}

bool KXChatManager::batchAlreadyStored(ReceivedBatch& batch, const std::string& id, size_t from) {
    const std::vector<protocol::Message*>& messages = batch.messages;
    if (!mDatabase) return false;
    if (!batch.storedKnown) {
        std::vector<std::string> ids;
        for (size_t i = from; i < messages.size(); ++i) {
            const protocol::MessageBody* next = messages[i] ? messages[i]->messageBody() : nullptr;
            if (!next) continue;
            // An acknowledgement, a recall or an unknown kind ends the run.
            const int32_t kind = next->type();
            if (kind < protocol::MessageBody::CHAT || kind > protocol::MessageBody::CHATROOM) break;
            ids.push_back(KXTimeUtil::strTimestamp(static_cast<int64_t>(messages[i]->messageId())));
        }
        batch.storedIds = mDatabase->existingMessageIds(ids);
        batch.storedKnown = true;
    }
    return batch.storedIds.count(id) != 0;
}

void KXChatManager::storeAndReportBatch(ReceivedBatch& batch) {
    Messages& pending = batch.pending;
    auto& pendingAcks = batch.pendingAcks;
    Grouping& received = batch.received;
    batch.storedKnown = false;
    KXDatabase::Refusal refusal = KXDatabase::Refusal::kNone;
    if (!pending.empty() && mDatabase && !mDatabase->insertMessages(pending, true, &refusal) &&
        refusal == KXDatabase::Refusal::kStore) {
        // Nothing of the run is stored: none of it is acknowledged or reported, and the page comes
        // again with it. What else the list applied already (acknowledgements, recalls) and its
        // commands are reported below and not again.
        errorLog() << "handleMessageList: the store refused " << pending.size()
                   << " messages, the page is left to be pulled again";
        pending.clear();
        pendingAcks.clear();
        received.clear();
        batch.receivedKeys.clear();
        batch.refused = true;
    }
    if (refusal == KXDatabase::Refusal::kContent) {
        // A row refused for what it holds left the live cache: it is skipped here, so one bad
        // row never stalls its queue, and a redelivery of it counts as new.
        for (const auto& message : pending) {
            if (mDatabase->isMessageAlreadyExist(message->msgId())) continue;
            errorLog() << "handleMessageList: message " << message->msgId() << " was refused by the store, skipped";
            batch.receivedKeys.erase(heldKey(message->conversationId(), message->msgId()));
            auto& list = received[message->conversationId()];
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it == message) {
                    list.erase(it);
                    break;
                }
            }
            if (list.empty()) received.erase(message->conversationId());
            for (auto& ack : pendingAcks) {
                if (ack.first == message) ack.second.reset();
            }
        }
    }
    pending.clear();
    batch.reportedOthers.insert(batch.reportedOthers.end(), batch.handledOthers.begin(), batch.handledOthers.end());
    batch.handledOthers.clear();
    for (auto& ack : pendingAcks) {
        if (ack.second) sendBuiltAck(*ack.second);
    }
    pendingAcks.clear();
    if (!received.empty() || !batch.recalled.empty() || !batch.commands.empty()) batch.fresh = true;
    for (auto& entry : received) callbackReceievedMessages(entry.second, batch.isRoaming);
    received.clear();
    batch.receivedKeys.clear();
    if (batch.isRoaming) return;
    for (auto& entry : batch.delivered) callbackMessageDeliveryReceipts(entry.second);
    batch.delivered.clear();
    for (auto& entry : batch.read) callbackMessageHasReadReceipts(entry.second);
    batch.read.clear();
    for (auto& entry : batch.recalled) callbackReceievedRecallMessages(entry.second);
    batch.recalled.clear();
    for (auto& entry : batch.commands) callbackReceievedCmdMessages(entry.second);
    batch.commands.clear();
    batch.commandKeys.clear();
}

bool KXChatManager::handleAckMeta(ReceivedBatch& batch, const protocol::Message* wire, bool delivery) {
    const protocol::MessageBody* body = wire->messageBody();
    const std::string ackedId = KXTimeUtil::strTimestamp(static_cast<int64_t>(body->messageId()));
    const std::string metaFrom = KXStringUtil::lowercaseString(wire->from().userName());
    const std::string bodyFrom = KXStringUtil::lowercaseString(body->from().userName());
    auto message = body->messageId() != 0 ? findMessage(ackedId) : nullptr;
    if (message) {
        // Only the receiver of a one-to-one message, or the message's own group or room,
        // acknowledges it.
        const bool single = message->chatType() == KXMessage::SINGLE;
        const bool concerned = single ? metaFrom == KXStringUtil::lowercaseString(message->to())
                                      : bodyFrom == KXStringUtil::lowercaseString(message->conversationId());
        if (!concerned) {
            errorLog() << "handleMessageList: acknowledgement of " << ackedId << " from " << metaFrom
                       << " ignored";
            message.reset();
        }
    }
    if (!message) return true;
    // Reported only once stored: the message keeps the flag the store holds, and the listeners
    // are not told what a reload would take back.
    const bool before = delivery ? message->isDeliverAcked() : message->isReadAcked();
    if (delivery) {
        message->setIsDeliverAcked(true);
    } else {
        message->setIsReadAcked(true);
    }
    KXDatabase::Refusal refusal = KXDatabase::Refusal::kNone;
    if (mDatabase && !mDatabase->updateMessage(message, &refusal)) {
        if (delivery) {
            message->setIsDeliverAcked(before);
        } else {
            message->setIsReadAcked(before);
        }
        if (refusal == KXDatabase::Refusal::kContent) {
            // The same row would be refused again: skipped, so it never stalls its queue.
            errorLog() << "handleMessageList: acknowledgement of " << ackedId
                       << " was refused by the store, skipped";
            return true;
        }
        errorLog() << "handleMessageList: acknowledgement of " << ackedId
                   << " not reported, the store refused its flag";
        return false;
    }
    // A group's read acknowledgements come one per reader, each news, with the flag set by the first.
    if (!before || (!delivery && body->isNeedGroupAck())) batch.fresh = true;
    if (delivery) {
        batch.delivered[message->conversationId()].push_back(message);
    } else {
        const std::string content = body->ackContent();
        if (!content.empty()) {
            if (debugOn()) debugLog() << "has ack content: " << content;
            message->setAckContent(content);
        }
        if (body->isNeedGroupAck() && message->chatType() == KXMessage::GROUP) {
            debugLog() << "this is group message read ack ";
            // Reported at once: the read receipts of the run before it go first.
            if (!batch.isRoaming) {
                for (auto& entry : batch.read) callbackMessageHasReadReceipts(entry.second);
                batch.read.clear();
            }
            callbackGroupMessageHasReadReceipts(message, wire->from().userName(), message->ackContent());
        } else {
            batch.read[message->conversationId()].push_back(message);
        }
    }
    return true;
}

bool KXChatManager::handleRecallMeta(ReceivedBatch& batch, const protocol::Message* wire) {
    const protocol::MessageBody* body = wire->messageBody();
    const std::string ackedId = KXTimeUtil::strTimestamp(static_cast<int64_t>(body->messageId()));
    const std::string metaFrom = KXStringUtil::lowercaseString(wire->from().userName());
    const std::string metaTo = KXStringUtil::lowercaseString(wire->to().userName());
    auto message = body->messageId() != 0 ? findMessage(ackedId) : nullptr;
    if (message && (metaFrom != KXStringUtil::lowercaseString(message->from()) ||
                    metaTo != KXStringUtil::lowercaseString(message->to()))) {
        errorLog() << "handleMessageList: recall of " << ackedId << " from " << metaFrom << " ignored";
        message.reset();
    }
    if (!message) return true;
    auto conversation = mConversationManager->conversationWithType(
        message->conversationId(), conversationTypeFromMessageChatType(message->chatType()), true, true);
    KXDatabase::Refusal refusal = KXDatabase::Refusal::kNone;
    // A final state still kept is written first: only then is the row found under the server's id.
    if (!writeKeptFinalStateOf(message)) {
        errorLog() << "handleMessageList: recall of " << ackedId
                   << " not reported, the store refused the final state before it";
        return false;
    }
    if (conversation && !conversation->conversationPrivate()->removeStoredMessage(message, &refusal)) {
        // Still stored: reported as recalled, it would come back with the next load.
        if (refusal == KXDatabase::Refusal::kContent) {
            errorLog() << "handleMessageList: recall of " << ackedId << " was refused by the store, skipped";
            return true;
        }
        errorLog() << "handleMessageList: recall of " << ackedId
                   << " not reported, the store refused the removal";
        return false;
    }
    if (conversation) {
        // The counts follow on the callback thread: a message of the same page is counted there,
        // by the report queued before this one.
        std::shared_ptr<KXConversationPrivate> counts = conversation->conversationPrivate();
        mCallbackThread->executeTask([counts, message] { counts->forgetRemovedMessage(message); });
    }
    batch.recalled[message->conversationId()].push_back(message);
    return true;
}

void KXChatManager::handleChatMeta(ReceivedBatch& batch, const protocol::Message* wire,
                                   const std::shared_ptr<KXMessage>& message, bool command, size_t index) {
    const protocol::MessageBody* body = wire->messageBody();
    const bool isRoaming = batch.isRoaming;
    const bool consumed =
        command && handleDebugCommand(message, !isRoaming, wire->from().userName(), body->from().userName());
    if (isRoaming) {
        // A consumed command keeps only its place in the history cache: never handed out
        // or stored, yet the page it fell in and the next page's start count it.
        auto object = getRoamingMessageObjectWithConversationId(batch.conversationId, true);
        if (consumed) {
            object->insertPlace(message->msgId());
        } else {
            object->insertMessage(message);
        }
    }
    const std::string& conversation = message->conversationId();
    if (command) {
        if (!consumed && batch.commandKeys.insert(heldKey(conversation, message->msgId())).second) {
            batch.commands[conversation].push_back(message);
            // Never stored: acknowledged at once.
            if (!isRoaming && message->chatType() == KXMessage::SINGLE && batch.deliveryAcks) {
                (void)sendMessageAck(message, DELIVERY_ACK, false, std::string());
            }
        }
    } else if (const std::string id = message->msgId();
               batch.receivedKeys.count(heldKey(conversation, id)) == 0 && !batchAlreadyStored(batch, id, index)) {
        if (!isRoaming) batch.pending.push_back(message);
        batch.received[conversation].push_back(message);
        batch.receivedKeys.insert(heldKey(conversation, id));
        if (!isRoaming && message->chatType() == KXMessage::SINGLE && batch.deliveryAcks) {
            // The flag is set now, so the stored row carries it; the acknowledgement
            // leaves once the row is stored.
            if (auto ack = buildAck(message, DELIVERY_ACK, false, std::string())) {
                batch.pendingAcks.emplace_back(message, std::move(ack));
            }
        }
    }
}

}  // namespace kalvexo
