/*
 * Keeps a plug-in message's ID and its attributes in one object that serves as both IMessage and
 * IAttributeList. Every setter goes through slot, which creates or overwrites the map entry and
 * stamps it with a kind. Every getter goes through find, which answers only when the stored kind
 * matches the kind asked for. A value stored as one kind therefore never reads back as another,
 * and a later setter of another kind under the same id replaces the earlier value.
 */
#include "vst3host/host_message.h"

#include <cstring>

namespace vst3host {

vst3::tresult HostMessage::queryInterface(const char* iid, void** obj) {
    vst3::tresult result;
    // startQuery decides first. An ID of neither interface returns whatever result startQuery set.
    if (!startQuery(obj, result)) return result;
    if (vst3::sameId(iid, vst3::IMessage::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
        return handOut<vst3::IMessage>(this, obj);
    if (vst3::sameId(iid, vst3::IAttributeList::iid)) return handOut<vst3::IAttributeList>(this, obj);
    return result;
}

AttributeValue& HostMessage::slot(AttrID id, AttributeValue::Kind kind) {
    // A null id shares the entry of the empty id. Changing the kind leaves the fields of the other
    // kinds as they were, but find ignores them from then on.
    AttributeValue& value = attributes_[id != nullptr ? id : ""];
    value.kind = kind;
    return value;
}

const AttributeValue* HostMessage::find(AttrID id, AttributeValue::Kind kind) const {
    const auto it = attributes_.find(id != nullptr ? id : "");
    // After setInt(x), a getFloat(x) finds the entry but returns null here because the kinds
    // differ, so the getter reports kResultFalse.
    return it != attributes_.end() && it->second.kind == kind ? &it->second : nullptr;
}

vst3::tresult HostMessage::setInt(AttrID id, vst3::int64 value) {
    slot(id, AttributeValue::kInteger).integer = value;
    return vst3::kResultOk;
}

vst3::tresult HostMessage::getInt(AttrID id, vst3::int64* value) {
    if (value == nullptr) return vst3::kInvalidArgument;
    const AttributeValue* v = find(id, AttributeValue::kInteger);
    // A missing id and a value of another kind both give kResultFalse, and *value is left
    // untouched.
    if (v == nullptr) return vst3::kResultFalse;
    *value = v->integer;
    return vst3::kResultOk;
}

vst3::tresult HostMessage::setFloat(AttrID id, double value) {
    slot(id, AttributeValue::kFloat).number = value;
    return vst3::kResultOk;
}

vst3::tresult HostMessage::getFloat(AttrID id, double* value) {
    if (value == nullptr) return vst3::kInvalidArgument;
    const AttributeValue* v = find(id, AttributeValue::kFloat);
    if (v == nullptr) return vst3::kResultFalse;
    *value = v->number;
    return vst3::kResultOk;
}

vst3::tresult HostMessage::setString(AttrID id, const vst3::TChar* string) {
    // A null string stores an empty text, which getString later hands back as a lone terminating
    // zero.
    slot(id, AttributeValue::kString).text = string != nullptr ? std::u16string(string) : std::u16string();
    return vst3::kResultOk;
}

vst3::tresult HostMessage::getString(AttrID id, vst3::TChar* string, vst3::uint32 sizeInBytes) {
    const AttributeValue* v = find(id, AttributeValue::kString);
    // A destination without room for the terminating zero gets nothing.
    if (v == nullptr || string == nullptr || sizeInBytes < sizeof(vst3::TChar)) return vst3::kResultFalse;
    // room counts the characters that fit before the terminating zero. A 10-byte buffer of 2-byte
    // TChars gives room 4, so "hello" comes back as "hell" and the call still returns kResultOk.
    const size_t room = sizeInBytes / sizeof(vst3::TChar) - 1;
    const size_t n = v->text.size() < room ? v->text.size() : room;
    // The copy is skipped for an empty text or zero room, and only the terminator is written.
    if (n > 0) std::memcpy(string, v->text.data(), n * sizeof(vst3::TChar));
    string[n] = 0;
    return vst3::kResultOk;
}

vst3::tresult HostMessage::setBinary(AttrID id, const void* data, vst3::uint32 sizeInBytes) {
    AttributeValue& v = slot(id, AttributeValue::kBytes);
    // A null pointer and a zero size both store an empty byte value, still marked as the bytes
    // kind.
    if (data == nullptr || sizeInBytes == 0)
        v.bytes.clear();
    else
        v.bytes.assign(static_cast<const char*>(data), sizeInBytes);
    return vst3::kResultOk;
}

vst3::tresult HostMessage::getBinary(AttrID id, const void** data, vst3::uint32* sizeInBytes) {
    if (data == nullptr || sizeInBytes == nullptr) return vst3::kInvalidArgument;
    const AttributeValue* v = find(id, AttributeValue::kBytes);
    if (v == nullptr) return vst3::kResultFalse;
    *data = v->bytes.data();
    *sizeInBytes = static_cast<vst3::uint32>(v->bytes.size());
    return vst3::kResultOk;
}

}  // namespace vst3host
