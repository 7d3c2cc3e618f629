// The three ARA 2 companion interfaces reached through VST 3. The ARA records
// themselves (factory, plug-in extension instance) are declared with the ARA
// subsystem; here they are only named.
#pragma once

#include "vst3/funknown.h"

namespace ARA {

struct ARAFactory;
struct ARAPlugInExtensionInstance;
struct ARADocumentControllerRefMarkupType;
using ARADocumentControllerRef = ARADocumentControllerRefMarkupType*;

class IMainFactory : public vst3::FUnknown {
public:
    static constexpr vst3::Uid iid = vst3::makeUid(0xDB2A1669, 0xFAFD42A5, 0xA82F864F, 0x7B6872EA);
    virtual const ARAFactory* VST3_API getFactory() = 0;
};

class IPlugInEntryPoint : public vst3::FUnknown {
public:
    static constexpr vst3::Uid iid = vst3::makeUid(0x12814E54, 0xA1CE4076, 0x82B96813, 0x16950BD6);
    virtual const ARAFactory* VST3_API getFactory() = 0;
    virtual const ARAPlugInExtensionInstance* VST3_API bindToDocumentController(
        ARADocumentControllerRef documentControllerRef) = 0;
};

class IPlugInEntryPoint2 : public vst3::FUnknown {
public:
    static constexpr vst3::Uid iid = vst3::makeUid(0xCD9A5913, 0xC9EB46D7, 0x96CA53AD, 0xD1DB89F5);
    virtual const ARAPlugInExtensionInstance* VST3_API bindToDocumentControllerWithRoles(
        ARADocumentControllerRef documentControllerRef, vst3::int32 knownRoles, vst3::int32 assignedRoles) = 0;
};

}  // namespace ARA
