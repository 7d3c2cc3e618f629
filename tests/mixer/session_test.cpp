// Instances of one process in one session: roles and channels, publishing,
// remote edits and their drain.
#include <gtest/gtest.h>

#include <vector>

#include "base/audio_thread.h"
#include "graph/builtin_param.h"
#include "mixer/session.h"

namespace {

// Contexts made by a test, released at its end so the next starts afresh.
struct Contexts {
    // Every context joins the one session of the process, so any left over would shift roles and
    // channels in the next test; the destructor releases whatever the test did not.
    std::vector<zel::InstanceContext*> list;
    zel::InstanceContext* add() {
        list.push_back(zel::createContext());
        return list.back();
    }
    // Also removes the context from the list, so the destructor does not release it a second time.
    void release(zel::InstanceContext* context) {
        zel::releaseContext(context);
        list.erase(std::find(list.begin(), list.end(), context));
    }
    ~Contexts() {
        for (zel::InstanceContext* context : list) zel::releaseContext(context);
    }
};

// Builds an insert of a built-in node on the given track; with autoWire set, the node ends up
// wired between -1 and -2.
zel::RemoteEdit insertBuiltin(int track, int kind) {
    zel::RemoteEdit edit;
    edit.track = track;
    edit.kind = zel::kEditInsert;
    edit.builtinKind = kind;
    edit.name = zel::builtinName(kind);
    edit.vendor = "ZEL";
    edit.flag = 1;
    edit.autoWire = 1;
    return edit;
}

std::vector<zel::Cable> cablesOf(zel::InstanceContext& context) {
    return context.graph.getCables();
}

}  // namespace

// A lone member is summing on channel 0. A second member turns both into channel instances sharing
// one session and mixer, each with its own peer id.
TEST(Session, RolesAndChannelsAsInstancesComeAndGo) {
    Contexts c;
    zel::InstanceContext* a = c.add();
    EXPECT_EQ(a->mixerRole.load(), zel::kRoleSumming);
    EXPECT_EQ(a->channel.load(), 0);
    EXPECT_EQ(zel::memberCount(), 1);

    zel::InstanceContext* b = c.add();
    EXPECT_EQ(a->mixerRole.load(), zel::kRoleChannel);
    EXPECT_EQ(b->mixerRole.load(), zel::kRoleChannel);
    EXPECT_EQ(a->channel.load(), 0);
    EXPECT_EQ(b->channel.load(), 1);
    EXPECT_EQ(a->session, b->session);
    EXPECT_EQ(a->mixer, b->mixer);
    EXPECT_NE(a->peerId.load(), b->peerId.load());

    zel::InstanceContext* third = c.add();
    EXPECT_EQ(third->channel.load(), 2);
    c.release(b);
    // Releasing b frees channel 1, and the next member takes that lowest free channel instead of
    // 3.
    zel::InstanceContext* fourth = c.add();
    EXPECT_EQ(fourth->channel.load(), 1);
    EXPECT_EQ(zel::memberCount(), 3);
    EXPECT_EQ(zel::findChannelInstance(2).get(), third);
    EXPECT_EQ(zel::findContextById(fourth->peerId.load()), fourth);
}

// The context found on a channel, by either look-up, is held: released by
// its owner meanwhile, it lives until the reference goes.
TEST(Session, FoundChannelContextIsHeldUntilItsReferenceGoes) {
    // Each look-up runs through the same checks.
    const struct {
        const char* name;
        zel::ContextRef (*find)(std::int32_t);
    } lookups[] = {{"findChannelInstance", zel::findChannelInstance}, {"findChannelOwner", zel::findChannelOwner}};
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(lookup.name);
        Contexts c;
        c.add();
        zel::InstanceContext* b = c.add();
        zel::ContextRef found = lookup.find(1);
        ASSERT_EQ(found.get(), b);
        // The owner has released b, but the reference still counts b as a member and keeps it
        // usable.
        c.release(b);
        EXPECT_EQ(found->channel.load(), 1);
        EXPECT_EQ(zel::memberCount(), 2);
        // Dropping the last reference completes the release, so the member count falls and the
        // look-up finds nothing.
        found = zel::ContextRef();
        EXPECT_EQ(zel::memberCount(), 1);
        EXPECT_FALSE(lookup.find(1));
    }
}

