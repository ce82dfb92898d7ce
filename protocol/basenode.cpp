#include "protocol/basenode.h"

namespace kalvexo {
namespace protocol {

std::string BaseNode::toString() {
    removeLastComma();
    std::string text = mStream.str();
    mStream.str(std::string());
    mStream.clear();
    return text;
}

std::ostream& BaseNode::startObj() { return mStream << "{ "; }

std::ostream& BaseNode::endObj() {
    removeLastComma();
    return mStream << " }, ";
}

std::ostream& BaseNode::startArray() { return mStream << "[ "; }

std::ostream& BaseNode::endArray() {
    removeLastComma();
    return mStream << " ], ";
}

std::ostream& BaseNode::setProperty(const std::string& name) { return mStream << name << " : "; }

std::ostream& BaseNode::setValue(const std::string& value) { return mStream << value << ", "; }

std::ostream& BaseNode::setValue(const char* value) { return mStream << (value ? value : "") << ", "; }

std::ostream& BaseNode::setValue(bool value) { return mStream << (value ? "true" : "false") << ", "; }

std::ostream& BaseNode::setValue(int64_t value) { return mStream << value << ", "; }

std::ostream& BaseNode::setValue(uint64_t value) { return mStream << value << ", "; }

std::ostream& BaseNode::setValue(double value) { return mStream << value << ", "; }

void BaseNode::removeLastComma() {
    std::string text = mStream.str();
    if (text.size() > 2 && text[text.size() - 2] == ',') {
        text.resize(text.size() - 2);
        mStream.str(text);
        mStream.clear();
        mStream.seekp(0, std::ios::end);
    }
}

}  // namespace protocol
}  // namespace kalvexo
