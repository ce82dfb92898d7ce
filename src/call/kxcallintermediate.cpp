#include "call/kxcallintermediate.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "protocol/conferencebody.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxutil.h"

namespace kalvexo {

namespace {

using rapidjson::Document;
using rapidjson::StringRef;
using rapidjson::Value;

// Objects nested deeper than this inside "sdp" or "cands" are not re-serialised: the writer
// recurses, and a peer's content must not be able to exhaust the stack.
constexpr int kMaxEmbeddedDepth = 64;

bool depthWithin(const Value& value, int left) {
    if (left <= 0) return false;
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            if (!depthWithin(it->value, left - 1)) return false;
        }
    } else if (value.IsArray()) {
        for (auto it = value.Begin(); it != value.End(); ++it) {
            if (!depthWithin(*it, left - 1)) return false;
        }
    }
    return true;
}

std::string compactText(const Value& value) {
    if (!depthWithin(value, kMaxEmbeddedDepth)) return std::string();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Readers: a member is taken only with its JSON type; integers only when they fit 32 bits.
bool readInt(const Value& object, const char* key, int32_t& out) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsInt()) return false;
    out = it->value.GetInt();
    return true;
}

bool readString(const Value& object, const char* key, std::string& out) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

bool readFlag(const Value& object, const char* key, bool& out) {
    int32_t value = 0;
    if (!readInt(object, key, value)) return false;
    out = value != 0;
    return true;
}

// The route a content names: its key, flag and server name.
void readRoute(const Value& object, std::string& key, int32_t& flag, std::string& peer) {
    readString(object, KXCallIntermediate::KEY, key);
    readInt(object, KXCallIntermediate::FLAG, flag);
    readString(object, KXCallIntermediate::SER_NAME, peer);
}

void addString(Document& doc, Document::AllocatorType& allocator, const char* key, const std::string& value) {
    doc.AddMember(StringRef(key), Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator),
                  allocator);
}

void addInt(Document& doc, Document::AllocatorType& allocator, const char* key, int64_t value) {
    doc.AddMember(StringRef(key), Value(static_cast<int64_t>(value)), allocator);
}

}  // namespace

KXCallIntermediate::KXCallIntermediate(int32_t op) {
    init();
    mOp = op;
}

KXCallIntermediate::KXCallIntermediate(const std::string& serverCallId, const std::string& conferenceId, int32_t op) {
    init();
    mServerCallId = serverCallId;
    mConferenceId = conferenceId;
    mOp = op;
}

KXCallIntermediate::KXCallIntermediate(const protocol::Conference& conference, const std::string& /*unused*/) {
    init();
    if (const protocol::ConferenceBody* body = conference.conferenceBody()) {
        mContent = body->content();
        mOperation = body->operation();
        mSessionId = body->sessionId();
        mConferenceId = body->conferenceId();
        mResult = body->errorCode();
        mPeerName = body->peerName();
        mType = body->type();
        mRouteKey = body->routeKey();
        mRouteFlag = body->routeFlag();
        mEndReason = body->endReason();
        if (mOperation == protocol::ConferenceBody::STREAM_CONTROL) mControlType = body->controlType();
    }
    contentFormatConvert(&conference, mContent, std::string());
}

void KXCallIntermediate::init() {
    mIsParsed = false;
    mOperation = -1;
    mResult = 0;
    mSessionId.clear();
    mPeerName.clear();
    mEndReason = -1;
    mRouteFlag = 1;
    mRouteKey.clear();
    mControlType = -1;
    mCtx.clear();
    mPranswer = true;
    mType = -1;
    mRemoteName.clear();
    mVersion.clear();
    mCallVersion.clear();
    mServerCallId.clear();
    mConferenceId.clear();
    mContentConferenceId.clear();
    mOp = -1;
    mRtcId.clear();
    mTsxId.clear();
    mPeer.clear();
    mAdminToken.clear();
    mPassword.clear();
    mTicket.clear();
    mIsSponsor = true;
    mNonce.clear();
    mSendPush = false;
    mRtcConfig.clear();
    mRtcConfig2.clear();
    mSdp.clear();
    mCandidates.clear();
    mAutoAnswer = false;
    mIsRecord = false;
    mIsRecordMerge = false;
    mMetaStatistics.reset();
    mCallMode = -1;
    mIsOnline = true;
    mRtFlag = -1;
    mRtKey.clear();
    mIsPush = false;
    mExt.clear();
    mIsCreate = false;
    mContent.clear();
}