TEST(Session, RestoredTrackClaimsItsChannel) {
    Contexts c;
    zel::InstanceContext* a = c.add();
    zel::InstanceContext* b = c.add();
    zel::InstanceContext* d = c.add();
    zel::setRoleAndTrack(*d, zel::kRoleChannel, 5);
    EXPECT_EQ(d->channel.load(), 5);
    // a claims channel 5, which pushes d off it. d goes to channel 0, the channel a just left.
    zel::setRoleAndTrack(*a, zel::kRoleChannel, 5);
    EXPECT_EQ(a->channel.load(), 5);
    EXPECT_EQ(d->channel.load(), 0);  // the lowest channel nobody else uses
    EXPECT_EQ(b->channel.load(), 1);
    // Every member's published band follows its channel.
    zel::Rack rack;
    EXPECT_TRUE(zel::readPublished(5, rack));
    EXPECT_EQ(zel::findChannelOwner(5).get(), a);
    EXPECT_EQ(zel::findChannelOwner(0).get(), d);

    // The summing and neither roles take track -1.
    zel::setRoleAndTrack(*b, zel::kRoleSumming, -1);
    EXPECT_EQ(b->mixerRole.load(), zel::kRoleSumming);
    zel::setRoleAndTrack(*b, zel::kRoleNeither, -1);
    EXPECT_EQ(b->mixerRole.load(), zel::kRoleNeither);
    EXPECT_FALSE(zel::readPublished(1, rack));  // role 2 publishes nowhere
}

TEST(Session, RemoteInsertIsAppliedByTheTargetAndSeenByAll) {
    Contexts c;
    zel::InstanceContext* a = c.add();
    zel::InstanceContext* b = c.add();
    zel::InstanceContext* t = c.add();
    ASSERT_EQ(t->channel.load(), 2);

    // Track 8 is refused when queued, since there are only channels 0 to 7.
    EXPECT_FALSE(zel::queueRemoteEdit(insertBuiltin(8, zel::kGainNode)));
    ASSERT_TRUE(zel::queueRemoteEdit(insertBuiltin(2, zel::kGainNode)));
    // Draining another track's instance applies nothing.
    EXPECT_FALSE(zel::drain(*a));
    EXPECT_EQ(t->graph.nodeCount(), 0);

    // Draining the target applies the insert, gives the slot a position, wires it and republishes
    // the band for track 2.
    ASSERT_TRUE(zel::drain(*t));
    EXPECT_EQ(t->graph.nodeCount(), 1);
    ASSERT_EQ(t->rack.slots.size(), 1u);
    EXPECT_EQ(t->rack.slots[0].builtin, zel::kGainNode);
    EXPECT_TRUE(t->rack.slots[0].posSet);
    const std::vector<zel::Cable> wired = cablesOf(*t);
    ASSERT_EQ(wired.size(), 2u);  // -1 -> 0 -> -2 replaced the port cable
    EXPECT_EQ(wired[0], (zel::Cable{-1, 0}));
    EXPECT_EQ(wired[1], (zel::Cable{0, -2}));
    EXPECT_EQ(t->rack.edges.size(), 2u);

    // The republished band is what every instance reads.
    zel::Rack seen;
    ASSERT_TRUE(zel::readPublished(2, seen));
    ASSERT_EQ(seen.slots.size(), 1u);
    EXPECT_EQ(seen.edges.size(), 2u);
    EXPECT_FALSE(zel::drain(*t));  // nothing left

    // Further edits: a second node, bypass, a side-chain, a cable, out-of-range ones skipped.
    zel::RemoteEdit pan = insertBuiltin(2, zel::kPanNode);
    pan.autoWire = 0;
    zel::RemoteEdit bypass;
    bypass.track = 2;
    bypass.kind = zel::kEditBypass;
    bypass.index = 1;
    bypass.flag = 1;
    zel::RemoteEdit side;
    side.track = 2;
    side.kind = zel::kEditSideChain;
    side.index = 1;
    side.x = 0;
    zel::RemoteEdit skip;
    skip.track = 2;
    skip.kind = zel::kEditRemove;
    // A remove at index 7 does not exist and is skipped without failing the drain.
    skip.index = 7;
    zel::RemoteEdit param;
    param.track = 2;
    param.kind = zel::kEditParam;
    param.index = 0;
    // The text "-6 dB" is parsed into the gain slot's param, which ends up below 0.5.
    param.text = "-6 dB";
    for (const auto& e : {pan, bypass, side, skip, param}) ASSERT_TRUE(zel::queueRemoteEdit(e));
    ASSERT_TRUE(zel::drain(*t));
    ASSERT_EQ(t->rack.slots.size(), 2u);
    EXPECT_TRUE(t->rack.slots[1].bypass);
    EXPECT_EQ(t->rack.slots[1].sc, 0);
    EXPECT_LT(t->rack.slots[0].param, 0.5f);
    zel::NodeSummary summary;
    // The bypass reaches the graph node as well as the rack slot.
    ASSERT_TRUE(t->graph.getNodeSummary(1, summary));
    EXPECT_EQ(summary.bypass, 1);
    (void)b;
}

