#include "protocol/messagebodycontent.h"

namespace kalvexo {
namespace protocol {

namespace {

const char* contentTypeName(int32_t type) {
    static const char* const kNames[] = {"TEXT", "IMAGE", "VIDEO", "LOCATION", "VOICE", "FILE", "COMMAND"};
    return type >= 0 && type <= 6 ? kNames[type] : nullptr;
}

}  // namespace

MessageBodyContent::MessageBodyContent(ContentType type)
    : BaseNode(), mRecord(makeRecord<pb::MessageBody_Content>()) {
    if (pb::MessageBody_Content_Type_IsValid(type)) {
        mRecord->set_type(static_cast<pb::MessageBody_Content_Type>(type));
    }
}

MessageBodyContent::MessageBodyContent(const pb::MessageBody_Content& record)
    : BaseNode(), mRecord(makeRecord<pb::MessageBody_Content>(record)) {
    mParams.reserve(static_cast<size_t>(mRecord->params_size()));
    for (const auto& param : mRecord->params()) mParams.push_back(new KeyValue(param));
}

MessageBodyContent::MessageBodyContent(RecordView, pb::MessageBody_Content& record)
    : BaseNode(), mRecord(viewRecord(record)) {
    mParams.reserve(static_cast<size_t>(mRecord->params_size()));
    for (auto& param : *mRecord->mutable_params()) mParams.push_back(new KeyValue(RecordView(), param));
}

void MessageBodyContent::ownRecord() {
    if (mRecord.get_deleter().owned) return;
    // The parameters view the same record: they copy theirs before it goes.
    for (KeyValue* param : mParams) param->ownRecord();
    mRecord = makeRecord<pb::MessageBody_Content>(*mRecord);
}

MessageBodyContent::MessageBodyContent(const std::string& bytes)
    : BaseNode(), mRecord(makeRecord<pb::MessageBody_Content>()) {
    (void)mRecord->ParseFromString(bytes);
}

MessageBodyContent::~MessageBodyContent() {
    for (KeyValue* param : mParams) delete param;
    mParams.clear();
}

int32_t MessageBodyContent::type() const {
    return mRecord->has_type() ? static_cast<int32_t>(mRecord->type()) : -1;
}

void MessageBodyContent::setText(const std::string& text) { mRecord->set_text(text); }
void MessageBodyContent::setAddress(const std::string& address) { mRecord->set_address(address); }
void MessageBodyContent::setDisplayName(const std::string& displayName) {
    mRecord->set_displayname(displayName);
}
void MessageBodyContent::setRemotePath(const std::string& remotePath) { mRecord->set_remotepath(remotePath); }
void MessageBodyContent::setSecretKey(const std::string& secretKey) { mRecord->set_secretkey(secretKey); }
void MessageBodyContent::setAction(const std::string& action) { mRecord->set_action(action); }
const std::string& MessageBodyContent::text() const { return mRecord->text(); }
const std::string& MessageBodyContent::address() const { return mRecord->address(); }
const std::string& MessageBodyContent::displayName() const { return mRecord->displayname(); }
const std::string& MessageBodyContent::remotePath() const { return mRecord->remotepath(); }
const std::string& MessageBodyContent::secretKey() const { return mRecord->secretkey(); }
const std::string& MessageBodyContent::action() const { return mRecord->action(); }

void MessageBodyContent::setLatitude(double latitude) { mRecord->set_latitude(latitude); }
void MessageBodyContent::setLongitude(double longitude) { mRecord->set_longitude(longitude); }
double MessageBodyContent::latitude() const { return mRecord->latitude(); }
double MessageBodyContent::longitude() const { return mRecord->longitude(); }

void MessageBodyContent::setFileLength(uint32_t fileLength) {
    mRecord->set_filelength(static_cast<int32_t>(fileLength));
}
void MessageBodyContent::setDuration(uint32_t duration) {
    mRecord->set_duration(static_cast<int32_t>(duration));
}
void MessageBodyContent::setThumbnailFileLength(uint32_t fileLength) {
    mRecord->set_thumbnailfilelength(static_cast<int32_t>(fileLength));
}
uint32_t MessageBodyContent::fileLength() const { return static_cast<uint32_t>(mRecord->filelength()); }
uint32_t MessageBodyContent::duration() const { return static_cast<uint32_t>(mRecord->duration()); }
uint32_t MessageBodyContent::thumbnailFileLength() const {
    return static_cast<uint32_t>(mRecord->thumbnailfilelength());
}

void MessageBodyContent::setSize(const Size& size) {
    mRecord->clear_size();
    if (size.width > 0 && size.height > 0) {
        auto* record = mRecord->mutable_size();
        record->set_width(size.width);
        record->set_height(size.height);
    }
}

void MessageBodyContent::setThumbnailSize(const Size& size) {
    mRecord->clear_thumbnailsize();
    if (size.width > 0 && size.height > 0) {
        auto* record = mRecord->mutable_thumbnailsize();
        record->set_width(size.width);
        record->set_height(size.height);
    }
}

// A cleared size keeps its object with its old values: read through the presence bit.
MessageBodyContent::Size MessageBodyContent::size() const {
    return mRecord->has_size() ? Size(mRecord->size().width(), mRecord->size().height()) : Size(0, 0);
}

MessageBodyContent::Size MessageBodyContent::thumbnailSize() const {
    return mRecord->has_thumbnailsize()
               ? Size(mRecord->thumbnailsize().width(), mRecord->thumbnailsize().height())
               : Size(0, 0);
}

void MessageBodyContent::setThumbnailRemotePath(const std::string& path) {
    mRecord->clear_thumbnailremotepath();
    if (!path.empty()) mRecord->set_thumbnailremotepath(path);
}

void MessageBodyContent::setThumbnailSecretKey(const std::string& secretKey) {
    mRecord->clear_thumbnailsecretkey();
    if (!secretKey.empty()) mRecord->set_thumbnailsecretkey(secretKey);
}

void MessageBodyContent::setThumbnailDisplayName(const std::string& displayName) {
    mRecord->clear_thumbnaildisplayname();
    if (!displayName.empty()) mRecord->set_thumbnaildisplayname(displayName);
}

const std::string& MessageBodyContent::thumbnailRemotePath() const { return mRecord->thumbnailremotepath(); }
const std::string& MessageBodyContent::thumbnailSecretKey() const { return mRecord->thumbnailsecretkey(); }
const std::string& MessageBodyContent::thumbnailDisplayName() const {
    return mRecord->thumbnaildisplayname();
}

void MessageBodyContent::addCommandParam(KeyValue* param) {
    if (param == nullptr) return;
    std::unique_ptr<KeyValue> owned(param);
    mRecord->add_params()->CopyFrom(owned->pb());
    mParams.push_back(owned.release());
}

std::string MessageBodyContent::toString() {
    const pb::MessageBody_Content& r = *mRecord;
    startObj();
    if (r.has_type()) {
        setProperty("contenttype");
        const char* name = contentTypeName(r.type());
        if (name != nullptr) {
            setValue(name);
        } else {
            setValue(static_cast<int32_t>(r.type()));
        }
    }
    if (r.has_text()) {
        setProperty("text");
        setValue(r.text());
    }
    if (r.has_latitude()) {
        setProperty("latitude");
        setValue(r.latitude());
    }
    if (r.has_longitude()) {
        setProperty("longitude");
        setValue(r.longitude());
    }
    if (r.has_address()) {
        setProperty("address");
        setValue(r.address());
    }
    if (r.has_displayname()) {
        setProperty("displayname");
        setValue(r.displayname());
    }
    if (r.has_remotepath()) {
        setProperty("remotepath");
        setValue(r.remotepath());
    }
    if (r.has_secretkey()) {
        setProperty("secretkey");
        setValue("***");
    }
    if (r.has_filelength()) {
        setProperty("filelength");
        setValue(static_cast<int32_t>(r.filelength()));
    }
    if (r.has_action()) {
        setProperty("action");
        setValue(r.action());
    }
    if (!mParams.empty()) {
        setProperty("params");
        startArray();
        for (KeyValue* param : mParams) setValue(param->toString());
        endArray();
    }
    if (r.has_duration()) {
        setProperty("duration");
        setValue(static_cast<int32_t>(r.duration()));
    }
    if (r.has_size()) {
        setProperty("size");
        startObj();
        setProperty("width");
        setValue(r.size().width());
        setProperty("height");
        setValue(r.size().height());
        endObj();
    }
    if (r.has_thumbnailremotepath()) {
        setProperty("thumbnailremotepath");
        setValue(r.thumbnailremotepath());
    }
    if (r.has_thumbnailsecretkey()) {
        setProperty("thumbnailsecretkey");
        setValue("***");
    }
    if (r.has_thumbnaildisplayname()) {
        setProperty("thumbnaildisplayname");
        setValue(r.thumbnaildisplayname());
    }
    if (r.has_thumbnailfilelength()) {
        setProperty("thumbnailfilelength");
        setValue(static_cast<int32_t>(r.thumbnailfilelength()));
    }
    if (r.has_thumbnailsize()) {
        setProperty("thumbnailsize");
        startObj();
        setProperty("width");
        setValue(r.thumbnailsize().width());
        setProperty("height");
        setValue(r.thumbnailsize().height());
        endObj();
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
