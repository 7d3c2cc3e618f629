// The module's class factory and its class records.
#pragma once

#include "vst3/funknown.h"

namespace vst3 {

// Describes a module's class factory, which a host reads after getting it from the GetFactoryProc
// export. getFactoryInfo fills the vendor details, countClasses gives the number of classes, and
// getClassInfo fills one record per index. createInstance then builds one class by its 16-byte cid
// and returns the interface asked for by iid. IPluginFactory2 and IPluginFactory3 each extend the
// one before with richer records, and a host reaches them through queryInterface.
struct PFactoryInfo {
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    static constexpr int32 kNameSize = 64;
    static constexpr int32 kURLSize = 256;
    static constexpr int32 kEmailSize = 128;

    char vendor[kNameSize];
    char url[kURLSize];
    char email[kEmailSize];
    int32 flags;
};

struct PClassInfo {
    // A cardinality of the int32 maximum means the class allows any number of instances.
    static constexpr int32 kManyInstances = 0x7FFFFFFF;
    static constexpr int32 kCategorySize = 32;
    static constexpr int32 kNameSize = 64;

    // The 16 ID bytes in stored order, as passed to createInstance.
    char cid[16];
    int32 cardinality;
    char category[kCategorySize];
    char name[kNameSize];
};

struct PClassInfo2 {
    static constexpr int32 kVendorSize = 64;
    static constexpr int32 kVersionSize = 64;
    static constexpr int32 kSubCategoriesSize = 128;

    char cid[16];
    int32 cardinality;
    char category[PClassInfo::kCategorySize];
    char name[PClassInfo::kNameSize];
    uint32 classFlags;
    // VST 3 lists sub-categories in one string separated by '|', such as "Fx|EQ".
    char subCategories[kSubCategoriesSize];
    char vendor[kVendorSize];
    char version[kVersionSize];
    char sdkVersion[kVersionSize];
};

// Holds the same data as PClassInfo2, but name, vendor and the version strings are UTF-16, while
// cid, category and subCategories stay narrow.
struct PClassInfoW {
    char cid[16];
    int32 cardinality;
    char category[PClassInfo::kCategorySize];
    char16 name[PClassInfo::kNameSize];
    uint32 classFlags;
    char subCategories[PClassInfo2::kSubCategoriesSize];
    char16 vendor[PClassInfo2::kVendorSize];
    char16 version[PClassInfo2::kVersionSize];
    char16 sdkVersion[PClassInfo2::kVersionSize];
};

class IPluginFactory : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
    virtual tresult VST3_API getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 VST3_API countClasses() = 0;
    virtual tresult VST3_API getClassInfo(int32 index, PClassInfo* info) = 0;
    // cid and iid each point at 16 bytes.
    virtual tresult VST3_API createInstance(const char* cid, const char* iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory {
public:
    static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
    virtual tresult VST3_API getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
    virtual tresult VST3_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult VST3_API setHostContext(FUnknown* context) = 0;
};

// Class categories.
constexpr const char* kVstAudioEffectClass = "Audio Module Class";
// Compared with PClassInfo::category to tell an audio module from its controller or from the ARA
// factory.
constexpr const char* kVstComponentControllerClass = "Component Controller Class";
constexpr const char* kAraMainFactoryClass = "ARA Main Factory Class";
constexpr const char* kVstVersionString = "VST 3.7.14";

// PClassInfo2::classFlags of an audio module class.
enum ComponentFlags : uint32 {
    // Bits for PClassInfo2::classFlags; an audio module with both set has classFlags 1 | 2 = 3.
    kDistributable = 1 << 0,
    kSimpleModeSupported = 1 << 1,
};

// Module exports (extern "C", undecorated names).
using GetFactoryProc = IPluginFactory* (VST3_API*)();
using InitModuleProc = bool (*)();
using ExitModuleProc = bool (*)();

}  // namespace vst3