TEST(Session, EditsWaitForTheirTrackAndNeverRunOnTheAudioThread) {
    Contexts c;
    c.add();
    zel::InstanceContext* b = c.add();
    // No member is on track 3 yet, so the edit waits in the queue.
    ASSERT_TRUE(zel::queueRemoteEdit(insertBuiltin(3, zel::kPanNode)));
    {
        // Inside an audio callback scope, drain applies nothing, even though b now owns track 3.
        zel::AudioCallbackScope audio;
        zel::setRoleAndTrack(*b, zel::kRoleChannel, 3);
        EXPECT_FALSE(zel::drain(*b));
    }
    EXPECT_EQ(b->graph.nodeCount(), 0);
    EXPECT_TRUE(zel::drain(*b));
    EXPECT_EQ(b->graph.nodeCount(), 1);
}

TEST(Session, SendingANodeMovesItToAnotherTrack) {
    Contexts c;
    zel::InstanceContext* a = c.add();
    zel::InstanceContext* b = c.add();
    ASSERT_TRUE(zel::queueRemoteEdit(insertBuiltin(0, zel::kGainNode)));
    ASSERT_TRUE(zel::drain(*a));
    zel::RemoteEdit send;
    send.track = 0;
    send.kind = zel::kEditSendToTrack;
    send.index = 0;
    send.targetTrack = 1;
    // Flag 0 moves the node: the source drain removes it, and the target gets it on its own drain.
    send.flag = 0;
    ASSERT_TRUE(zel::queueRemoteEdit(send));
    ASSERT_TRUE(zel::drain(*a));
    EXPECT_EQ(a->graph.nodeCount(), 0);
    EXPECT_TRUE(a->rack.slots.empty());
    ASSERT_TRUE(zel::drain(*b));
    ASSERT_EQ(b->rack.slots.size(), 1u);
    EXPECT_EQ(b->rack.slots[0].builtin, zel::kGainNode);
    EXPECT_EQ(b->graph.nodeCount(), 1);

    // A copy leaves the source; a target equal to the own track is refused.
    send.track = 1;
    send.targetTrack = 0;
    send.flag = 1;
    ASSERT_TRUE(zel::queueRemoteEdit(send));
    send.targetTrack = 1;
    ASSERT_TRUE(zel::queueRemoteEdit(send));
    zel::drain(*b);
    EXPECT_EQ(b->graph.nodeCount(), 1);
    ASSERT_TRUE(zel::drain(*a));
    EXPECT_EQ(a->graph.nodeCount(), 1);
}

TEST(Session, RackRebuildsTheGraph) {
    Contexts c;
    zel::InstanceContext* a = c.add();
    {
        // The rack is edited directly, so the document lock is held while doing so.
        std::lock_guard<std::recursive_mutex> document(a->documentLock);
        a->rack.clearSlots();
        a->rack.insertBuiltinSlot(-1, zel::kGainNode);
        // The path "missing" cannot load; the rebuild still makes a node for it, marked failed.
        a->rack.insertPluginSlot(-1, "missing", "Missing", "V", {});
        a->rack.insertBuiltinSlot(-1, zel::kPanNode);
        // A param of 3.0 is stored in the rack but capped at 1.0 when the graph is rebuilt.
        a->rack.setSlotParam(0, 3.0f);
        a->rack.setSlotBypass(2, true);
        a->rack.edges.clear();
    }
    zel::rebuildGraphFromRack(*a);
    EXPECT_EQ(a->graph.nodeCount(), 3);
    const std::vector<zel::Cable> chain = cablesOf(*a);
    ASSERT_EQ(chain.size(), 4u);  // a serial chain when the rack has no edges
    zel::NodeSummary missing;
    ASSERT_TRUE(a->graph.getNodeSummary(1, missing));
    EXPECT_EQ(missing.failed, 1);
    std::vector<zel::ParamListEntry> params;
    ASSERT_TRUE(a->graph.listParams(0, params));
    EXPECT_EQ(params[0].description.currentValue, 1.0);  // capped
}
