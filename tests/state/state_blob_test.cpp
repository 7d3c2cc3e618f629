// The state blob's text form, its passage through host streams, the
// connection points' id link, and applying blobs to a live instance context:
// good blobs rebuild the graph, damaged and hostile ones change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "mixer/instance_context.h"
#include "shell/connection_point.h"
#include "shell/instance_state.h"
#include "shell/state_blob.h"
#include "shell/stream_text.h"
#include "vst3/stream.h"

namespace {

using zel::JsonValue;

// A stream in memory that records the size of every call and can be told to
// take fewer bytes than offered.
class RecordingStream final : public vst3::IBStream {
public:
    // Reads take bytes from here starting at position; writes always append, whatever position is.
    std::string bytes;
    vst3::int64 position = 0;
    // numBytes of every read and write, in call order; the tests check piece sizes and call counts
    // against it.
    std::vector<vst3::int32> calls;
    vst3::int32 writeLimit = -1;  // bytes taken per write; -1 all
    // When set, every read fills the whole buffer with '{', so the data never ends.
    bool endless = false;         // reads never run dry

    vst3::tresult VST3_API queryInterface(const char*, void** obj) override {
        if (obj != nullptr) *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 VST3_API addRef() override { return 1; }
    vst3::uint32 VST3_API release() override { return 1; }
    // Always returns kResultOk, so the end of data shows only as zero bytes read. A position at or
    // past the end gives 0 bytes rather than a negative count.
    vst3::tresult VST3_API read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override {
        calls.push_back(numBytes);
        vst3::int32 n = 0;
        if (endless) {
            std::memset(buffer, '{', static_cast<std::size_t>(numBytes));
            n = numBytes;
        } else {
            const vst3::int64 left = static_cast<vst3::int64>(bytes.size()) - position;
            // left is negative when position lies beyond the data; the outer max clamps n to 0.
            n = static_cast<vst3::int32>(std::max<vst3::int64>(0, std::min<vst3::int64>(numBytes, left)));
            if (n > 0) std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
            position += n;
        }
        if (numBytesRead != nullptr) *numBytesRead = n;
        return vst3::kResultOk;
    }
    // Takes min(writeLimit, numBytes) bytes. It answers kResultFalse only when nothing is taken,
    // so a short write still returns kResultOk and only numBytesWritten shows it.
    vst3::tresult VST3_API write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override {
        calls.push_back(numBytes);
        const vst3::int32 n = writeLimit >= 0 ? std::min(writeLimit, numBytes) : numBytes;
        bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max(0, n)));
        if (numBytesWritten != nullptr) *numBytesWritten = n;
        return n > 0 ? vst3::kResultOk : vst3::kResultFalse;
    }
    vst3::tresult VST3_API seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override {
        // kIBSeekSet is absolute and kIBSeekCur is relative; any other mode counts from the end.
        // The position is never clamped.
        position = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : static_cast<vst3::int64>(bytes.size()) + pos;
        if (result != nullptr) *result = position;
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API tell(vst3::int64* pos) override {
        if (pos != nullptr) *pos = position;
        return vst3::kResultOk;
    }
};

// 600000 bytes go out as 262144 + 262144 + 75712: two full 256 KiB pieces and the remainder. Empty
// text makes no write call at all.
TEST(StreamText, WritesInPiecesOfAtMost256KiB) {
    RecordingStream stream;
    const std::string text(600000, 'a');
    EXPECT_TRUE(zel::writeStreamText(stream, text));
    EXPECT_EQ(stream.calls, (std::vector<vst3::int32>{262144, 262144, 75712}));
    EXPECT_EQ(stream.bytes, text);

    RecordingStream untouched;
    EXPECT_TRUE(zel::writeStreamText(untouched, ""));
    EXPECT_TRUE(untouched.calls.empty());
}

// Limit 0 makes write return kResultFalse, and limit 10 returns kResultOk after taking only 10 of
// 100 bytes. Both must count as failure after that first call, with no retry.
TEST(StreamText, AStreamThatTakesLessFails) {
    for (vst3::int32 limit : {0, 10}) {
        RecordingStream stream;
        stream.writeLimit = limit;
        EXPECT_FALSE(zel::writeStreamText(stream, std::string(100, 'a'))) << limit;
        EXPECT_EQ(stream.calls.size(), 1u) << limit;
    }
}

// The blob is a little over 20000 bytes. Every read asks for 8192, including the last one, which
// comes back short.
TEST(StreamText, ReadsIn8KiBPiecesAndRewindsOnce) {
    const std::string blob = "{\"zelGraph\":1,\"pad\":\"" + std::string(20000, 'x') + "\"}";
    RecordingStream stream;
    stream.bytes = blob;
    EXPECT_EQ(zel::readStreamText(stream), blob);
    ASSERT_FALSE(stream.calls.empty());
    for (vst3::int32 n : stream.calls) EXPECT_EQ(n, 8192);

    // Handed over at its end: read again from the start.
    RecordingStream atEnd;
    // A stream handed over at its end is read from the start instead: this is the one rewind.
    atEnd.bytes = blob;
    atEnd.position = static_cast<vst3::int64>(blob.size());
    EXPECT_EQ(zel::readStreamText(atEnd), blob);

    // Another plug-in's bytes before the JSON: nothing, and the stream is left at 0.
    RecordingStream foreign;
    // Five non-JSON bytes come before the '{'. The reader gives nothing and puts the position back
    // where it found it.
    foreign.bytes = "\x01\x02XYZ" + blob;
    EXPECT_EQ(zel::readStreamText(foreign), "");
    EXPECT_EQ(foreign.position, 0);

    // Positioned just past the foreign bytes, the JSON is read from there.
    foreign.position = 5;
    EXPECT_EQ(zel::readStreamText(foreign), blob);
}

// An endless stream must end in an empty result instead of growing without bound.
TEST(StreamText, EndlessStreamIsRefusedAtTheLimit) {
    RecordingStream stream;
    stream.endless = true;
    EXPECT_EQ(zel::readStreamText(stream), "");
    // Two passes, each stopping once the limit is passed.
    EXPECT_LE(stream.calls.size(), 2 * (zel::kMaxStreamText / zel::kStreamReadPiece + 1));
}

// Quoted ids must be all decimal digits (leading zeros allowed, up to the uint64 maximum), while
// numeric ids must be non-negative integers that fit. When an id appears twice, the first one
// counts. Anything that is not a complete object has no id.
TEST(StateBlob, ReadsTheId) {
    const struct {
        const char* text;
        bool has;
        std::uint64_t id;
    } cases[] = {
        {"{\"id\":\"007\"}", true, 7},
        {"{\"id\":\"7a\"}", false, 0},
        {"{\"id\":\"\"}", false, 0},
        {"{\"id\":\"-7\"}", false, 0},
        {"{\"id\":12345}", true, 12345},
        {"{\"id\":-1}", false, 0},
        {"{\"id\":1e300}", false, 0},
        {"{\"id\":true}", false, 0},
        {"{\"id\":\"18446744073709551615\"}", true, 18446744073709551615ull},
        {"{\"other\":1,\"id\":\"9\",\"id\":\"8\"}", true, 9},
        {"[1]", false, 0},
        {"{\"id\":\"5\"", false, 0},
    };
    for (const auto& c : cases) {
        const auto id = zel::readBlobId(c.text);
        EXPECT_EQ(id.has_value(), c.has) << c.text;
        // The value is compared only when an id is both expected and found; a missing id already
        // fails the has_value check.
        if (c.has && id.has_value()) {
            EXPECT_EQ(*id, c.id) << c.text;
        }
    }
}

TEST(StateBlob, ComposedTextHasItsMembersInOrder) {
    // The members come out in this order: zelGraph, id (written as a string), track, busMode, then
    // rack.
    const std::string text = zel::composeState(42, 3, 1, "{\"slots\":[]}", {});
    EXPECT_EQ(text, "{\"zelGraph\":1,\"id\":\"42\",\"track\":3,\"busMode\":1,\"rack\":{\"slots\":[]}}");
    EXPECT_EQ(zel::minimalState(42), "{\"zelGraph\":1,\"id\":\"42\",\"rack\":{},\"rackError\":1}");
    // An empty slot state is written as null, and a non-empty one as a string.
    const std::string withStates = zel::composeState(1, 0, 0, "{\"slots\":[]}", {"", "QUJD"});
    EXPECT_NE(withStates.find(",\"slotStates\":[null,\"QUJD\"]}"), std::string::npos) << withStates;
}

// ---- connection points

struct RecordingSink final : zel::PeerIdSink {
    // Every id the point passed to its owner, in order.
    std::vector<std::uint64_t> ids;
    void receivePeerId(std::uint64_t id) override { ids.push_back(id); }
};

// A point of someone else's that hands every message straight back.
class BouncingPoint final : public vst3::IConnectionPoint {
public:
    // Set by connect; notify sends every message back along it, so connecting it to the sender
    // forms a loop.
    vst3::IConnectionPoint* back = nullptr;
    int calls = 0;
    vst3::tresult VST3_API queryInterface(const char*, void** obj) override {
        if (obj != nullptr) *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 VST3_API addRef() override { return 1; }
    vst3::uint32 VST3_API release() override { return 1; }
    vst3::tresult VST3_API connect(vst3::IConnectionPoint* other) override {
        back = other;
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API disconnect(vst3::IConnectionPoint*) override { return vst3::kResultOk; }
    vst3::tresult VST3_API notify(vst3::IMessage* message) override {
        ++calls;
        return back != nullptr ? back->notify(message) : vst3::kResultOk;
    }
};

// Messages with the ZELStateId: prefix are consumed by the point itself. A leading decimal number
// other than 0 reaches the sink, even when text follows it; 0, non-digits and an empty number
// reach nobody. The peer's call count stays 0 in every case.
TEST(ConnectionPoint, TheIdAnnouncementIsReadAndNeverPassedOn) {
    RecordingSink sink;
    auto* point = new zel::ConnectionPointImpl(&sink, 0);
    BouncingPoint peer;
    point->connect(&peer);
    const struct {
        const char* message;
        std::vector<std::uint64_t> ids;
    } cases[] = {
        {"ZELStateId:0", {}},
        {"ZELStateId:x1", {}},
        {"ZELStateId:", {}},
        {"ZELStateId:42", {42}},
        {"ZELStateId:77tail", {77}},
    };
    for (const auto& c : cases) {
        sink.ids.clear();
        peer.calls = 0;
        // Built with id 0, then given each case's message id in its place.
        zel::IdMessage message(0);
        message.setMessageID(c.message);
        EXPECT_EQ(point->notify(&message), vst3::kResultOk) << c.message;
        EXPECT_EQ(sink.ids, c.ids) << c.message;
        EXPECT_EQ(peer.calls, 0) << c.message;
    }
    EXPECT_EQ(point->notify(nullptr), vst3::kInvalidArgument);
    // Detaches the stack-held sink before the reference is dropped.
    point->clearOwner();
    point->release();
}

// A foreign message goes to the peer once, and the peer bounces it straight back. The second
// arrival is not sent on again, so peer.calls stays 1 and the overall answer is kResultFalse.
TEST(ConnectionPoint, AMessageThatComesBackIsPassedOnOnlyOnce) {
    auto* point = new zel::ConnectionPointImpl(nullptr, 0);
    BouncingPoint peer;
    point->connect(&peer);
    peer.connect(point);
    zel::IdMessage message(0);
    message.setMessageID("SomeoneElse");
    EXPECT_EQ(point->notify(&message), vst3::kResultFalse);
    EXPECT_EQ(peer.calls, 1);

    // Two of our own points handing messages to each other.
    auto* other = new zel::ConnectionPointImpl(nullptr, 0);
    // point is connected to other after the peer; from here its messages go to other, and other
    // sends them back. The loop must still stop and answer kResultFalse.
    point->connect(other);
    other->connect(point);
    EXPECT_EQ(point->notify(&message), vst3::kResultFalse);
    point->release();
    other->release();
}

TEST(ConnectionPoint, DirectlyConnectedPointsReadEachOthersId) {
    RecordingSink processorSink, controllerSink;
    auto* processorPoint = new zel::ConnectionPointImpl(&processorSink, 1234);
    auto* controllerPoint = new zel::ConnectionPointImpl(&controllerSink, 0);
    // Connecting the controller's point reads the processor's id 1234 at once, before the
    // processor side has connected back.
    controllerPoint->connect(processorPoint);
    EXPECT_EQ(controllerSink.ids, (std::vector<std::uint64_t>{1234}));
    // The processor's connect announces 1234 again, so the controller's sink holds it twice. The
    // controller's id is 0, so nothing reaches the processor's sink.
    processorPoint->connect(controllerPoint);
    // Read through the link and announced once more.
    EXPECT_EQ(controllerSink.ids, (std::vector<std::uint64_t>{1234, 1234}));
    EXPECT_TRUE(processorSink.ids.empty());

    void* link = nullptr;
    // The point also answers IStateLink, whose get() returns the point's current id; the reference
    // it hands out is released right after.
    ASSERT_EQ(processorPoint->queryInterface(zel::IStateLink::iid, &link), vst3::kResultOk);
    EXPECT_EQ(static_cast<zel::IStateLink*>(link)->get(), 1234u);
    static_cast<zel::IStateLink*>(link)->release();
    // Changing the processor point's id announces the new value to the connected controller point.
    processorPoint->setId(99);
    EXPECT_EQ(controllerSink.ids.back(), 99u);
    EXPECT_EQ(processorPoint->connect(nullptr), vst3::kInvalidArgument);
    processorPoint->release();
    controllerPoint->release();
}

// An owner that fails while it takes the peer's id: the failure stays inside
// the plug-in, and connect and notify answer kResultFalse.
TEST(ConnectionPoint, AFailureInsideAnEntryIsAnsweredNotThrown) {
    // receivePeerId always throws, so any id delivered to this owner fails.
    struct ThrowingSink final : zel::PeerIdSink {
        void receivePeerId(std::uint64_t) override { throw std::runtime_error("peer id refused"); }
    } sink;
    auto* point = new zel::ConnectionPointImpl(&sink, 0);
    auto* other = new zel::ConnectionPointImpl(nullptr, 5);
    // other carries id 5, so connect hands 5 to the throwing sink and must answer kResultFalse
    // instead of letting the exception out.
    EXPECT_EQ(point->connect(other), vst3::kResultFalse);
    zel::IdMessage message(7);
    EXPECT_EQ(point->notify(&message), vst3::kResultFalse);
    // With the owner cleared, the same announcement reaches no sink and is answered kResultOk.
    point->clearOwner();
    EXPECT_EQ(point->notify(&message), vst3::kResultOk);
    point->release();
    other->release();
}

// ---- applying blobs to a live context

class ApplyState : public ::testing::Test {
protected:
    // Each test gets a fresh context, released again in TearDown.
    void SetUp() override { context_ = zel::createContext(); }
    void TearDown() override { zel::releaseContext(context_); }

    std::vector<zel::Cable> cables() {
        return context_->graph.getCables();
    }
    // What can be seen of the instance: its blob and its graph.
    std::string observed() {
        std::string out = zel::serializeState(*context_) + "|nodes=" + std::to_string(context_->graph.nodeCount());
        for (const zel::Cable& c : cables()) out += "|" + std::to_string(c.from) + ">" + std::to_string(c.to);
        // lastAppliedText is read under documentLock.
        std::lock_guard<std::recursive_mutex> document(context_->documentLock);
        return out + "|last=" + context_->lastAppliedText;
    }

    zel::InstanceContext* context_ = nullptr;
};

// Two built-in slots, gain and pan, with pan bypassed. The edges run from the -1 end through slot
// 0 and slot 1 to the -2 end.
const char* kGood =
    "{\"zelGraph\":1,\"id\":\"5\",\"track\":0,\"busMode\":0,\"rack\":{\"slots\":["
    "{\"path\":\"\",\"name\":\"gain\",\"vendor\":\"ZEL\",\"cid\":\"00000000000000000000000000000000\","
    "\"bypass\":false,\"x\":10,\"y\":20,\"pos\":true,\"builtin\":1,\"param\":0.25},"
    "{\"path\":\"\",\"name\":\"pan\",\"vendor\":\"ZEL\",\"cid\":\"00000000000000000000000000000000\","
    "\"bypass\":true,\"x\":0,\"y\":0,\"pos\":false,\"sc\":-1,\"builtin\":2,\"param\":0.75}],"
    "\"edges\":[{\"from\":-1,\"to\":0},{\"from\":0,\"to\":1},{\"from\":1,\"to\":-2}]}}";

TEST_F(ApplyState, RebuildsTheGraphAndSavesTheSameRack) {
    // Applying kGood must give two nodes, cables exactly as its edges, and stateApplied set.
    ASSERT_TRUE(zel::applyState(*context_, kGood));
    EXPECT_EQ(context_->graph.nodeCount(), 2);
    EXPECT_EQ(cables(), (std::vector<zel::Cable>{{-1, 0}, {0, 1}, {1, -2}}));
    EXPECT_TRUE(context_->stateApplied);
    const JsonValue saved = zel::parseJson(zel::serializeState(*context_));
    const JsonValue given = zel::parseJson(kGood);
    ASSERT_NE(saved.find("rack"), nullptr);
    const JsonValue* slots = zel::arrayMember(*saved.find("rack"), "slots");
    ASSERT_NE(slots, nullptr);
    // The slots must serialize back to the same text they were read from.
    EXPECT_EQ(zel::writeJson(*slots), zel::writeJson(*zel::arrayMember(*given.find("rack"), "slots")));
    // The saved id is compared with the context's peerId, not with the blob's "5".
    EXPECT_EQ(zel::stringMember(saved, "id", ""), std::to_string(context_->peerId.load()));
    EXPECT_EQ(saved.members.front().first, "zelGraph");
}

TEST_F(ApplyState, UnusableBlobsChangeNothing) {
    // Every hostile text is tried against this one applied state, so any partial apply would show
    // up in the next comparison.
    ASSERT_TRUE(zel::applyState(*context_, kGood));
    const std::string before = observed();
    std::string deep = "{\"rack\":";
    for (int i = 0; i < 2000; ++i) deep += "[";
    const std::string good = kGood;
    // Hostile texts: empty, null, an array, the first half of kGood, garbage before kGood, a rack
    // given as a string or an array, a rack without slots, slots as an object, no rack member,
    // 2000 open brackets, a 5000-character name, and 1100 slots. Each must be refused with the
    // observed state unchanged.
    const std::string hostile[] = {
        "",
        "null",
        "[]",
        good.substr(0, good.size() / 2),
        "garbage" + good,
        "{\"rack\":\"{\\\"slots\\\":[]}\"}",
        "{\"rack\":[]}",
        "{\"rack\":{}}",
        "{\"rack\":{\"slots\":{}}}",
        "{\"norack\":{\"slots\":[]}}",
        deep,
        "{\"rack\":{\"slots\":[{\"name\":\"" + std::string(5000, 'n') + "\"}]}}",
        "{\"rack\":{\"slots\":[" + [] {
            std::string many;
            for (int i = 0; i < 1100; ++i) many += std::string(i ? "," : "") + "{\"name\":\"g\",\"builtin\":1}";
            return many;
        }() + "]}}",
    };
    for (const std::string& text : hostile) {
        EXPECT_FALSE(zel::applyState(*context_, text)) << text.substr(0, 80);
        EXPECT_EQ(observed(), before) << text.substr(0, 80);
    }
}

// The cases run one after another on the same context, and each must still apply. With nodes set
// to -1 the graph checks are skipped.
TEST_F(ApplyState, OddButReadableBlobsApplySafely) {
    const struct {
        const char* name;
        std::string text;
        std::vector<zel::Cable> cables;
        int nodes;
    } cases[] = {
        {"loop in edges",
         "{\"rack\":{\"slots\":[{\"name\":\"a\",\"builtin\":1},{\"name\":\"b\",\"builtin\":2}],"
         "\"edges\":[{\"from\":-1,\"to\":0},{\"from\":0,\"to\":1},{\"from\":1,\"to\":0},{\"from\":1,\"to\":-2}]}}",
         {{-1, 0}, {0, 1}, {1, -2}},
         2},
        {"missing modules become failed nodes chained in order",
         "{\"rack\":{\"slots\":[{\"path\":\"/nowhere/A.vst3\",\"name\":\"A\"},{\"path\":\"/nowhere/B.vst3\",\"name\":\"B\"}]}}",
         {{-1, 0}, {0, 1}, {1, -2}},
         2},
        {"edges naming missing nodes",
         "{\"rack\":{\"slots\":[{\"name\":\"a\",\"builtin\":1}],\"edges\":[{\"from\":-1,\"to\":0},{\"from\":0,\"to\":7},"
         "{\"from\":99999999999,\"to\":-1e300},{\"from\":0,\"to\":-2}]}}",
         {{-1, 0}, {0, -2}},
         1},
        {"huge numbers everywhere",
         "{\"id\":1e308,\"track\":1e300,\"busMode\":-1e300,\"rack\":{\"slots\":[{\"name\":\"a\",\"builtin\":1e300,"
         "\"param\":1e300,\"x\":1e308,\"y\":-1e308,\"sc\":1e300},{\"name\":\"b\",\"builtin\":2,\"param\":-5}],"
         "\"mixer\":{\"channels\":[{\"bus\":1e300,\"gainDb\":1e300,\"pan\":-1e300}]}}}",
         {{-1, 1}, {1, -2}},
         -1},
        {"wrong member kinds", "{\"track\":\"3\",\"busMode\":[],\"slotStates\":7,\"rack\":{\"slots\":[],\"edges\":{},\"mixer\":[]}}",
         {{-1, -2}},
         0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(zel::applyState(*context_, c.text)) << c.name;
        // The "huge numbers" case uses -1, so only its channel range and round trip are checked.
        if (c.nodes >= 0) {
            EXPECT_EQ(context_->graph.nodeCount(), c.nodes) << c.name;
            EXPECT_EQ(cables(), c.cables) << c.name;
        }
        // Even the huge and wrong-kind track values must leave the channel within 0 to 7.
        const std::int32_t channel = context_->channel.load();
        EXPECT_TRUE(channel >= 0 && channel <= 7) << c.name;
        // What it saves reads back.
        zel::ParsedState again;
        EXPECT_TRUE(zel::parseState(zel::serializeState(*context_), again)) << c.name;
    }
}

}  // namespace
