#include "vst3host/class_record.h"

#include <cstring>

#include "vst3host/plugin_text.h"

namespace vst3host {

namespace {

std::string field(const char* text, size_t capacity) { return validUtf8(std::string(text, strnlen(text, capacity))); }

template <class Info>
void takeCommon(const Info& info, ClassRecord& out) {
    std::memcpy(out.classId.data(), info.cid, 16);
    out.cardinality = info.cardinality;
    out.category = field(info.category, sizeof info.category);
}

}  // namespace

bool readClassRecord(vst3::IPluginFactory* factory, vst3::IPluginFactory2* factory2, vst3::IPluginFactory3* factory3,
                     vst3::int32 index, ClassRecord& out) {
    out = ClassRecord{};
    if (factory == nullptr) return false;
    vst3::PClassInfo base{};
    const bool haveBase = factory->getClassInfo(index, &base) == vst3::kResultOk;
    if (haveBase) {
        takeCommon(base, out);
        out.name = field(base.name, sizeof base.name);
    }
    vst3::PClassInfoW wide{};
    vst3::PClassInfo2 info2{};
    if (factory3 != nullptr && factory3->getClassInfoUnicode(index, &wide) == vst3::kResultOk) {
        if (!haveBase) takeCommon(wide, out);
        out.name = utf16ToUtf8(wide.name, vst3::PClassInfo::kNameSize);
        out.classFlags = wide.classFlags;
        out.subCategories = field(wide.subCategories, sizeof wide.subCategories);
        out.vendor = utf16ToUtf8(wide.vendor, vst3::PClassInfo2::kVendorSize);
        out.version = utf16ToUtf8(wide.version, vst3::PClassInfo2::kVersionSize);
        out.sdkVersion = utf16ToUtf8(wide.sdkVersion, vst3::PClassInfo2::kVersionSize);
        out.extended = true;
    } else if (factory2 != nullptr && factory2->getClassInfo2(index, &info2) == vst3::kResultOk) {
        if (!haveBase) {
            takeCommon(info2, out);
            out.name = field(info2.name, sizeof info2.name);
        }
        out.classFlags = info2.classFlags;
        out.subCategories = field(info2.subCategories, sizeof info2.subCategories);
        out.vendor = field(info2.vendor, sizeof info2.vendor);
        out.version = field(info2.version, sizeof info2.version);
        out.sdkVersion = field(info2.sdkVersion, sizeof info2.sdkVersion);
        out.extended = true;
    } else if (!haveBase) {
        return false;
    }
    return true;
}

}  // namespace vst3host
