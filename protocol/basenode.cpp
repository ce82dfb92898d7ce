/*
 * Appends debug text piece by piece, each value or closing bracket leaving a trailing ", " that
 * the next closing step cuts. An object with a = 1 grows as "{ a : 1, ", becomes "{ a : 1 }, " in
 * endObj(), and toString() returns "{ a : 1 }".
 */
#include "protocol/basenode.h"

#include <cstdio>

namespace kalvexo {
namespace protocol {

std::string BaseNode::toString() {
    removeLastComma();
    std::string text;
    text.swap(mText);
    return text;
}

void BaseNode::startObj() { mText += "{ "; }

void BaseNode::endObj() {
    removeLastComma();
    mText += " }, ";
}

void BaseNode::startArray() { mText += "[ "; }

void BaseNode::endArray() {
    removeLastComma();
    mText += " ], ";
}

void BaseNode::setProperty(const std::string& name) {
    mText += name;
    mText += " : ";
}

void BaseNode::setValue(const std::string& value) {
    mText += value;
    mText += ", ";
}

void BaseNode::setValue(const char* value) {
    // A null pointer is written as an empty value, so the separator still follows.
    if (value) mText += value;
    mText += ", ";
}

void BaseNode::setValue(bool value) { mText += value ? "true, " : "false, "; }

void BaseNode::setValue(int64_t value) {
    mText += std::to_string(value);
    mText += ", ";
}

void BaseNode::setValue(uint64_t value) {
    mText += std::to_string(value);
    mText += ", ";
}

void BaseNode::setValue(double value) {
    // What a default stream writes: six significant digits, the shorter of fixed and exponent form.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    mText += text;
    mText += ", ";
}

void BaseNode::removeLastComma() {
    // Does nothing right after an opening bracket, where no comma was written, so an empty object
    // closes as "{  }" with two spaces.
    if (mText.size() > 2 && mText[mText.size() - 2] == ',') mText.resize(mText.size() - 2);
}

}  // namespace protocol
}  // namespace kalvexo
