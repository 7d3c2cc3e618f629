/*
 * Builds the two objects a host queries to reach ARA: a main factory, and an entry point tied to
 * one component's playback binding. Each answers `queryInterface` for its own interface ids and
 * FUnknown, and hands out the same process-wide ARA factory record. The entry point passes binding
 * requests to its `PlaybackBinding`, with exceptions turned into a null answer. Each creator makes
 * a fresh object, queries it, then drops its own reference, so only a successfully handed-out
 * reference keeps the object alive.
 */
#include "araplugin/entry_objects.h"

#include <cstdio>

#include "araplugin/factory_record.h"
#include "araplugin/playback_binding.h"
#include "base/entry_guard.h"
#include "base/log.h"
#include "vst3/ara.h"
#include "vst3host/ref_base.h"

namespace araplugin {

using zel::logLine;
using zel::logLinef;
namespace {

using vst3host::handOut;
using vst3host::startQuery;

// Goes through unsigned char so bytes of 0x80 and up print as two hex digits instead of a
// sign-extended value.
unsigned byteAt(const char* id, int i) { return static_cast<unsigned char>(id[i]); }

class MainFactory final : public vst3host::RefObject<ARA::IMainFactory> {
public:
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override {
        vst3::tresult result;
        if (!startQuery(obj, result)) return result;
        if (iid == nullptr) return vst3::kNoInterface;
        const bool ok = vst3::sameId(iid, ARA::IMainFactory::iid) || vst3::sameId(iid, vst3::FUnknown::iid);
        // Only the first eight id bytes are logged, enough to tell which interface was asked for.
        logLinef("ara: main QI %02X%02X%02X%02X-%02X%02X-%02X%02X -> %s", byteAt(iid, 0), byteAt(iid, 1),
                 byteAt(iid, 2), byteAt(iid, 3), byteAt(iid, 4), byteAt(iid, 5), byteAt(iid, 6), byteAt(iid, 7),
                 ok ? "ok" : "no interface");
        return ok ? handOut<ARA::IMainFactory>(this, obj) : vst3::kNoInterface;
    }
    const ARA::ARAFactory* VST3_API getFactory() override {
        logLine("ara: main getFactory");
        return &araFactory();
    }
};

class EntryPoint final : public vst3host::RefObject<ARA::IPlugInEntryPoint, ARA::IPlugInEntryPoint2> {
public:
    explicit EntryPoint(std::shared_ptr<PlaybackBinding> binding) : binding_(std::move(binding)) {}

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override {
        vst3::tresult result;
        if (!startQuery(obj, result)) return result;
        if (iid == nullptr) return vst3::kNoInterface;
        // FUnknown is answered with the IPlugInEntryPoint2 view, the newer of the two interfaces.
        if (vst3::sameId(iid, ARA::IPlugInEntryPoint2::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
            return handOut<ARA::IPlugInEntryPoint2>(this, obj);
        if (vst3::sameId(iid, ARA::IPlugInEntryPoint::iid)) return handOut<ARA::IPlugInEntryPoint>(this, obj);
        return vst3::kNoInterface;
    }
    const ARA::ARAFactory* VST3_API getFactory() override { return &araFactory(); }
    // The ARA 1 binding: no roles known, so every role is offered.
    const ARA::ARAPlugInExtensionInstance* VST3_API bindToDocumentController(
        ARA::ARADocumentControllerRef documentControllerRef) override {
        // With known and assigned both 0, `offers` treats every role as unknown, so all three
        // roles get entries.
        return bindToDocumentControllerWithRoles(documentControllerRef, 0, 0);
    }
    const ARA::ARAPlugInExtensionInstance* VST3_API bindToDocumentControllerWithRoles(
        ARA::ARADocumentControllerRef documentControllerRef, vst3::int32 knownRoles,
        vst3::int32 assignedRoles) override {
        // An entry point made without a binding refuses every bind.
        if (binding_ == nullptr) return nullptr;
        // An exception thrown while binding becomes a null instance and one log line, never
        // unwinding into the host.
        return zel::guardEntry<const ARA::ARAPlugInExtensionInstance*>("ara: bind", nullptr, [&] {
            return binding_->bind(reinterpret_cast<ARA::ARADocumentControllerRef>(documentControllerRef), knownRoles,
                                  assignedRoles);
        });
    }

private:
    std::shared_ptr<PlaybackBinding> binding_;
};

}  // namespace

vst3::tresult createMainFactory(const char* iid, void** obj) {
    // `*obj` is cleared before anything can fail, so every failure, the guarded one included,
    // leaves it null.
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    // A throw, such as `new` failing, is answered with kOutOfMemory.
    return zel::guardEntry("ara: main factory", vst3::kOutOfMemory, [&] {
        auto* factory = new MainFactory();
        const vst3::tresult result = factory->queryInterface(iid, obj);
        // Drops the creator's reference; if the query failed, nothing else holds the factory.
        factory->release();
        return result;
    });
}

vst3::tresult createEntryPoint(const std::shared_ptr<PlaybackBinding>& binding, const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    return zel::guardEntry("ara: entry point", vst3::kOutOfMemory, [&] {
        auto* entry = new EntryPoint(binding);
        const vst3::tresult result = entry->queryInterface(iid, obj);
        entry->release();
        return result;
    });
}

}  // namespace araplugin