std::string KXCallIntermediate::getContent() {
    Document doc;
    doc.SetObject();
    Document::AllocatorType& allocator = doc.GetAllocator();
    if (mOp >= 0) addInt(doc, allocator, OP, mOp);
    if (!mVersion.empty()) addString(doc, allocator, VERSION, mVersion);
    if (mCallVersion.empty()) mCallVersion = g_callVersion;
    addString(doc, allocator, CALL_VERSION, mCallVersion);
    if (!mConferenceId.empty()) addString(doc, allocator, CONF_ID, mConferenceId);
    if (!mServerCallId.empty()) addString(doc, allocator, SERCALL_ID, mServerCallId);
    if (!mRtcId.empty()) addString(doc, allocator, RTC_ID, mRtcId);
    if (mTsxId.empty()) mTsxId = KXUtil::getCallUUID();
    addString(doc, allocator, TSX_ID, mTsxId);
    if (!mCtx.empty()) addString(doc, allocator, CTX, mCtx);
    if (!mExt.empty()) addString(doc, allocator, EXT, mExt);

    if (mOp >= 0 && mOp <= 99) {
        getRequestContent(doc, allocator);
    } else if (mOp >= 100 && mOp <= 201) {
        getRtc2Content(doc, allocator);
    } else if (mOp >= 202 && mOp <= 399) {
        getConferenceContent(doc, allocator);
    }
    if (mOp == OP_STREAM_CONTROL) getStreamControlContent(doc, allocator);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void KXCallIntermediate::getRequestContent(Document& doc, Allocator& allocator) {
    if (mOp == OP_CONFIG) {
        addInt(doc, allocator, VOICE, 1);
        if (mType == 1) addInt(doc, allocator, VIDEO, 1);
        addString(doc, allocator, SER_NAME, mRemoteName);
        addInt(doc, allocator, "push", mSendPush ? 1 : 0);
        addInt(doc, allocator, RECORD, mIsRecord ? 1 : 0);
        addInt(doc, allocator, RECORD_MERGE, mIsRecordMerge ? 1 : 0);
    } else if (mOp == OP_ADMIN) {
        if (!mAdminToken.empty()) addString(doc, allocator, ADMIN_TOKEN, mAdminToken);
    } else if (mOp == OP_TICKET) {
        doc.AddMember("isCreate", Value(mIsCreate), allocator);
        if (!mPassword.empty()) addString(doc, allocator, PASSWORD, mPassword);
    }
}

void KXCallIntermediate::getRtc2Content(Document& doc, Allocator& allocator) {
    if (mOp == OP_CALLER_INITIATE) {
        if (mRtFlag >= 0) addInt(doc, allocator, FLAG, mRtFlag);
        if (!mRtKey.empty()) addString(doc, allocator, KEY, mRtKey);
        if (!mPeer.empty()) addString(doc, allocator, SER_NAME, mPeer);
        if (mCallMode >= 0) addInt(doc, allocator, CALL_MODE, mCallMode);
        if (mType >= 0) addInt(doc, allocator, TYPE, mType);
    }
    if (!mSdp.empty()) addString(doc, allocator, SDP, mSdp);
    if (!mCandidates.empty()) {
        Value cands(rapidjson::kArrayType);
        for (const std::string& candidate : mCandidates) {
            if (candidate.empty()) continue;
            cands.PushBack(Value(candidate.c_str(), static_cast<rapidjson::SizeType>(candidate.size()), allocator),
                           allocator);
        }
        doc.AddMember(StringRef(CANDS), cands, allocator);
    }
    if (!mRtcConfig.empty()) addString(doc, allocator, RTC_CONFIG, mRtcConfig);
    if (mOp == OP_TERMINATE && mMetaStatistics) {
        const KXCallSessionMetaStatistics& stats = *mMetaStatistics;
        Value object(rapidjson::kObjectType);
        if (stats.mStatus >= 0) object.AddMember("status", Value(stats.mStatus), allocator);
        if (stats.mLength > 0) object.AddMember("length", Value(static_cast<int64_t>(stats.mLength)), allocator);
        if (stats.mIsCaller >= 0) object.AddMember("isCaller", Value(stats.mIsCaller), allocator);
        if (stats.mType >= 0) object.AddMember("type", Value(stats.mType), allocator);
        if (!stats.mNetType.empty()) {
            object.AddMember("netType", Value(stats.mNetType.c_str(), allocator), allocator);
        }
        if (!stats.mRtcReport.empty()) {
            object.AddMember("rtcrpt",
                             Value(stats.mRtcReport.c_str(),
                                   static_cast<rapidjson::SizeType>(stats.mRtcReport.size()), allocator),
                             allocator);
        }
        doc.AddMember("statistics", object, allocator);
    }
}

void KXCallIntermediate::getConferenceContent(Document& doc, Allocator& allocator) {
    if (mOp != OP_INVITE) return;
    if (mRtFlag >= 0) addInt(doc, allocator, FLAG, mRtFlag);
    if (!mPassword.empty()) addString(doc, allocator, PASSWORD, mPassword);
}

void KXCallIntermediate::getStreamControlContent(Document& doc, Allocator& allocator) {
    if (mControlType >= 0) addInt(doc, allocator, STREAMCONTROL_TYPE, mControlType);
}

void KXCallIntermediate::contentFormatConvert(const protocol::Conference* conference, const std::string& content,
                                              const std::string& /*unused*/) {
    Document doc;
    // Any nesting (parsed on the heap): the deep parts are dropped when written again, below.
    if (KXJsonReader::parse(content, doc, KXJsonReader::kUnboundedDepth).IsError() || !doc.IsObject()) return;

    readInt(doc, OP, mOp);
    readString(doc, SERCALL_ID, mServerCallId);
    if (readString(doc, CONF_ID, mConferenceId)) mContentConferenceId = mConferenceId;
    readString(doc, RTC_ID, mRtcId);
    readString(doc, TSX_ID, mTsxId);
    int32_t result = 0;
    if (readInt(doc, RESULT, result) && result != 0) {
        mResult = result;
        KXLog::getInstance()->getErrorLogStream() << "result is: " << result;
    }
    readString(doc, VERSION, mVersion);
    readString(doc, CALL_VERSION, mCallVersion);

    mIsParsed = true;
    readInt(doc, CALL_MODE, mCallMode);
    readFlag(doc, ANSWER, mAutoAnswer);
    if (readFlag(doc, RECORD, mIsRecord)) {
        KXLog::getInstance()->getErrorLogStream() << "mIsRecord: " << (mIsRecord ? 1 : 0);
    }
    readFlag(doc, RECORD_MERGE, mIsRecordMerge);
    readFlag(doc, PRANSWER, mPranswer);
    readFlag(doc, SPONSOR, mIsSponsor);
    readString(doc, CTX, mCtx);
    readString(doc, EXT, mExt);

    if (mOp < 100) {
        requestContentFormatConvert(doc);
    } else if (mOp <= 201) {
        rtc2ContentFormatConvert(doc);
    } else if (mOp <= 399) {
        conferenceContentFormatConvert(doc);
    } else if (mOp == OP_STREAM_CONTROL) {
        streamControlContentFormatConvert(conference, doc);
    }
}

void KXCallIntermediate::requestContentFormatConvert(const Document& doc) {
    readString(doc, TICKET, mTicket);
    readRoute(doc, mRtKey, mRtFlag, mPeer);
    readString(doc, ADMIN_TOKEN, mAdminToken);
    readString(doc, RTC_CONFIG, mRtcConfig);
    readString(doc, RTC_CONFIG2, mRtcConfig2);
    readString(doc, NONCE, mNonce);
    readFlag(doc, "push", mIsPush);
    if (mOp != -1) return;
    // A ticket reply's password: the creator takes it back with the conference id.
    readString(doc, PASSWORD, mPassword);
    int32_t online = 0;
    if (readInt(doc, IS_ONLINE, online)) mIsOnline = online == 1;
    readString(doc, KEY, mRouteKey);
    readInt(doc, FLAG, mRouteFlag);
    auto confr = doc.FindMember(CONFERENCE);
    if (confr != doc.MemberEnd() && confr->value.IsObject()) {
        const Value& object = confr->value;
        readString(object, CONF_ID, mConferenceId);
        readRoute(object, mRtKey, mRtFlag, mPeer);
    }
}

void KXCallIntermediate::rtc2ContentFormatConvert(const Document& doc) {
    readRoute(doc, mRtKey, mRtFlag, mPeer);
    readString(doc, RTC_CONFIG, mRtcConfig);
    readInt(doc, TYPE, mType);
    readString(doc, CTX, mCtx);
    auto sdp = doc.FindMember(SDP);
    if (sdp != doc.MemberEnd()) {
        if (sdp->value.IsString()) {
            mSdp.assign(sdp->value.GetString(), sdp->value.GetStringLength());
        } else if (sdp->value.IsObject()) {
            mSdp = compactText(sdp->value);
        }
    }
    auto cands = doc.FindMember(CANDS);
    if (cands == doc.MemberEnd()) return;
    if (cands->value.IsString()) {
        if (cands->value.GetStringLength() > 0) {
            mCandidates.emplace_back(cands->value.GetString(), cands->value.GetStringLength());
        }
    } else if (cands->value.IsArray()) {
        for (auto it = cands->value.Begin(); it != cands->value.End(); ++it) {
            if (it->IsString()) {
                if (it->GetStringLength() > 0) mCandidates.emplace_back(it->GetString(), it->GetStringLength());
            } else if (it->IsObject()) {
                std::string text = compactText(*it);
                if (!text.empty()) mCandidates.push_back(std::move(text));
            }
        }
    }
}

void KXCallIntermediate::conferenceContentFormatConvert(const Document& doc) {
    readString(doc, NONCE, mNonce);
    if (mOp == OP_INVITE) readString(doc, PASSWORD, mPassword);
}

void KXCallIntermediate::streamControlContentFormatConvert(const protocol::Conference* conference,
                                                           const Document& doc) {
    const protocol::ConferenceBody* body = conference ? conference->conferenceBody() : nullptr;
    mControlType = body ? body->controlType() : 0;
    if (mControlType <= 0) readInt(doc, STREAMCONTROL_TYPE, mControlType);
}

}  // namespace kalvexo
