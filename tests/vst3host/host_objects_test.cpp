// The objects handed to hosted plug-ins: host application, messages and
// attribute lists, handlers, message proxies, memory streams and parameter
// change lists, with the counting rules every one of them follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"
#include "vst3host/component_handlers.h"
#include "vst3host/host_app.h"
#include "vst3host/host_message.h"
#include "vst3host/hosted_instance.h"
#include "vst3host/mem_stream.h"
#include "vst3host/message_proxy.h"
#include "vst3host/param_changes.h"

namespace fs = std::filesystem;
using namespace vst3;

namespace {

constexpr Uid kForeign = makeUid(0x11111111, 0x22222222, 0x33333333, 0x44444444);

// A connection point that counts what reaches it.
class CountingPoint final : public vst3host::RefObject<IConnectionPoint> {
public:
    tresult VST3_API queryInterface(const char*, void** obj) override {
        if (obj) *obj = nullptr;
        return kNoInterface;
    }
    tresult VST3_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult VST3_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult VST3_API notify(IMessage*) override {
        ++received;
        return kResultFalse;  // passed back through the proxy
    }
    int received = 0;
};

IMessage* newMessage() {
    TUID cid, iid;
    copyId(cid, IMessage::iid);
    copyId(iid, IMessage::iid);
    void* obj = nullptr;
    EXPECT_EQ(vst3host::hostApp()->createInstance(cid, iid, &obj), kResultOk);
    return static_cast<IMessage*>(obj);
}

}  // namespace

