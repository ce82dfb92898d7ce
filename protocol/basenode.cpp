#include "protocol/basenode.h"

namespace kalvexo {
namespace protocol {

std::stringstream& BaseNode::stream() {
    if (!mStream) mStream = std::make_unique<std::stringstream>();
    return *mStream;
}

std::string BaseNode::toString() {
    if (!mStream) return std::string();
    removeLastComma();
    std::string text = mStream->str();
    mStream->str(std::string());
    mStream->clear();
    return text;
}

std::ostream& BaseNode::startObj() { return stream() << "{ "; }

std::ostream& BaseNode::endObj() {
    removeLastComma();
    return stream() << " }, ";
}

std::ostream& BaseNode::startArray() { return stream() << "[ "; }

std::ostream& BaseNode::endArray() {
    removeLastComma();
    return stream() << " ], ";
}

std::ostream& BaseNode::setProperty(const std::string& name) { return stream() << name << " : "; }

std::ostream& BaseNode::setValue(const std::string& value) { return stream() << value << ", "; }

std::ostream& BaseNode::setValue(const char* value) { return stream() << (value ? value : "") << ", "; }

std::ostream& BaseNode::setValue(bool value) { return stream() << (value ? "true" : "false") << ", "; }

std::ostream& BaseNode::setValue(int64_t value) { return stream() << value << ", "; }

std::ostream& BaseNode::setValue(uint64_t value) { return stream() << value << ", "; }

std::ostream& BaseNode::setValue(double value) { return stream() << value << ", "; }

void BaseNode::removeLastComma() {
    if (!mStream) return;
    std::string text = mStream->str();
    if (text.size() > 2 && text[text.size() - 2] == ',') {
        text.resize(text.size() - 2);
        mStream->str(text);
        mStream->clear();
        mStream->seekp(0, std::ios::end);
    }
}

}  // namespace protocol
}  // namespace kalvexo
