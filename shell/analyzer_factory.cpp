#include "shell/analyzer_factory.h"

#include "base/entry_guard.h"
#include "base/log.h"
#include "shell/analyzer_controller.h"
#include "shell/analyzer_processor.h"
#include "shell/ara_link.h"
#include "shell/class_ids.h"
#include "vst3/connection.h"
#include "vst3/controller.h"

#include <cstring>

namespace zel {
namespace {

constexpr const char* kVendor = "Corvane Audio";
constexpr const char* kVendorUrl = "https://corvane.audio";
constexpr const char* kClassName = "ZELAnalyzer";
constexpr const char* kClassVersion = "1.0.0";
constexpr const char* kClassSdkVersion = "VST 3.6.14";

struct ClassEntry {
    const vst3::Uid* cid;
    const char* category;
};

const ClassEntry kClasses[AnalyzerFactory::kClassCount] = {
    {&kProcessorClassId, vst3::kVstAudioEffectClass},
    {&kControllerClassId, vst3::kVstComponentControllerClass},
    {&kAraMainFactoryClassId, vst3::kAraMainFactoryClass},
};

// Copies at most size - 1 characters and terminates; the rest stays zero.
void copyText(char* destination, std::size_t size, const char* text) {
    std::size_t i = 0;
    for (; i + 1 < size && text[i] != '\0'; ++i) destination[i] = text[i];
    destination[i] = '\0';
}

// Widens each 8-bit character to UTF-16, at most size - 1 of them.
void copyWide(char16_t* destination, std::size_t size, const char* text) {
    std::size_t i = 0;
    for (; i + 1 < size && text[i] != '\0'; ++i) {
        destination[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
    destination[i] = u'\0';
}

bool validIndex(vst3::int32 index) { return index >= 0 && index < AnalyzerFactory::kClassCount; }

// The fields shared by all three class records.
template <typename Info>
void fillCommon(const ClassEntry& entry, Info* info) {
    vst3::copyId(info->cid, *entry.cid);
    info->cardinality = vst3::PClassInfo::kManyInstances;
    copyText(info->category, sizeof(info->category), entry.category);
}


}  // namespace

AnalyzerFactory& analyzerFactory() {
    static AnalyzerFactory factory;
    return factory;
}

vst3::tresult VST3_API AnalyzerFactory::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (vst3::sameId(iid, vst3::IPluginFactory3::iid) || vst3::sameId(iid, vst3::IPluginFactory2::iid) ||
        vst3::sameId(iid, vst3::IPluginFactory::iid) || vst3::sameId(iid, vst3::FUnknown::iid)) {
        *obj = static_cast<vst3::IPluginFactory3*>(this);
        return vst3::kResultOk;
    }
    return vst3::kNoInterface;
}

vst3::tresult VST3_API AnalyzerFactory::getFactoryInfo(vst3::PFactoryInfo* info) {
    if (info == nullptr) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    copyText(info->vendor, sizeof(info->vendor), kVendor);
    copyText(info->url, sizeof(info->url), kVendorUrl);
    info->flags = vst3::PFactoryInfo::kNoFlags;
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerFactory::getClassInfo(vst3::int32 index, vst3::PClassInfo* info) {
    if (info == nullptr) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    if (!validIndex(index)) return vst3::kInvalidArgument;
    fillCommon(kClasses[index], info);
    copyText(info->name, sizeof(info->name), kClassName);
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerFactory::getClassInfo2(vst3::int32 index, vst3::PClassInfo2* info) {
    if (info == nullptr) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    if (!validIndex(index)) return vst3::kInvalidArgument;
    fillCommon(kClasses[index], info);
    copyText(info->name, sizeof(info->name), kClassName);
    info->classFlags = 0;
    copyText(info->vendor, sizeof(info->vendor), kVendor);
    copyText(info->version, sizeof(info->version), kClassVersion);
    copyText(info->sdkVersion, sizeof(info->sdkVersion), kClassSdkVersion);
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerFactory::getClassInfoUnicode(vst3::int32 index, vst3::PClassInfoW* info) {
    if (info == nullptr) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    if (!validIndex(index)) return vst3::kInvalidArgument;
    fillCommon(kClasses[index], info);
    copyWide(info->name, sizeof(info->name) / sizeof(info->name[0]), kClassName);
    info->classFlags = 0;
    copyWide(info->vendor, sizeof(info->vendor) / sizeof(info->vendor[0]), kVendor);
    copyWide(info->version, sizeof(info->version) / sizeof(info->version[0]), kClassVersion);
    copyWide(info->sdkVersion, sizeof(info->sdkVersion) / sizeof(info->sdkVersion[0]), kClassSdkVersion);
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerFactory::createInstance(const char* cid, const char* iid, void** obj) {
    return guardEntry("proc: factory createInstance", vst3::kOutOfMemory, [&]() -> vst3::tresult {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        if (cid == nullptr || iid == nullptr) return vst3::kInvalidArgument;

        if (vst3::sameId(cid, kProcessorClassId)) {
            auto* processor = new AnalyzerProcessor();
            const vst3::tresult result = processor->queryInterface(iid, obj);
            processor->release();  // a failed query destroys it again
            return result;
        }
        if (vst3::sameId(cid, kControllerClassId)) {
            auto* controller = new AnalyzerController();
            const vst3::tresult result = controller->queryInterface(iid, obj);
            controller->release();
            return result;
        }
        if (vst3::sameId(cid, kAraMainFactoryClassId)) {
            const vst3::tresult result = createAraMainFactory(iid, obj);
            logLinef("ara: factory createInstance(main) iid=%02X%02X%02X%02X result=%d", idByte(iid, 0),
                     idByte(iid, 1), idByte(iid, 2), idByte(iid, 3), static_cast<int>(result));
            return result;
        }
        logLinef("ara: factory createInstance(unknown) cid=%02X%02X%02X%02X iid=%02X%02X%02X%02X", idByte(cid, 0),
                 idByte(cid, 1), idByte(cid, 2), idByte(cid, 3), idByte(iid, 0), idByte(iid, 1), idByte(iid, 2),
                 idByte(iid, 3));
        return vst3::kNoInterface;
    });
}

vst3::tresult VST3_API AnalyzerFactory::setHostContext(vst3::FUnknown*) { return vst3::kResultOk; }

}  // namespace zel
