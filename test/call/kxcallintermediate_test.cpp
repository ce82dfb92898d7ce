/*
 * Checks both directions of the call record: the exact JSON text it writes for each op, and the
 * fields it takes from a received conference message. The write cases form one table of fill
 * functions and literal strings, compared whole, so key order and left-out keys matter as much as
 * values. The read tests share one helper that packs body fields and content into a message, has
 * it decoded anew and builds a record from the result. Malformed input is judged by flattening a
 * whole record to text and comparing it with a harmless baseline. The last test feeds written
 * content back into the reader.
 */
#include "call/kxcallintermediate.h"

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/conferencebody.h"
#include "protocol/jid.h"

namespace kalvexo {
namespace {

using Record = KXCallIntermediate;

// One row of the write table. The name becomes the test's suffix, so it must be unique and use
// only characters gtest accepts in a test name.
struct WriteCase {
    const char* name;
    std::function<void(Record&)> fill;
    const char* expected;
};

class KXCallIntermediateWriteTest : public ::testing::TestWithParam<WriteCase> {};

// The record starts without an op and with a fixed transaction id. An empty id would be replaced
// by a generated one on writing, and no literal could match that. The fill function runs last, so
// a case can override both.
TEST_P(KXCallIntermediateWriteTest, WritesExactContent) {
    Record record(-1);
    record.mTsxId = "T";
    GetParam().fill(record);
    EXPECT_EQ(record.getContent(), GetParam().expected);
}

// Type and role go through the constructor, the rest is assigned afterwards. A status or type of
// -1, a length of 0 and empty strings stand for "not set": the writer leaves those keys out. The
// length is 64 bits wide so that TerminateLongLength can pass a value beyond 32 bits.
std::shared_ptr<KXCallSessionMetaStatistics> stats(int status, int64_t length, bool caller, int type,
                                                   const std::string& net, const std::string& report) {
    auto s = std::make_shared<KXCallSessionMetaStatistics>(type, caller);
    s->mStatus = status;
    s->mLength = length;
    s->mNetType = net;
    s->mRtcReport = report;
    return s;
}

// Common keys come first in a fixed order, then the keys of the op's own section. Inserting a new
// key anywhere changes the expected text of each case that writes it.
INSTANTIATE_TEST_SUITE_P(
    Ops, KXCallIntermediateWriteTest,
    ::testing::Values(
        WriteCase{"Empty", [](Record&) {}, R"({"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"CommonKeysInOrder",
                  [](Record& r) {
                      // Op 100 adds no section of its own, so this case shows the common keys
                      // alone.
                      r.mOp = 100;
                      r.mVersion = "v9";
                      // A call version that is already set is kept; the cases that leave it empty
                      // get "2.0.0".
                      r.mCallVersion = "1.0";
                      r.mConferenceId = "cf";
                      r.mServerCallId = "sid";
                      r.mRtcId = "rtc";
                      // The context is JSON itself but travels as a string, so its quotes are
                      // escaped and it does not become a nested object.
                      r.mCtx = R"({"a":1})";
                      r.mExt = "e\"x";
                  },
                  R"({"op":100,"version":"v9","callVersion":"1.0","confrId":"cf","sessId":"sid","rtcId":"rtc","tsxId":"T","ctx":"{\"a\":1}","ext":"e\"x"})"},
        WriteCase{"ConfigVoiceEmptyPeer", [](Record& r) { r.mOp = 0; r.mType = 0; },
                  R"({"op":0,"callVersion":"2.0.0","tsxId":"T","audio":1,"peer":"","push":0,"rec":0,"recMerge":0})"},
        WriteCase{"ConfigVideoFlags",
                  [](Record& r) {
                      // For op 0 the "peer" key is filled from mRemoteName, whereas op 102 fills
                      // it from mPeer. Both op 0 cases write "audio":1; type 1 adds "video":1, and
                      // type 0 leaves that key out instead of writing 0.
                      r.mOp = 0;
                      r.mType = 1;
                      r.mRemoteName = "k#a_bob@d/";
                      // The three flags are written as the integers 1 and 0 and are present even
                      // when false, unlike "isCreate" at op 3, which is a JSON boolean.
                      r.mSendPush = true;
                      r.mIsRecord = true;
                      r.mIsRecordMerge = true;
                  },
                  R"({"op":0,"callVersion":"2.0.0","tsxId":"T","audio":1,"video":1,"peer":"k#a_bob@d/","push":1,"rec":1,"recMerge":1})"},
        WriteCase{"AdminToken", [](Record& r) { r.mOp = 2; r.mAdminToken = "adm"; },
                  R"({"op":2,"callVersion":"2.0.0","tsxId":"T","admtok":"adm"})"},
        WriteCase{"AdminTokenEmpty", [](Record& r) { r.mOp = 2; }, R"({"op":2,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"TicketBoolean", [](Record& r) { r.mOp = 3; r.mIsCreate = true; r.mPassword = "pw"; },
                  R"({"op":3,"callVersion":"2.0.0","tsxId":"T","isCreate":true,"password":"pw"})"},
        WriteCase{"TicketFalse", [](Record& r) { r.mOp = 3; },
                  R"({"op":3,"callVersion":"2.0.0","tsxId":"T","isCreate":false})"},
        WriteCase{"OtherRequestOp", [](Record& r) { r.mOp = 50; r.mRemoteName = "x"; },
                  R"({"op":50,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"CallerInitiate",
                  [](Record& r) {
                      r.mOp = 102;
                      // Zero is a real value here: "rtFlag":0 and "cmode":0 must appear.
                      // CallerInitiateUnset shows that untouched fields leave no key behind.
                      r.mRtFlag = 0;
                      r.mRtKey = "rk";
                      r.mPeer = "p";
                      r.mCallMode = 0;
                      r.mType = 1;
                      r.mSdp = "s";
                      // Empty candidates are skipped and the others keep their order, so three
                      // entries give two. A list holding nothing but empty strings still writes
                      // "cands":[], while an empty list writes no key at all, as PongNoCands and
                      // PongEmptyCands show.
                      r.mCandidates = {"c1", "", "c2"};
                      r.mRtcConfig = "cfg";
                  },
                  R"({"op":102,"callVersion":"2.0.0","tsxId":"T","rtFlag":0,"rtKey":"rk","peer":"p","cmode":0,"type":1,"sdp":"s","cands":["c1","c2"],"rtcCfg":"cfg"})"},
        WriteCase{"CallerInitiateUnset", [](Record& r) { r.mOp = 102; r.mCandidates = {""}; },
                  R"({"op":102,"callVersion":"2.0.0","tsxId":"T","cands":[]})"},
        WriteCase{"CalleeInitiateNoRoutingKeys",
                  [](Record& r) {
                      // The same routing fields as in CallerInitiate are set, yet only "sdp" comes
                      // out: rtFlag, rtKey, peer and type are not written at op 104.
                      r.mOp = 104;
                      r.mRtFlag = 1;
                      r.mRtKey = "rk";
                      r.mPeer = "p";
                      r.mType = 1;
                      r.mSdp = "s";
                  },
                  R"({"op":104,"callVersion":"2.0.0","tsxId":"T","sdp":"s"})"},
        WriteCase{"PongNoCands", [](Record& r) { r.mOp = 101; },
                  R"({"op":101,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"PongEmptyCands", [](Record& r) { r.mOp = 101; r.mCandidates = {"", ""}; },
                  R"({"op":101,"callVersion":"2.0.0","tsxId":"T","cands":[]})"},
        WriteCase{"TerminateNoStatistics", [](Record& r) { r.mOp = 107; },
                  R"({"op":107,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"TerminateEmptyStatistics",
                  [](Record& r) {
                      // With each value unset the object is still written, as {}. The key is
                      // missing only when there is no statistics pointer, as in
                      // TerminateNoStatistics.
                      r.mOp = 107;
                      r.mMetaStatistics = stats(-1, 0, true, -1, "", "");
                      // The constructor takes the role as a bool, so the unset state -1 can only
                      // be reached by assigning the field afterwards.
                      r.mMetaStatistics->mIsCaller = -1;
                  },
                  R"({"op":107,"callVersion":"2.0.0","tsxId":"T","statistics":{}})"},
        WriteCase{"TerminateStatistics",
                  [](Record& r) {
                      r.mOp = 107;
                      // A role of false and a type of 0 are written as 0, since only -1 counts as
                      // unset for them. The quote inside the report checks escaping within the
                      // nested object.
                      r.mMetaStatistics = stats(170, 65, false, 0, "wifi", "rep\"ort");
                  },
                  R"({"op":107,"callVersion":"2.0.0","tsxId":"T","statistics":{"status":170,"length":65,"isCaller":0,"type":0,"netType":"wifi","rtcrpt":"rep\"ort"}})"},
        WriteCase{"TerminateLongLength",
                  [](Record& r) {
                      r.mOp = 107;
                      // 4294967296 is 2 to the power of 32. Cut to 32 bits it would become 0, and
                      // the length key would vanish from the output.
                      r.mMetaStatistics = stats(-1, 4294967296LL, true, 1, "", "");
                  },
                  R"({"op":107,"callVersion":"2.0.0","tsxId":"T","statistics":{"length":4294967296,"isCaller":1,"type":1}})"},
        WriteCase{"StatisticsOnlyAtTerminate",
                  [](Record& r) {
                      // The statistics are filled in but must not show up, because they belong to
                      // op 107 alone and not to its neighbour 105.
                      r.mOp = 105;
                      r.mMetaStatistics = stats(170, 1, true, 0, "", "");
                  },
                  R"({"op":105,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"Op150", [](Record& r) { r.mOp = 150; r.mPeer = "p"; r.mSdp = "s"; },
                  R"({"op":150,"callVersion":"2.0.0","tsxId":"T","sdp":"s"})"},
        WriteCase{"Op201", [](Record& r) { r.mOp = 201; r.mRtcConfig = "c"; },
                  R"({"op":201,"callVersion":"2.0.0","tsxId":"T","rtcCfg":"c"})"},
        WriteCase{"Invite", [](Record& r) { r.mOp = 202; r.mRtFlag = 2; r.mPassword = "pw"; },
                  R"({"op":202,"callVersion":"2.0.0","tsxId":"T","rtFlag":2,"password":"pw"})"},
        WriteCase{"Op205NoSection", [](Record& r) { r.mOp = 205; r.mRtFlag = 2; r.mPassword = "pw"; },
                  R"({"op":205,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"Op250NoSection", [](Record& r) { r.mOp = 250; r.mSdp = "s"; },
                  R"({"op":250,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"StreamControl", [](Record& r) { r.mOp = 400; r.mControlType = 0; r.mSdp = "s"; },
                  R"({"op":400,"callVersion":"2.0.0","tsxId":"T","controlType":0})"},
        WriteCase{"StreamControlUnset", [](Record& r) { r.mOp = 400; },
                  R"({"op":400,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"Op401NoSection", [](Record& r) { r.mOp = 401; r.mControlType = 3; },
                  R"({"op":401,"callVersion":"2.0.0","tsxId":"T"})"},
        WriteCase{"NegativeOpNoSection", [](Record& r) { r.mOp = -1; r.mControlType = 3; r.mSdp = "s"; },
                  R"({"callVersion":"2.0.0","tsxId":"T"})"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(KXCallIntermediateTest, FreshRecordGetsVersionAndTransactionIdThatStay) {
    Record record(100);
    // Writing also changes the record: the default call version and the generated id are stored
    // back into it, which the checks below rely on.
    const std::string content = record.getContent();
    EXPECT_EQ(record.mCallVersion, "2.0.0");
    // The id is thirteen digits, a dash and a further number. This is an ASSERT because the
    // expected texts below are built from the id.
    ASSERT_TRUE(std::regex_match(record.mTsxId, std::regex("[0-9]{13}-[0-9]+"))) << record.mTsxId;
    EXPECT_EQ(content, R"({"op":100,"callVersion":"2.0.0","tsxId":")" + record.mTsxId + "\"}");
    // Written again (the stream-control update writes one record twice): same id.
    record.mOp = 400;
    // "controlType" is written now that the op is 400. The rest of the text differs from the first
    // one only in the op.
    record.mControlType = 2;
    EXPECT_EQ(record.getContent(),
              R"({"op":400,"callVersion":"2.0.0","tsxId":")" + record.mTsxId + R"(","controlType":2})");
}

// Covers the defaults of a record built from two ids and an op, and then the way back to an empty
// one.
TEST(KXCallIntermediateTest, ConstructorsAndInit) {
    Record a("srv", "conf", 3);
    EXPECT_EQ(a.mServerCallId, "srv");
    EXPECT_EQ(a.mConferenceId, "conf");
    EXPECT_EQ(a.mOp, 3);
    // The two route flags have different defaults: mRouteFlag starts at 1, mRtFlag at -1, which
    // the writer takes as unset.
    EXPECT_EQ(a.mRouteFlag, 1);
    EXPECT_EQ(a.mResult, 0);
    // A record built locally has -1 here, while one read from a body without an end reason has 0,
    // as BodyFieldsAreCopied shows.
    EXPECT_EQ(a.mEndReason, -1);
    EXPECT_EQ(a.mRtFlag, -1);
    EXPECT_TRUE(a.mPranswer);
    EXPECT_TRUE(a.mIsSponsor);
    EXPECT_TRUE(a.mIsOnline);
    EXPECT_FALSE(a.mIsParsed);
    // The pointer and the list are filled first so that init() has something to clear.
    a.mMetaStatistics = std::make_shared<KXCallSessionMetaStatistics>(0, true);
    a.mCandidates.push_back("x");
    a.init();
    // init() goes back to "no op", not to the 3 given to the constructor.
    EXPECT_EQ(a.mOp, -1);
    EXPECT_TRUE(a.mServerCallId.empty());
    EXPECT_FALSE(a.mMetaStatistics);
    EXPECT_TRUE(a.mCandidates.empty());
}

// Received records ------------------------------------------------------------------------------

struct BodyFields {
    // A negative number or an empty string means that the field is not set on the body at all.
    // Zero is passed on, so a test can tell an explicit 0 from an absent field.
    int operation = -1;
    std::string sessionId;
    std::string conferenceId;
    std::string peerName;
    int type = -1;
    std::string routeKey;
    int routeFlag = -1;
    int endReason = -1;
    int controlType = -1;
};

// Builds a record the way reception does. Values go into a body, the body into a message, and the
// record reads a copy decoded from the payload, so a field lost in encoding shows up as a failed
// read.
std::shared_ptr<Record> received(const std::string& content, const BodyFields& fields = {}) {
    auto* body = new protocol::ConferenceBody();
    // Tests give plain numbers and the casts turn them into the protocol's enums, so a case needs
    // no enum names.
    if (fields.operation >= 0) body->setOperation(static_cast<protocol::ConferenceBody::Operation>(fields.operation));
    if (!fields.sessionId.empty()) body->setSessionId(fields.sessionId);
    if (!fields.conferenceId.empty()) body->setConferenceId(fields.conferenceId);
    if (!fields.peerName.empty()) body->setPeerName(fields.peerName);
    if (fields.type >= 0) body->setType(fields.type);
    if (!fields.routeKey.empty()) body->setRouteKey(fields.routeKey);
    if (fields.routeFlag >= 0) body->setRouteFlag(fields.routeFlag);
    if (fields.endReason >= 0) body->setEndReason(static_cast<protocol::ConferenceBody::EndReason>(fields.endReason));
    if (fields.controlType >= 0) {
        body->setControlType(static_cast<protocol::ConferenceBody::StreamControlType>(fields.controlType));
    }
    // The content is set even when empty, so an empty string is a test input like the others.
    body->setContent(content);
    protocol::Conference sent(protocol::JID("bob"), body);
    protocol::Conference copy(sent);  // decoded anew from the payload, as on reception
    // The decoded message is destroyed on return, so the record has to hold its own values and
    // must not point into it.
    return std::make_shared<Record>(copy, "");
}

// Joins the parsed fields into one string so that a single comparison covers them. mContent is
// left out on purpose, because it holds the raw text and would differ for each input. A newly
// parsed field has to be added here, otherwise the malformed-input test cannot notice a change in
// it.
std::string fingerprint(const Record& r) {
    std::string text;
    auto add = [&text](const std::string& v) { text += v + "|"; };
    auto num = [&add](int64_t v) { add(std::to_string(v)); };
    num(r.mIsParsed); num(r.mOperation); num(r.mResult); add(r.mSessionId); add(r.mPeerName); num(r.mEndReason);
    num(r.mRouteFlag); add(r.mRouteKey); num(r.mControlType); add(r.mCtx); num(r.mPranswer); num(r.mType);
    add(r.mVersion); add(r.mCallVersion); add(r.mServerCallId); add(r.mConferenceId); add(r.mContentConferenceId);
    num(r.mOp); add(r.mRtcId); add(r.mTsxId); add(r.mPeer); add(r.mAdminToken); add(r.mPassword); add(r.mTicket);
    num(r.mIsSponsor); add(r.mNonce); add(r.mRtcConfig); add(r.mRtcConfig2); add(r.mSdp);
    // The prefix makes a wrongly kept empty candidate visible: it would add "cand:|" and break the
    // match.
    for (const std::string& c : r.mCandidates) add("cand:" + c);
    num(r.mAutoAnswer); num(r.mIsRecord); num(r.mIsRecordMerge); num(r.mCallMode); num(r.mIsOnline); num(r.mRtFlag);
    add(r.mRtKey); num(r.mIsPush); add(r.mExt);
    return text;
}

// The content is not JSON, so whatever the record holds here comes from the body fields. A failed
// parse must not discard them.
TEST(KXCallIntermediateReadTest, BodyFieldsAreCopied) {
    BodyFields f;
    f.operation = 7;
    f.sessionId = "call1";
    f.conferenceId = "cf";
    f.peerName = "alice";
    f.type = 1;
    f.routeKey = "rk";
    f.routeFlag = 4;
    f.endReason = 3;
    f.controlType = 2;  // only read for STREAM_CONTROL bodies
    auto r = received("not json", f);
    EXPECT_EQ(r->mContent, "not json");
    EXPECT_EQ(r->mOperation, 7);
    EXPECT_EQ(r->mSessionId, "call1");
    EXPECT_EQ(r->mConferenceId, "cf");
    EXPECT_EQ(r->mPeerName, "alice");
    EXPECT_EQ(r->mType, 1);
    EXPECT_EQ(r->mRouteKey, "rk");
    EXPECT_EQ(r->mRouteFlag, 4);
    EXPECT_EQ(r->mEndReason, 3);
    // The body carries 2, but its operation is 7 and the content has no op 400, so the value stays
    // at its default.
    EXPECT_EQ(r->mControlType, -1);
    EXPECT_FALSE(r->mIsParsed);
    EXPECT_EQ(r->mOp, -1);

    // No body field is set here, so these are the values a received record falls back to.
    auto defaults = received("");
    EXPECT_EQ(defaults->mOperation, -1);
    EXPECT_EQ(defaults->mType, -1);
    EXPECT_EQ(defaults->mRouteFlag, 1);
    EXPECT_EQ(defaults->mEndReason, 0);
    EXPECT_EQ(defaults->mResult, 0);

    BodyFields s;
    // Operation 6 is the stream-control body. Its type is read even though it was never set, which
    // yields 0 instead of the -1 that other bodies leave.
    s.operation = 6;
    auto stream = received("{}", s);
    EXPECT_EQ(stream->mControlType, 0);
}

// Content without "op" is read as a reply. Three of its keys feed two fields each: confrId goes to
// mConferenceId and mContentConferenceId, rtKey to mRtKey and mRouteKey, rtFlag to mRtFlag and
// mRouteFlag.
TEST(KXCallIntermediateReadTest, ReplyWithoutOp) {
    auto r = received(R"({"sessId":"S","confrId":"C","rtcId":"R","tsxId":"X","version":"v","callVersion":"cv",)"
                      R"("ticket":"tk","rtKey":"k1","rtFlag":5,"peer":"p1","admtok":"a","rtcCfg":"c1",)"
                      R"("rtcCfg2":"c2","nonce":"n","push":1,"online":2,"rec":1,"recMerge":1,"ctx":"cx","ext":"ex",)"
                      R"("password":"pw"})");
    EXPECT_TRUE(r->mIsParsed);
    EXPECT_EQ(r->mOp, -1);
    EXPECT_EQ(r->mServerCallId, "S");
    EXPECT_EQ(r->mConferenceId, "C");
    EXPECT_EQ(r->mContentConferenceId, "C");
    EXPECT_EQ(r->mRtcId, "R");
    EXPECT_EQ(r->mTsxId, "X");
    EXPECT_EQ(r->mVersion, "v");
    EXPECT_EQ(r->mCallVersion, "cv");
    EXPECT_EQ(r->mTicket, "tk");
    // A ticket reply's password goes back to the conference's creator.
    EXPECT_EQ(r->mPassword, "pw");
    EXPECT_EQ(r->mRtKey, "k1");
    EXPECT_EQ(r->mRouteKey, "k1");
    EXPECT_EQ(r->mRtFlag, 5);
    EXPECT_EQ(r->mRouteFlag, 5);
    EXPECT_EQ(r->mPeer, "p1");
    EXPECT_EQ(r->mAdminToken, "a");
    EXPECT_EQ(r->mRtcConfig, "c1");
    EXPECT_EQ(r->mRtcConfig2, "c2");
    EXPECT_EQ(r->mNonce, "n");
    EXPECT_TRUE(r->mIsPush);
    // "online":2 means offline. The value 1 and a missing key both leave the peer online, as the
    // two checks at the end show.
    EXPECT_FALSE(r->mIsOnline);
    EXPECT_TRUE(r->mIsRecord);
    EXPECT_TRUE(r->mIsRecordMerge);
    EXPECT_EQ(r->mCtx, "cx");
    EXPECT_EQ(r->mExt, "ex");

    EXPECT_TRUE(received(R"({"tsxId":"X"})")->mIsOnline);
    EXPECT_TRUE(received(R"({"online":1})")->mIsOnline);
}

// In a reply the nested "confr" object overrides the top level, but only for one field of each
// pair; the other keeps the top-level value.
TEST(KXCallIntermediateReadTest, ConfrMembersWinOverTopLevel) {
    auto r = received(R"({"confrId":"top","rtKey":"k","rtFlag":1,"peer":"p",)"
                      R"("confr":{"confrId":"in","rtKey":"k2","rtFlag":2,"peer":"p2"}})");
    EXPECT_EQ(r->mConferenceId, "in");
    EXPECT_EQ(r->mContentConferenceId, "top");
    EXPECT_EQ(r->mRtKey, "k2");
    EXPECT_EQ(r->mRtFlag, 2);
    EXPECT_EQ(r->mPeer, "p2");
    // The route pair keeps "k" and 1 from the top level although "confr" carries "k2" and 2.
    EXPECT_EQ(r->mRouteKey, "k");
    EXPECT_EQ(r->mRouteFlag, 1);
    // With an op, the reply-only keys stay unread.
    auto withOp = received(R"({"op":3,"rtKey":"k","rtFlag":7,"online":2,"confr":{"confrId":"in"}})");
    // With op 3 the key and flag are still read, but they are not copied to the route pair:
    // mRouteKey stays empty and mRouteFlag keeps its default 1 in spite of the 7. "online" and
    // "confr" are ignored as well.
    EXPECT_EQ(withOp->mRtKey, "k");
    EXPECT_EQ(withOp->mRtFlag, 7);
    EXPECT_TRUE(withOp->mRouteKey.empty());
    EXPECT_EQ(withOp->mRouteFlag, 1);
    EXPECT_TRUE(withOp->mIsOnline);
    EXPECT_TRUE(withOp->mConferenceId.empty());
}

TEST(KXCallIntermediateReadTest, ResultReplacesBodyCodeOnlyWhenNonZero) {
    EXPECT_EQ(received(R"({"result":0})")->mResult, 0);
    EXPECT_EQ(received(R"({"result":5})")->mResult, 5);
    // The sign is kept; a negative code counts as non-zero like a positive one.
    EXPECT_EQ(received(R"({"result":-708})")->mResult, -708);
}

// One content string holds the section's keys, including values of mixed types, and is followed by
// single-key variations.
TEST(KXCallIntermediateReadTest, OneToOneSection) {
    auto r = received(R"({"op":104,"rtKey":"k","rtFlag":3,"peer":"p","rtcCfg":"c","type":1,"ctx":"x",)"
                      R"("sdp":{"type":"offer","n":[1,2]},"cands":["c1","",{"a":"b"},7,null,[]],"ans":1,"expr":0,)"
                      R"("cmode":2,"sponsor":0,"statistics":{"status":1}})");
    EXPECT_EQ(r->mOp, 104);
    EXPECT_EQ(r->mRtKey, "k");
    EXPECT_EQ(r->mRtFlag, 3);
    EXPECT_EQ(r->mPeer, "p");
    EXPECT_EQ(r->mRtcConfig, "c");
    EXPECT_EQ(r->mType, 1);
    EXPECT_EQ(r->mCtx, "x");
    // A description given as an object is kept as its JSON text; one given as a string is taken as
    // it is.
    EXPECT_EQ(r->mSdp, R"({"type":"offer","n":[1,2]})");
    // Of the six entries two remain: the string "c1" and the object as text. The empty string, the
    // number, null and the array are dropped without spoiling the rest.
    EXPECT_EQ(r->mCandidates, (std::vector<std::string>{"c1", R"({"a":"b"})"}));
    EXPECT_TRUE(r->mAutoAnswer);
    EXPECT_FALSE(r->mPranswer);
    EXPECT_EQ(r->mCallMode, 2);
    EXPECT_FALSE(r->mIsSponsor);
    // Statistics are written at op 107 but not read from this content, so the pointer stays null.
    EXPECT_FALSE(r->mMetaStatistics);

    // A lone string counts as a list of one; an empty one adds nothing.
    EXPECT_EQ(received(R"({"op":105,"cands":"one"})")->mCandidates, std::vector<std::string>{"one"});
    EXPECT_TRUE(received(R"({"op":105,"cands":""})")->mCandidates.empty());
    EXPECT_EQ(received(R"({"op":102,"sdp":"plain"})")->mSdp, "plain");
    // A number is neither text nor an object, so the description stays empty.
    EXPECT_TRUE(received(R"({"op":102,"sdp":5})")->mSdp.empty());
    // No "expr": the pranswer flag stays set.
    EXPECT_TRUE(received(R"({"op":102})")->mPranswer);
}

// The nonce is read at both 202 and 205, the password only at 202 of the two. The ticket at 205 is
// ignored too; a reply without an op is where it is taken.
TEST(KXCallIntermediateReadTest, ConferenceSection) {
    auto invite = received(R"({"op":202,"nonce":"n","password":"pw","confrId":"c"})");
    EXPECT_EQ(invite->mNonce, "n");
    EXPECT_EQ(invite->mPassword, "pw");
    auto other = received(R"({"op":205,"nonce":"n","password":"pw","ticket":"t"})");
    EXPECT_EQ(other->mNonce, "n");
    EXPECT_TRUE(other->mPassword.empty());
    EXPECT_TRUE(other->mTicket.empty());
}

TEST(KXCallIntermediateReadTest, StreamControlBodyTypeWins) {
    // A non-zero type from the body wins, then an integer "controlType" from the content, then 0.
    // In the second row the body says 0, which counts as no choice, so the content's 1 is used. In
    // the last row "2" is a string and not an integer, so the result is 0.
    struct Case {
        int bodyOperation;
        int bodyControl;
        const char* content;
        int expected;
    } cases[] = {
        {6, 3, R"({"op":400,"controlType":1})", 3},
        {6, 0, R"({"op":400,"controlType":1})", 1},
        {7, -1, R"({"op":400,"controlType":1})", 1},
        {7, 2, R"({"op":400,"controlType":1})", 2},  // the body's type is read at op 400 for any body
        {7, -1, R"({"op":400})", 0},
        {7, -1, R"({"op":400,"controlType":"2"})", 0},
    };
    for (const Case& c : cases) {
        BodyFields f;
        // A bodyControl of -1 leaves the body's type unset, which differs from sending 0
        // explicitly.
        f.operation = c.bodyOperation;
        f.controlType = c.bodyControl;
        EXPECT_EQ(received(c.content, f)->mControlType, c.expected) << c.content;
    }
}

TEST(KXCallIntermediateReadTest, HostileContentNeverAssertsAndKeepsDefaults) {
    // Valid JSON that is not an object, truncated text, bytes that are not UTF-8, and an object
    // followed by a stray brace. None of them may count as parsed.
    const char* tops[] = {"[]", "[1,2]", "\"text\"", "42", "null", "garbage", "{", "", "{\"op\":",
                          "\xff\xfe", "{}}"};
    for (const char* top : tops) {
        auto r = received(top);
        EXPECT_FALSE(r->mIsParsed) << top;
        EXPECT_EQ(r->mOp, -1) << top;
        EXPECT_TRUE(r->mTsxId.empty()) << top;
        EXPECT_TRUE(r->mCandidates.empty()) << top;
    }
    // Every key with another JSON type, or an integer beyond 32 bits: ignored, the record stays
    // as the same content without that key leaves it.
    const std::vector<std::string> stringKeys = {"sessId", "confrId", "rtcId", "tsxId", "version", "callVersion",
                                                 "ctx", "ext", "ticket", "rtKey", "peer", "admtok", "rtcCfg",
                                                 "rtcCfg2", "nonce", "password", "sdp", "cands"};
    // These keys expect an integer, except "confr", which expects an object. The value {"x":1} has
    // the right type for "confr" but no known member, so it changes nothing either.
    const std::vector<std::string> otherKeys = {"op", "result", "cmode", "ans", "rec", "recMerge", "expr",
                                                "sponsor", "rtFlag", "push", "online", "confr", "type",
                                                "controlType"};
    // The first two lie outside the signed 32-bit range: 4294967296 is 2 to the power of 32, and
    // -2147483649 is one below the minimum.
    const std::vector<std::string> badValues = {"4294967296", "-2147483649", "1.5", "true", "null", "[1]",
                                                "{\"x\":1}", "\"s\""};
    // Each prefix selects another section of the reader and ends in a comma, so that the bad key
    // can follow directly.
    for (const std::string op : {"", "\"op\":102,", "\"op\":202,", "\"op\":400,"}) {
        // The baseline drops that comma: "op":102, gives {"op":102}, and the empty prefix gives
        // {}. The check for empty keeps size() - 1 from wrapping around.
        const std::string baseline = fingerprint(*received("{" + op.substr(0, op.empty() ? 0 : op.size() - 1) + "}"));
        for (const auto* keys : {&stringKeys, &otherKeys}) {
            for (const std::string& key : *keys) {
                for (const std::string& value : badValues) {
                    const bool isString = keys == &stringKeys;
                    if (isString && value == "\"s\"") continue;      // its own type
                    if (key == "sdp" && value[0] == '{') continue;    // an object is taken as text
                    // When the key is "op" itself and a prefix is present, the object holds "op"
                    // twice, and the first, valid one must still count.
                    const std::string content = "{" + op + "\"" + key + "\":" + value + "}";
                    EXPECT_EQ(fingerprint(*received(content)), baseline) << content;
                }
            }
        }
    }
    // A 32-bit boundary is still an integer.
    EXPECT_EQ(received(R"({"op":105,"rtFlag":2147483647})")->mRtFlag, 2147483647);
    EXPECT_EQ(received(R"({"op":105,"rtFlag":"3"})")->mRtFlag, -1);
    // 4294967397 is 2 to the power of 32 plus 101. Cut to 32 bits it would pass for op 101, so it
    // has to be refused, not truncated.
    EXPECT_EQ(received(R"({"op":4294967397})")->mOp, -1);
}

// Code that recurses once per level would use up the stack at this depth, so parsing, turning a
// value back into text and freeing it must all cope with it.
TEST(KXCallIntermediateReadTest, DeepNestingDoesNotExhaustTheStack) {
    std::string deep(200000, '[');
    deep = R"({"op":105,"cands":[{"a":)" + deep + std::string(200000, ']') + "}]}";
    auto r = received(deep);
    // The content as a whole is still accepted; only the candidate that is too deep is dropped.
    EXPECT_TRUE(r->mIsParsed);
    EXPECT_TRUE(r->mCandidates.empty());
    // The same for a description given as an object, which normally is turned back into text:
    // 100000 levels leave it empty.
    std::string sdp = R"({"op":102,"sdp":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    EXPECT_TRUE(received(sdp)->mSdp.empty());
}

// Ties the two halves together, so that a key renamed on one side only is caught here.
TEST(KXCallIntermediateReadTest, WrittenContentReadsBack) {
    Record sent(102);
    sent.mRtFlag = 2;
    sent.mRtKey = "rk";
    sent.mPeer = "alice";
    sent.mType = 1;
    sent.mSdp = "v=0";
    sent.mCandidates = {"c1", "c2"};
    sent.mServerCallId = "sess";
    sent.mCtx = "ctx";
    BodyFields f;
    f.operation = 7;
    // getContent() generates the id and stores it in the sent record, so it has to run before the
    // ids are compared below.
    auto r = received(sent.getContent(), f);
    EXPECT_EQ(r->mOp, 102);
    EXPECT_EQ(r->mTsxId, sent.mTsxId);
    EXPECT_EQ(r->mRtFlag, 2);
    EXPECT_EQ(r->mRtKey, "rk");
    EXPECT_EQ(r->mPeer, "alice");
    EXPECT_EQ(r->mType, 1);
    EXPECT_EQ(r->mSdp, "v=0");
    EXPECT_EQ(r->mCandidates, sent.mCandidates);
    // The server call id travels under the key "sessId".
    EXPECT_EQ(r->mServerCallId, "sess");
    EXPECT_EQ(r->mCtx, "ctx");
}

}  // namespace
}  // namespace kalvexo
