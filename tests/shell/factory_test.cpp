// The module's exports and its class factory, through the loaded module.
#include "base/file_io.h"
#include "base/json.h"
#include "shell/class_ids.h"
#include "tests/shell/test_host.h"

#include <chrono>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include "mixer/instance_context.h"
#endif

namespace shelltest {
namespace {

using namespace vst3;

// Pairs a class id with the category string the factory must report for it. The position of an
// entry in the table below is the index the factory is expected to use for that class.
struct ExpectedClass {
    const Uid* cid;
    const char* category;
};
// Indices 0, 1 and 2 of the factory's class table, in that order. The loops below walk exactly
// these three entries, which matches countClasses being expected to answer 3.
const ExpectedClass kExpectedClasses[] = {
    {&zel::kProcessorClassId, "Audio Module Class"},
    {&zel::kControllerClassId, "Component Controller Class"},
    {&zel::kAraMainFactoryClassId, "ARA Main Factory Class"},
};

// Compares the whole record byte by byte, padding included. A failed info call therefore passes
// only if it wiped the 0xAB fill completely, not if it left it or wrote part of the record.
template <typename Record>
bool allZero(const Record& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof(Record); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

using FactoryTest = ModuleTest;

// The factory is one shared object whose reference count is not tracked. getPluginFactory keeps
// returning the same pointer, addRef answers 1, and each release also answers 1.
TEST_F(FactoryTest, EveryCallOfGetPluginFactoryGivesTheSameUncountedFactory) {
    EXPECT_EQ(module_.getPluginFactory(), factory_);
    EXPECT_EQ(factory_->addRef(), 1u);
    EXPECT_EQ(factory_->release(), 1u);
    // This is one release more than the addRef, yet it still answers 1 rather than 0. An
    // over-releasing host therefore does not free the factory that the next getPluginFactory call
    // returns.
    EXPECT_EQ(factory_->release(), 1u);
    EXPECT_EQ(factory_->countClasses(), 3);
}

TEST_F(FactoryTest, QueryInterfaceAnswersTheFactoryVersionsAndNothingElse) {
    void* factory3 = nullptr;
    // The IPluginFactory3 pointer is the reference. Each older factory interface and FUnknown must
    // hand back this very pointer, not a separate object.
    ASSERT_EQ(factory_->queryInterface(IPluginFactory3::iid, &factory3), kResultOk);
    for (const Uid* iid : {&IPluginFactory2::iid, &IPluginFactory::iid, &FUnknown::iid}) {
        void* obj = nullptr;
        EXPECT_EQ(factory_->queryInterface(*iid, &obj), kResultOk);
        EXPECT_EQ(obj, factory3);
    }
    for (const Uid* iid : {&IComponent::iid, &IEditController::iid, &ARA::IMainFactory::iid}) {
        // The out-pointer starts non-null, so the check below proves that a refusal writes nullptr
        // into it rather than leaving it untouched.
        void* obj = factory3;
        EXPECT_EQ(factory_->queryInterface(*iid, &obj), kNoInterface);
        EXPECT_EQ(obj, nullptr);
    }
    EXPECT_EQ(factory_->queryInterface(IPluginFactory::iid, nullptr), kInvalidArgument);
}

TEST_F(FactoryTest, FactoryInfo) {
    PFactoryInfo info;
    // Filling the record with 0xAB first means every field checked below must really have been
    // written. An unwritten email, for example, would read as 0xAB bytes instead of an empty
    // string.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(factory_->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Corvane Audio");
    // The URL is only bounded, not compared: it must be non-empty and shorter than 256 characters.
    EXPECT_GT(std::strlen(info.url), 0u);
    EXPECT_LT(std::strlen(info.url), 256u);
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 0);
    EXPECT_EQ(factory_->getFactoryInfo(nullptr), kInvalidArgument);
}

TEST_F(FactoryTest, ClassTableInAllThreeRecordForms) {
    void* obj = nullptr;
    ASSERT_EQ(factory_->queryInterface(IPluginFactory3::iid, &obj), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(obj);
    // Each index is read through the narrow, the extended and the UTF-16 record form. All three
    // accessors must agree on id, cardinality and category for the same index.
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const ExpectedClass& expected = kExpectedClasses[index];

        PClassInfo info;
        std::memset(&info, 0xAB, sizeof(info));
        ASSERT_EQ(factory3->getClassInfo(index, &info), kResultOk);
        EXPECT_TRUE(sameId(info.cid, *expected.cid));
        EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(info.category, expected.category);
        EXPECT_STREQ(info.name, "ZELAnalyzer");

        PClassInfo2 info2;
        std::memset(&info2, 0xAB, sizeof(info2));
        ASSERT_EQ(factory3->getClassInfo2(index, &info2), kResultOk);
        EXPECT_TRUE(sameId(info2.cid, *expected.cid));
        EXPECT_EQ(info2.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(info2.category, expected.category);
        EXPECT_STREQ(info2.name, "ZELAnalyzer");
        EXPECT_EQ(info2.classFlags, 0u);
        EXPECT_STREQ(info2.subCategories, "");
        EXPECT_STREQ(info2.vendor, "Corvane Audio");
        EXPECT_STREQ(info2.version, "1.0.0");
        EXPECT_STREQ(info2.sdkVersion, "VST 3.6.14");

        PClassInfoW infoW;
        std::memset(&infoW, 0xAB, sizeof(infoW));
        ASSERT_EQ(factory3->getClassInfoUnicode(index, &infoW), kResultOk);
        EXPECT_TRUE(sameId(infoW.cid, *expected.cid));
        EXPECT_EQ(infoW.cardinality, 0x7FFFFFFF);
        // The category stays a narrow string even in the Unicode record, so it is compared with
        // STREQ. The name, vendor and version fields are compared as UTF-16 through wide().
        EXPECT_STREQ(infoW.category, expected.category);
        EXPECT_EQ(std::u16string(infoW.name), wide("ZELAnalyzer"));
        EXPECT_EQ(infoW.classFlags, 0u);
        EXPECT_STREQ(infoW.subCategories, "");
        EXPECT_EQ(std::u16string(infoW.vendor), wide("Corvane Audio"));
        EXPECT_EQ(std::u16string(infoW.version), wide("1.0.0"));
        EXPECT_EQ(std::u16string(infoW.sdkVersion), wide("VST 3.6.14"));
    }
    // A null host context is accepted rather than refused.
    EXPECT_EQ(factory3->setHostContext(nullptr), kResultOk);
}

TEST_F(FactoryTest, OutOfRangeIndexClearsTheRecordAndFails) {
    void* obj = nullptr;
    ASSERT_EQ(factory_->queryInterface(IPluginFactory3::iid, &obj), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(obj);
    // The indices cover one past the end (3 with three classes), a negative index and one far out
    // of range. Each must fail with kInvalidArgument and leave every record form all zero.
    for (int index : {3, -1, 1000}) {
        SCOPED_TRACE(index);
        PClassInfo info;
        std::memset(&info, 0xAB, sizeof(info));
        EXPECT_EQ(factory3->getClassInfo(index, &info), kInvalidArgument);
        EXPECT_TRUE(allZero(info));
        PClassInfo2 info2;
        std::memset(&info2, 0xAB, sizeof(info2));
        EXPECT_EQ(factory3->getClassInfo2(index, &info2), kInvalidArgument);
        EXPECT_TRUE(allZero(info2));
        PClassInfoW infoW;
        std::memset(&infoW, 0xAB, sizeof(infoW));
        EXPECT_EQ(factory3->getClassInfoUnicode(index, &infoW), kInvalidArgument);
        EXPECT_TRUE(allZero(infoW));
    }
    // A null record is refused even for the valid index 0, in all three record forms.
    EXPECT_EQ(factory3->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfo2(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfoUnicode(0, nullptr), kInvalidArgument);
}

TEST_F(FactoryTest, CreateInstanceAnswersPerClassAndInterface) {
    struct Case {
        const Uid* cid;
        const Uid* iid;
        tresult expected;
    };
    // This id belongs to none of the three classes. It is expected to be refused with
    // kNoInterface, the same answer a known class gives for an interface it lacks.
    const Uid unknownClass = makeUid(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);
    const Case cases[] = {
        {&zel::kProcessorClassId, &IComponent::iid, kResultOk},
        {&zel::kProcessorClassId, &IAudioProcessor::iid, kResultOk},
        {&zel::kProcessorClassId, &IPlugView::iid, kNoInterface},
        {&zel::kProcessorClassId, &IEditController::iid, kNoInterface},
        {&zel::kProcessorClassId, &FUnknown::iid, kResultOk},
        {&zel::kControllerClassId, &IEditController::iid, kResultOk},
        {&zel::kControllerClassId, &IComponent::iid, kNoInterface},
        {&zel::kControllerClassId, &FUnknown::iid, kResultOk},
        // The ARA main factory class answers what its object answers.
        {&zel::kAraMainFactoryClassId, &ARA::IMainFactory::iid, kResultOk},
        {&zel::kAraMainFactoryClassId, &IComponent::iid, kNoInterface},
        {&unknownClass, &IComponent::iid, kNoInterface},
        {&IComponent::iid, &IComponent::iid, kNoInterface},
    };
    // The table covers several cases: the processor answers IComponent, IAudioProcessor and
    // FUnknown but not IPlugView or IEditController; the controller answers only its own interface
    // and FUnknown; an unknown id and an interface id used as a class id are both refused.
    for (const Case& c : cases) {
        char hex[33];
        idToHex(*c.cid, hex);
        char iidHex[33];
        idToHex(*c.iid, iidHex);
        SCOPED_TRACE(std::string(hex) + " / " + iidHex);
        // The out-pointer starts as the non-null sentinel 0x1. A refusal must reset it to nullptr,
        // and a success must replace it with the new object.
        void* obj = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory_->createInstance(*c.cid, *c.iid, &obj), c.expected);
        if (c.expected == kResultOk) {
            ASSERT_NE(obj, nullptr);
            // release returning 0 shows that createInstance handed back an object holding exactly
            // one reference, with nothing else in the module keeping another.
            EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);  // the only reference
        } else {
            EXPECT_EQ(obj, nullptr);
        }
    }
    // A null out-pointer is refused. The null class id in the next call is also refused, and that
    // refusal still clears obj.
    EXPECT_EQ(factory_->createInstance(zel::kProcessorClassId, IComponent::iid, nullptr), kInvalidArgument);
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory_->createInstance(nullptr, IComponent::iid, &obj), kInvalidArgument);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(FactoryTest, UnknownClassIsLogged) {
    const Uid unknownClass = makeUid(0xC1A55E5, 0, 0, 0);
    void* obj = nullptr;
    EXPECT_EQ(factory_->createInstance(unknownClass, IComponent::iid, &obj), kNoInterface);
    // The log text is waited for rather than checked at once. An unknown class is logged with its
    // class id and interface id in hex.
    EXPECT_TRUE(waitForLogText("ara: factory createInstance(unknown) cid=E5551A0C iid=31FF31E8"));
    EXPECT_EQ(factory_->createInstance(zel::kAraMainFactoryClassId, ARA::IMainFactory::iid, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
    // For the main factory class, the log carries the interface id and the numeric result, which
    // is 0 on success.
    EXPECT_TRUE(waitForLogText("ara: factory createInstance(main) iid=69162ADB result=0"));
    EXPECT_EQ(factory_->createInstance(zel::kAraMainFactoryClassId, IComponent::iid, &obj), kNoInterface);
    // The same class asked for an interface it lacks logs the non-zero result code of that
    // refusal.
    EXPECT_TRUE(waitForLogText("ara: factory createInstance(main) iid=31FF31E8 result=-2147467262"));
}

#ifndef _WIN32
// The module is linked into the native test, so its registry is visible here.
TEST_F(FactoryTest, RefusedProcessorIsDestroyedAtOnce) {
    // Counts the live instance contexts in the module's registry. This is only possible where the
    // module is linked into the test binary.
    const auto before = zel::snapshotContexts().size();
    void* obj = nullptr;
    // A processor that refuses the requested interface must be destroyed inside createInstance
    // itself. The context count staying at before shows it left nothing registered.
    EXPECT_EQ(factory_->createInstance(zel::kProcessorClassId, IPlugView::iid, &obj), kNoInterface);
    EXPECT_EQ(zel::snapshotContexts().size(), before);
    ASSERT_EQ(factory_->createInstance(zel::kProcessorClassId, IComponent::iid, &obj), kResultOk);
    // The accepted processor registers exactly one context, and its single release below removes
    // it again.
    EXPECT_EQ(zel::snapshotContexts().size(), before + 1);
    static_cast<FUnknown*>(obj)->release();
    EXPECT_EQ(zel::snapshotContexts().size(), before);
}
#endif

#ifdef ZEL_TEST_MODULEINFO_PATH
TEST_F(FactoryTest, BundleModuleInfoDescribesTheFactory) {
    std::string text;
    ASSERT_TRUE(zel::readFile(buildPath(ZEL_TEST_MODULEINFO_PATH), text));
    std::string error;
    const zel::JsonValue info = zel::parseJson(text, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(zel::stringMember(info, "Name", ""), "ZELAnalyzer");
    const zel::JsonValue* factoryInfo = zel::objectMember(info, "Factory Info");
    ASSERT_NE(factoryInfo, nullptr);
    PFactoryInfo pinfo{};
    ASSERT_EQ(factory_->getFactoryInfo(&pinfo), kResultOk);
    // The bundle's module info must match what the loaded factory reports. Vendor and URL are
    // therefore compared with getFactoryInfo's output rather than with fixed strings.
    EXPECT_EQ(zel::stringMember(*factoryInfo, "Vendor", ""), pinfo.vendor);
    EXPECT_EQ(zel::stringMember(*factoryInfo, "URL", ""), pinfo.url);

    const zel::JsonValue* classes = zel::arrayMember(info, "Classes");
    ASSERT_NE(classes, nullptr);
    // Classes are matched by position, so the JSON array must list them in the factory's index
    // order.
    ASSERT_EQ(classes->items.size(), static_cast<std::size_t>(factory_->countClasses()));
    void* obj = nullptr;
    ASSERT_EQ(factory_->queryInterface(IPluginFactory2::iid, &obj), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*>(obj);
    for (int index = 0; index < factory_->countClasses(); ++index) {
        SCOPED_TRACE(index);
        PClassInfo2 expected{};
        ASSERT_EQ(factory2->getClassInfo2(index, &expected), kResultOk);
        const zel::JsonValue& entry = classes->items[static_cast<std::size_t>(index)];
        char hex[33];
        idToHex(expected.cid, hex);
        // The CID is compared in the form idToHex writes: 32 hex characters, which is why the
        // buffer holds 33 bytes with the terminator.
        EXPECT_EQ(zel::stringMember(entry, "CID", ""), hex);
        EXPECT_EQ(zel::stringMember(entry, "Category", ""), expected.category);
        EXPECT_EQ(zel::stringMember(entry, "Name", ""), expected.name);
        EXPECT_EQ(zel::stringMember(entry, "Vendor", ""), expected.vendor);
        EXPECT_EQ(zel::stringMember(entry, "Version", ""), expected.version);
        EXPECT_EQ(zel::stringMember(entry, "SDKVersion", ""), expected.sdkVersion);
        EXPECT_EQ(zel::numberMember(entry, "Cardinality", 0), expected.cardinality);
        // The -1 default keeps a missing "Class Flags" member from matching a classFlags value of
        // 0.
        EXPECT_EQ(zel::numberMember(entry, "Class Flags", -1), expected.classFlags);
    }
}
#endif

TEST(ModuleLifecycle, ExitDllWithNothingRunningReturnsAtOnceAndLeavesTheModuleUnloadable) {
    ModuleUnderTest module;
    std::string error;
    ASSERT_TRUE(module.load(&error)) << error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(module.unload());
    // With no processor running, unloading, which runs the module's exit, must return within 2
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // For a real module, the test polls every 5 ms for up to 2 seconds until the module's image is
    // unmapped. The log writer releases the module only as its thread ends, so the image can
    // linger briefly.
    if (ModuleUnderTest::isRealModule()) {
        // The log writer lets go of the module as its thread ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (ModuleUnderTest::stillMapped() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(ModuleUnderTest::stillMapped());
    }
    // A "module: pinned" line in the wire log would mean the module kept itself loaded, which this
    // test forbids.
    EXPECT_EQ(wireLog().find("module: pinned"), std::string::npos);
}

TEST(ModuleLifecycle, LoadsAndProcessesAgainAfterUnload) {
    // Runs three load, process and unload rounds. Any module-wide state must therefore be rebuilt
    // on every load and torn down on every unload.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ModuleUnderTest module;
        std::string error;
        ASSERT_TRUE(module.load(&error)) << error;
        {
            // The handle lives in an inner scope, so the processor is released before unload is
            // called.
            ProcessorHandle processor(module.factory(), zel::kProcessorClassId);
            ASSERT_NE(processor.processor, nullptr);
            processor.start();
            Block block(64, {2}, 2);
            EXPECT_EQ(processor.processor->process(&block.data), kResultOk);
            // Output channel 0 must equal input bus 0's first channel, which shows the block
            // passed through unchanged.
            EXPECT_EQ(block.outputChannels[0], block.inputChannels[0][0]);
            processor.stop();
        }
        EXPECT_TRUE(module.unload());
    }
}

}  // namespace
}  // namespace shelltest