TEST(HostApp, QueryInterfaceCountsAndRefusesForeignIds) {
    vst3host::HostApp* app = vst3host::hostApp();
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(app->queryInterface(kForeign, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(app->queryInterface(IHostApplication::iid, nullptr), kInvalidArgument);

    const uint32 before = app->currentCount();
    ASSERT_EQ(app->queryInterface(FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IHostApplication*>(app));
    EXPECT_EQ(app->currentCount(), before + 1);
    static_cast<FUnknown*>(static_cast<IHostApplication*>(app))->release();
    for (const Uid* id : {&IPlugInterfaceSupport::iid, &IComponentHandler::iid}) {
        ASSERT_EQ(app->queryInterface(*id, &obj), kResultOk);
        static_cast<FUnknown*>(obj)->release();
    }
    EXPECT_EQ(app->currentCount(), before);
    EXPECT_EQ(app->isPlugInterfaceSupported(kForeign), kResultOk);
}

TEST(HostApp, NameComesFromTheEnvironmentAndIsCut) {
    String128 name;
    zel::setEnvVar("ZEL_HOST_NAME", nullptr);
    ASSERT_EQ(vst3host::hostApp()->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"ZELAnalyzer");
    zel::setEnvVar("ZEL_HOST_NAME", "");
    vst3host::hostApp()->getName(name);
    EXPECT_EQ(std::u16string(name), u"ZELAnalyzer");
    zel::setEnvVar("ZEL_HOST_NAME", std::string(200, 'h').c_str());
    vst3host::hostApp()->getName(name);
    EXPECT_EQ(std::u16string(name), std::u16string(127, u'h'));
    zel::setEnvVar("ZEL_HOST_NAME", nullptr);
}

TEST(HostApp, CreatesMessagesAndAttributeListsOnly) {
    struct Case {
        Uid cid, iid;
        tresult result;
        bool made;
    };
    const Case cases[] = {
        {kForeign, IAttributeList::iid, kResultOk, true},  // any cid: a fresh message's list
        {IMessage::iid, IMessage::iid, kResultOk, true},
        {IMessage::iid, FUnknown::iid, kResultOk, true},
        {IMessage::iid, IBStream::iid, kNoInterface, false},
        {kForeign, IBStream::iid, kNotImplemented, false},
    };
    for (const Case& c : cases) {
        TUID cid, iid;
        copyId(cid, c.cid);
        copyId(iid, c.iid);
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(vst3host::hostApp()->createInstance(cid, iid, &obj), c.result);
        EXPECT_EQ(obj != nullptr, c.made);
        if (obj) {
            EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);  // the caller held the only reference
        }
    }
    TUID cid, iid;
    EXPECT_EQ(vst3host::hostApp()->createInstance(cid, iid, nullptr), kInvalidArgument);
}

TEST(HostMessage, AttributesKeepOneKindPerId) {
    IMessage* message = newMessage();
    ASSERT_NE(message, nullptr);
    message->setMessageID("hello");
    EXPECT_STREQ(message->getMessageID(), "hello");
    message->setMessageID(nullptr);
    EXPECT_STREQ(message->getMessageID(), "");
    IAttributeList* a = message->getAttributes();

    double f = 0;
    int64 i = 0;
    ASSERT_EQ(a->setInt("x", 5), kResultOk);
    EXPECT_EQ(a->getFloat("x", &f), kResultFalse);
    ASSERT_EQ(a->setFloat("x", 2.5), kResultOk);
    EXPECT_EQ(a->getFloat("x", &f), kResultOk);
    EXPECT_EQ(f, 2.5);
    EXPECT_EQ(a->getInt("x", &i), kResultFalse);
    EXPECT_EQ(a->getInt("missing", &i), kResultFalse);
    a->setInt(nullptr, 9);  // a null id is the empty id
    EXPECT_EQ(a->getInt("", &i), kResultOk);
    EXPECT_EQ(i, 9);

    // Strings: the destination size is in bytes and keeps room for the zero.
    a->setString("s", u"abcdefgh");
    TChar text[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    ASSERT_EQ(a->getString("s", text, 10), kResultOk);
    EXPECT_EQ(std::u16string(text), u"abcd");
    EXPECT_EQ(text[5], u'#');
    TChar one = u'#';
    EXPECT_EQ(a->getString("s", &one, 1), kResultFalse);
    EXPECT_EQ(one, u'#');
    EXPECT_EQ(a->getString("s", nullptr, 10), kResultFalse);
    a->setString("s", nullptr);
    ASSERT_EQ(a->getString("s", text, 16), kResultOk);
    EXPECT_EQ(text[0], 0);

    const unsigned char bytes[3] = {1, 2, 3};
    a->setBinary("b", bytes, 3);
    const void* data = nullptr;
    uint32 size = 0;
    ASSERT_EQ(a->getBinary("b", &data, &size), kResultOk);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(static_cast<const unsigned char*>(data)[2], 3);
    a->setBinary("b", nullptr, 5);
    ASSERT_EQ(a->getBinary("b", &data, &size), kResultOk);
    EXPECT_EQ(size, 0u);

    // The list is the message's own: counting through it counts the message.
    void* asList = nullptr;
    ASSERT_EQ(message->queryInterface(IAttributeList::iid, &asList), kResultOk);
    EXPECT_EQ(asList, a);
    EXPECT_EQ(a->release(), 1u);
    EXPECT_EQ(message->release(), 0u);
}

TEST(MessageProxy, ForwardsEveryMessageAndLogsTheFirstForty) {
    const fs::path temp = fs::current_path() / "host_objects_tmp";
    fs::remove_all(temp);
    fs::create_directories(temp);
    zel::setEnvVar("TEMP", temp.string().c_str());

    auto* peer = new CountingPoint();
    auto* proxy = new vst3host::MessageProxy(peer, "ctrl<-comp");
    EXPECT_EQ(peer->currentCount(), 2u);
    IMessage* message = newMessage();
    message->setMessageID("Tick");
    for (int i = 0; i < 41; ++i) EXPECT_EQ(proxy->notify(message), kResultFalse);
    EXPECT_EQ(peer->received, 41);
    EXPECT_EQ(proxy->notify(nullptr), kResultFalse);
    EXPECT_EQ(peer->received, 42);
    zel::flushLog();
    std::string log;
    zel::readFile((temp / "zel_wire.log").string(), log);
    EXPECT_NE(log.find("msg: ctrl<-comp id=Tick (#1)"), std::string::npos);
    EXPECT_NE(log.find("msg: ctrl<-comp id=Tick (#40)"), std::string::npos);
    EXPECT_EQ(log.find("(#41)"), std::string::npos);

    // Disconnecting someone else changes nothing; the peer itself clears it.
    auto* other = new CountingPoint();
    EXPECT_EQ(proxy->disconnect(other), kResultOk);
    EXPECT_EQ(proxy->peer(), peer);
    EXPECT_EQ(proxy->disconnect(peer), kResultOk);
    EXPECT_EQ(proxy->peer(), nullptr);
    EXPECT_EQ(peer->currentCount(), 1u);
    EXPECT_EQ(proxy->notify(message), kResultOk);  // no peer
    EXPECT_EQ(proxy->connect(other), kResultOk);
    EXPECT_EQ(other->currentCount(), 2u);
    proxy->release();
    EXPECT_EQ(other->release(), 0u);
    EXPECT_EQ(peer->release(), 0u);
    message->release();
    zel::setEnvVar("TEMP", nullptr);
}

TEST(MemStream, ReadsWritesAndSeeksLikeAFile) {
    auto* s = new vst3host::MemStream(std::string("abc"));
    char buffer[8] = {};
    int32 n = -1;
    ASSERT_EQ(s->read(buffer, 8, &n), kResultOk);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(s->read(buffer, 8, &n), kResultOk);  // nothing left is not an error
    EXPECT_EQ(n, 0);

    int64 at = -1;
    ASSERT_EQ(s->seek(10, IBStream::kIBSeekEnd, &at), kResultOk);
    EXPECT_EQ(at, 13);
    char two[2] = {'x', 'y'};
    ASSERT_EQ(s->write(two, 2, &n), kResultOk);
    EXPECT_EQ(s->data(), std::string("abc") + std::string(10, '\0') + "xy");
    EXPECT_EQ(s->write(two, -1, &n), kInvalidArgument);

    EXPECT_EQ(s->seek(-100, IBStream::kIBSeekCur, &at), kInvalidArgument);
    s->tell(&at);
    EXPECT_EQ(at, 15);
    EXPECT_EQ(s->tell(nullptr), kResultOk);
    ASSERT_EQ(s->seek(1, IBStream::kIBSeekSet, nullptr), kResultOk);
    ASSERT_EQ(s->read(buffer, 2, nullptr), kResultOk);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    EXPECT_EQ(s->seek(INT64_MAX, IBStream::kIBSeekCur, &at), kInvalidArgument);
    EXPECT_EQ(s->release(), 0u);
}

TEST(ParamChanges, QueuesPerParameterAndPointsUnchanged) {
    auto* changes = new vst3host::ParamChanges();
    const ParamID a = 5, b = 9;
    int32 index = -1;
    IParamValueQueue* qa = changes->addParameterData(&a, &index);
    ASSERT_NE(qa, nullptr);
    EXPECT_EQ(index, 0);
    IParamValueQueue* qb = changes->addParameterData(&b, &index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(changes->addParameterData(&a, &index), qa);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changes->getParameterCount(), 2);
    EXPECT_EQ(changes->getParameterData(2), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);

    qa->addPoint(100, 0.7, &index);
    qa->addPoint(10, 0.2, &index);  // no ordering, no merging
    EXPECT_EQ(index, 1);
    int32 offset = 0;
    double value = 0;
    ASSERT_EQ(qa->getPoint(1, &offset, &value), kResultOk);
    EXPECT_EQ(offset, 10);
    EXPECT_EQ(value, 0.2);
    EXPECT_EQ(qa->getPoint(2, &offset, &value), kInvalidArgument);
    EXPECT_EQ(qb->getParameterId(), b);

    // A queue the plug-in kept survives the clearing with its points.
    qa->addRef();
    changes->clear();
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_EQ(qa->getPointCount(), 2);
    EXPECT_EQ(qa->release(), 0u);
    IParamValueQueue* fresh = changes->addParameterData(&a, &index);
    EXPECT_EQ(fresh->getPointCount(), 0);
    EXPECT_EQ(changes->release(), 0u);
}

TEST(InstanceHandler, QueuesAtMost256EditsUntilTheNextBlock) {
    vst3host::HostedInstance instance;
    auto* handler = new vst3host::InstanceHandler(&instance);
    for (int i = 0; i < 257; ++i) EXPECT_EQ(handler->performEdit(static_cast<ParamID>(i), 0.5), kResultOk);
    EXPECT_EQ(instance.pendingCount, 256);
    EXPECT_EQ(instance.pending[255].id, 255u);
    handler->detach();
    instance.pendingCount = 0;
    handler->performEdit(1, 0.5);  // the instance is gone: ignored
    EXPECT_EQ(instance.pendingCount, 0);
    EXPECT_EQ(handler->release(), 0u);
    EXPECT_EQ(vst3host::compHandler()->performEdit(1, 0.5), kResultOk);
}
