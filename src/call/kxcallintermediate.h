#ifndef KALVEXO_KXCALLINTERMEDIATE_H
#define KALVEXO_KXCALLINTERMEDIATE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "call/kxcallsessionmetastatistics.h"

namespace kalvexo {

namespace protocol {
class Conference;
}

// One call-signalling message: the fields that travel in a conference body beside the content,
// and the content's JSON members. A sender fills a record and writes it with getContent(); a
// receiver builds one from the received conference.
//
// Held by shared pointer; one message per record, never reused. No lock: one holder at a time
// fills or reads it, and the call manager's and session's queues hand it on. getContent() writes
// two fields (mCallVersion, mTsxId), so only the holder that sends it may call it.
class KXCallIntermediate {
public:
    // Content keys.
    static constexpr const char* VERSION = "version";
    static constexpr const char* CALL_VERSION = "callVersion";
    static constexpr const char* RESULT = "result";
    static constexpr const char* OP = "op";
    static constexpr const char* RTC_ID = "rtcId";
    static constexpr const char* TSX_ID = "tsxId";
    static constexpr const char* SERCALL_ID = "sessId";
    static constexpr const char* CONF_ID = "confrId";
    static constexpr const char* NONCE = "nonce";
    static constexpr const char* ADMIN_TOKEN = "admtok";
    static constexpr const char* TICKET = "ticket";
    static constexpr const char* SPONSOR = "sponsor";
    static constexpr const char* SDP = "sdp";
    static constexpr const char* CANDS = "cands";
    static constexpr const char* ANSWER = "ans";
    static constexpr const char* PRANSWER = "expr";
    static constexpr const char* PUBS = "pubS";
    static constexpr const char* RECORD_MERGE = "recMerge";
    static constexpr const char* CTX = "ctx";
    static constexpr const char* EXT = "ext";
    static constexpr const char* NAME = "name";
    static constexpr const char* VOICE = "audio";
    static constexpr const char* VIDEO = "video";
    static constexpr const char* TYPE = "type";
    static constexpr const char* STREAMCONTROL_TYPE = "controlType";
    static constexpr const char* CONFERENCE = "confr";
    static constexpr const char* RTC_CONFIG = "rtcCfg";
    static constexpr const char* RTC_CONFIG2 = "rtcCfg2";
    static constexpr const char* FLAG = "rtFlag";
    static constexpr const char* KEY = "rtKey";
    static constexpr const char* SER_NAME = "peer";
    static constexpr const char* IS_ONLINE = "online";
    static constexpr const char* CALL_MODE = "cmode";
    static constexpr const char* PASSWORD = "password";
    static constexpr const char* RECORD = "rec";
    static constexpr const char* g_callVersion = "2.0.0";

    // Op codes.
    static constexpr int32_t OP_CONFIG = 0;
    static constexpr int32_t OP_ADMIN = 2;
    static constexpr int32_t OP_TICKET = 3;
    static constexpr int32_t OP_PING = 100;
    static constexpr int32_t OP_PONG = 101;
    static constexpr int32_t OP_CALLER_INITIATE = 102;
    static constexpr int32_t OP_CALLEE_INITIATE = 104;
    static constexpr int32_t OP_CANDIDATES = 105;
    static constexpr int32_t OP_ANSWER = 106;
    static constexpr int32_t OP_TERMINATE = 107;
    static constexpr int32_t OP_INVITE = 202;
    static constexpr int32_t OP_STREAM_CONTROL = 400;

    explicit KXCallIntermediate(int32_t op);
    KXCallIntermediate(const std::string& serverCallId, const std::string& conferenceId, int32_t op);
    // A received record: body fields, then the content. The text is not used.
    KXCallIntermediate(const protocol::Conference& conference, const std::string& unused);

    void init();
    // The content JSON. Fills an empty mCallVersion ("2.0.0") and an empty mTsxId (a fresh call
    // id); both stay set.
    std::string getContent();
    // Reads the content into the record; the conference is consulted only for the control type
    // at op 400.
    void contentFormatConvert(const protocol::Conference* conference, const std::string& content,
                              const std::string& unused);

    bool mIsParsed;
    int32_t mOperation;
    int32_t mResult;
    std::string mSessionId;
    std::string mPeerName;
    int32_t mEndReason;
    int32_t mRouteFlag;
    std::string mRouteKey;
    int32_t mControlType;
    std::string mCtx;
    bool mPranswer;
    int32_t mType;
    std::string mRemoteName;
    std::string mVersion;
    std::string mCallVersion;
    std::string mServerCallId;
    std::string mConferenceId;
    std::string mContentConferenceId;
    int32_t mOp;
    std::string mRtcId;
    std::string mTsxId;
    std::string mPeer;
    std::string mAdminToken;
    std::string mPassword;
    std::string mTicket;
    bool mIsSponsor;
    std::string mNonce;
    bool mSendPush;
    std::string mRtcConfig;
    std::string mRtcConfig2;
    std::string mSdp;
    std::vector<std::string> mCandidates;
    bool mAutoAnswer;
    bool mIsRecord;
    bool mIsRecordMerge;
    std::shared_ptr<KXCallSessionMetaStatistics> mMetaStatistics;
    int32_t mCallMode;
    bool mIsOnline;
    int32_t mRtFlag;
    std::string mRtKey;
    bool mIsPush;
    std::string mExt;
    bool mIsCreate;
    std::string mContent;

private:
    using Allocator = rapidjson::Document::AllocatorType;
    void getRequestContent(rapidjson::Document& doc, Allocator& allocator);
    void getRtc2Content(rapidjson::Document& doc, Allocator& allocator);
    void getConferenceContent(rapidjson::Document& doc, Allocator& allocator);
    void getStreamControlContent(rapidjson::Document& doc, Allocator& allocator);
    void requestContentFormatConvert(const rapidjson::Document& doc);
    void rtc2ContentFormatConvert(const rapidjson::Document& doc);
    void conferenceContentFormatConvert(const rapidjson::Document& doc);
    void streamControlContentFormatConvert(const protocol::Conference* conference, const rapidjson::Document& doc);
};

using KXCallIntermediatePtr = std::shared_ptr<KXCallIntermediate>;

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLINTERMEDIATE_H
