// The processor and the controller of the real module find the same instance
// context in every order a host may create and connect them, and the
// processor's setState keeps an instance whole against damaged blobs.
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/class_ids.h"
#include "tests/shell/test_host.h"

#ifndef _WIN32
// Non-Windows builds call the module's debug summary through this declaration; on Windows,
// contexts() looks the same function up by name in the loaded module instead.
extern "C" const char* ZEL_DebugGraphs();
#endif

namespace shelltest {
namespace {

using namespace vst3;

// Asks object for Interface and returns null for a null object or any answer other than kResultOk;
// the tests release each pointer they get here once they are done with it.
template <class Interface>
Interface* query(FUnknown* object) {
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &obj) != kResultOk) return nullptr;
    return static_cast<Interface*>(obj);
}

// A host proxy that passes messages on but answers no other interface.
class Proxy final : public IConnectionPoint {
public:
    // Set by connect; disconnect leaves it in place, so a disconnected proxy still forwards.
    IConnectionPoint* destination = nullptr;
    // Counts every notify, whether or not a destination is set.
    int forwarded = 0;
    tresult VST3_API queryInterface(const char* iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        if (sameId(iid, IConnectionPoint::iid)) {
            *obj = static_cast<IConnectionPoint*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    // Both counts are fixed at 1 because each proxy lives on the test's stack and is never freed
    // through release().
    uint32 VST3_API addRef() override { return 1; }
    uint32 VST3_API release() override { return 1; }
    tresult VST3_API connect(IConnectionPoint* other) override {
        destination = other;
        return kResultOk;
    }
    tresult VST3_API disconnect(IConnectionPoint*) override { return kResultOk; }
    // With no destination the message is swallowed and kResultOk is still returned.
    tresult VST3_API notify(IMessage* message) override {
        ++forwarded;
        return destination != nullptr ? destination->notify(message) : kResultOk;
    }
};

// Creates a controller from the factory, initializes it with a null context, and terminates and
// releases it when destroyed. If creation fails, the EXPECT records it, controller stays null, and
// the destructor does nothing.
struct Controller {
    IEditController* controller = nullptr;
    explicit Controller(IPluginFactory* factory) {
        void* obj = nullptr;
        EXPECT_EQ(factory->createInstance(zel::kControllerClassId, IEditController::iid, &obj), kResultOk);
        controller = static_cast<IEditController*>(obj);
        if (controller != nullptr) controller->initialize(nullptr);
    }
    ~Controller() {
        if (controller == nullptr) return;
        controller->terminate();
        controller->release();
    }
};

// Reads the component's state when one is given, otherwise the controller's, so at least one of
// the two must be non-null; a failed getState yields an empty string.
std::string savedText(IComponent* component, IEditController* controller) {
    MemoryStream stream;
    const tresult r = component != nullptr ? component->getState(&stream) : controller->getState(&stream);
    return r == kResultOk ? stream.bytes : "";
}

// Returns the blob's "id" member, or "none" when the saved text gives no such string.
std::string savedId(IComponent* component, IEditController* controller) {
    return zel::stringMember(zel::parseJson(savedText(component, controller)), "id", "none");
}

// What the module shows of its contexts: ids, references and pairing.
std::string contexts(const ModuleUnderTest& module) {
#ifdef _WIN32
    using Graphs = const char* (*)();
    // Returns an empty summary when the module exports no such function.
    auto graphs = reinterpret_cast<Graphs>(module.symbol("ZEL_DebugGraphs"));
    return graphs != nullptr ? graphs() : "";
#else
    (void)module;
    return ZEL_DebugGraphs();
#endif
}

using PairingTest = ModuleTest;

// Six cases cross the creation order (processor or controller first) with three wirings: the
// points connected directly, connected through host-style proxies, or not connected at all. In
// every case the controller must report the processor's id, and the context must show two
// references.
TEST_F(PairingTest, EveryCreationOrderAndWiring) {
    enum class Wiring { Direct, Proxy, None };
    const struct {
        const char* name;
        bool controllerFirst;
        Wiring wiring;
    } cases[] = {
        {"processor first, direct", false, Wiring::Direct}, {"controller first, direct", true, Wiring::Direct},
        {"processor first, proxy", false, Wiring::Proxy},   {"controller first, proxy", true, Wiring::Proxy},
        {"processor first, none", false, Wiring::None},     {"controller first, none", true, Wiring::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly one of early and late is created, before or after the processor depending on the
        // case. All three holders are destroyed at the end of each iteration, so no context
        // outlives its case.
        std::unique_ptr<Controller> early = c.controllerFirst ? std::make_unique<Controller>(factory_) : nullptr;
        ProcessorHandle p(factory_, zel::kProcessorClassId);
        std::unique_ptr<Controller> late = c.controllerFirst ? nullptr : std::make_unique<Controller>(factory_);
        IEditController* controller = (early ? early : late)->controller;
        ASSERT_NE(controller, nullptr);
        IConnectionPoint* processorPoint = query<IConnectionPoint>(p.component);
        IConnectionPoint* controllerPoint = query<IConnectionPoint>(controller);
        ASSERT_NE(processorPoint, nullptr);
        ASSERT_NE(controllerPoint, nullptr);
        // Declared in every case but used only by the Proxy wiring; they must stay alive until the
        // disconnects below.
        Proxy toController, toProcessor;
        if (c.wiring == Wiring::Direct) {
            controllerPoint->connect(processorPoint);
            processorPoint->connect(controllerPoint);
        } else if (c.wiring == Wiring::Proxy) {
            // Each proxy points at the far side before the plug-in's own points are connected to
            // the proxies. This way, anything the points send while connecting reaches the other
            // side.
            toController.connect(controllerPoint);
            toProcessor.connect(processorPoint);
            controllerPoint->connect(&toProcessor);
            processorPoint->connect(&toController);
            EXPECT_GE(toController.forwarded, 1);  // the id announcement
        }
        // With Wiring::None nothing was connected, so the matching ids must come from creation
        // order alone.
        const std::string processorId = savedId(p.component, nullptr);
        EXPECT_EQ(savedId(nullptr, controller), processorId);
        // The summary must list this id with two references, one each from the processor and the
        // controller.
        EXPECT_NE(contexts(module_).find("\"id\":\"" + processorId + "\",\"refs\":2"), std::string::npos)
            << contexts(module_);
        if (c.wiring != Wiring::None) {
            // Each point is disconnected from the same peer it was connected to, either the other
            // point or its proxy.
            controllerPoint->disconnect(c.wiring == Wiring::Direct ? processorPoint : &toProcessor);
            processorPoint->disconnect(c.wiring == Wiring::Direct ? controllerPoint : &toController);
        }
        // Drops the references taken by query().
        processorPoint->release();
        controllerPoint->release();
    }
    // Once every case's objects are destroyed, no context may be left in the summary at all.
    EXPECT_EQ(contexts(module_).find("\"refs\""), std::string::npos) << "every context released";
}

TEST_F(PairingTest, UnconnectedInstancesPairByCreationOrder) {
    // Two processors and then two controllers are created with no connections, so the first
    // controller must pair with the first processor and the second with the second.
    ProcessorHandle first(factory_, zel::kProcessorClassId);
    ProcessorHandle second(factory_, zel::kProcessorClassId);
    Controller a(factory_), b(factory_);
    // The editor is asked for before any state: it pairs all the same (the
    // view exists where there are windows).
    if (vst3::IPlugView* view = a.controller->createView("editor")) view->release();
    EXPECT_EQ(savedId(nullptr, a.controller), savedId(first.component, nullptr));
    EXPECT_EQ(savedId(nullptr, b.controller), savedId(second.component, nullptr));
    // A third controller finds every context already paired, and its getState is answered with
    // kInvalidArgument.
    Controller extra(factory_);
    MemoryStream stream;
    EXPECT_EQ(extra.controller->getState(&stream), kInvalidArgument) << "every context has its controller";
}

TEST_F(PairingTest, AnAdoptedIdIsAnnouncedToTheController) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    Controller c(factory_);
    IConnectionPoint* processorPoint = query<IConnectionPoint>(p.component);
    IConnectionPoint* controllerPoint = query<IConnectionPoint>(c.controller);
    Proxy toController, toProcessor;
    toController.connect(controllerPoint);
    toProcessor.connect(processorPoint);
    controllerPoint->connect(&toProcessor);
    processorPoint->connect(&toController);

    MemoryStream blob;
    // A blob carrying an id that is not the processor's own; setState must adopt it.
    blob.bytes = "{\"zelGraph\":1,\"id\":\"987654321\",\"rack\":{\"slots\":[]}}";
    EXPECT_EQ(p.component->setState(&blob), kResultOk);
    EXPECT_EQ(savedId(p.component, nullptr), "987654321");
    // The controller learns the adopted id only through the proxies' messages, since no state was
    // given to it.
    EXPECT_EQ(savedId(nullptr, c.controller), "987654321");
    // Adoption keeps the context whole: both objects still reference the one context under its new
    // id.
    EXPECT_NE(contexts(module_).find("\"id\":\"987654321\",\"refs\":2"), std::string::npos) << contexts(module_);
    controllerPoint->disconnect(&toProcessor);
    processorPoint->disconnect(&toController);
    processorPoint->release();
    controllerPoint->release();
}

TEST_F(PairingTest, DamagedStreamsLeaveTheInstanceAsItWas) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    Controller c(factory_);
    MemoryStream good;
    good.bytes =
        "{\"zelGraph\":1,\"id\":\"0\",\"rack\":{\"slots\":[{\"name\":\"g\",\"builtin\":1,\"param\":0.2},"
        "{\"name\":\"p\",\"builtin\":2,\"bypass\":true}],\"edges\":[{\"from\":-1,\"to\":1},{\"from\":1,\"to\":0},"
        "{\"from\":0,\"to\":-2}]}}";
    // Gives the processor a known graph and id, so later comparisons measure against this state.
    ASSERT_EQ(p.component->setState(&good), kResultOk);
    ASSERT_EQ(savedId(nullptr, c.controller), savedId(p.component, nullptr));  // paired before the comparison
    const std::string before = savedText(p.component, nullptr);
    const std::string graphsBefore = contexts(module_);
    const std::string text = good.bytes;
    // Six damaged inputs: a truncated blob, bytes that don't start with '{' placed before a good
    // blob, a rack that is a long string, slots that are a number, 3000 open brackets, and 5000
    // open braces.
    const std::string damaged[] = {
        text.substr(0, 40),
        "\x7f\x45LF" + text,
        "{\"rack\":\"" + std::string(300, 'r') + "\"}",
        "{\"rack\":{\"slots\":7}}",
        std::string(3000, '[') + "{\"rack\":{}}",
        std::string(5000, '{'),
    };
    for (const std::string& bytes : damaged) {
        MemoryStream stream;
        stream.bytes = bytes;
        // The expected answer depends only on the first byte: text starting with '{' is answered
        // kResultOk even when it is unusable, and anything else kResultFalse.
        EXPECT_EQ(p.component->setState(&stream), bytes[0] == '{' ? kResultOk : kResultFalse) << bytes.substr(0, 40);
        MemoryStream toController;
        toController.bytes = bytes;
        // The controller accepts every blob with kResultOk; the checks below show that this
        // changes neither the processor's blob nor the contexts.
        EXPECT_EQ(c.controller->setState(&toController), kResultOk);
        EXPECT_EQ(savedText(p.component, nullptr), before) << bytes.substr(0, 40);
        EXPECT_EQ(contexts(module_), graphsBefore) << bytes.substr(0, 40);
    }
    // The long-string case must be logged as an ignored parse failure, quoting the start of its
    // text.
    EXPECT_TRUE(waitForLogText("state: setState parse failed, ignored: {\"rack\":\"rrrr"));
    // The same text again does nothing; another one rebuilds.
    good.position = 0;
    EXPECT_EQ(p.component->setState(&good), kResultOk);
    EXPECT_EQ(savedText(p.component, nullptr), before);
}

}  // namespace
}  // namespace shelltest
