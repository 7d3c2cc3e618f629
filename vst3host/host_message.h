// A message made by the host application for a plug-in, with its attribute
// list in the same object: an ordered map from attribute id to a value of one
// of four kinds (integer, float, UTF-16 string, bytes).
#pragma once

#include <map>
#include <string>

#include "vst3host/ref_base.h"

namespace vst3host {

struct AttributeValue {
    enum Kind { kInteger = 0, kFloat = 1, kString = 2, kBytes = 3 };
    Kind kind = kInteger;
    vst3::int64 integer = 0;
    double number = 0.0;
    std::u16string text;
    std::string bytes;
};

class HostMessage final : public RefObject<vst3::IMessage, vst3::IAttributeList> {
public:
    // FUnknown
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    // IMessage
    vst3::FIDString VST3_API getMessageID() override { return id_.c_str(); }
    void VST3_API setMessageID(vst3::FIDString id) override { id_ = id != nullptr ? id : ""; }
    vst3::IAttributeList* VST3_API getAttributes() override { return this; }  // not counted
    // IAttributeList
    vst3::tresult VST3_API setInt(AttrID id, vst3::int64 value) override;
    vst3::tresult VST3_API getInt(AttrID id, vst3::int64* value) override;
    vst3::tresult VST3_API setFloat(AttrID id, double value) override;
    vst3::tresult VST3_API getFloat(AttrID id, double* value) override;
    vst3::tresult VST3_API setString(AttrID id, const vst3::TChar* string) override;
    vst3::tresult VST3_API getString(AttrID id, vst3::TChar* string, vst3::uint32 sizeInBytes) override;
    vst3::tresult VST3_API setBinary(AttrID id, const void* data, vst3::uint32 sizeInBytes) override;
    vst3::tresult VST3_API getBinary(AttrID id, const void** data, vst3::uint32* sizeInBytes) override;

private:
    AttributeValue& slot(AttrID id, AttributeValue::Kind kind);
    const AttributeValue* find(AttrID id, AttributeValue::Kind kind) const;

    std::string id_;
    std::map<std::string, AttributeValue> attributes_;
};

}  // namespace vst3host
