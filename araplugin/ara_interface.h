// The ARA 2 records and function tables exchanged with the host, declared for
// 64-bit Windows and portable builds. Every record is packed to one byte, as
// the ARA binary interface is on x86 and x64; function pointers use the C
// calling convention. Members are only appended between generations, so each
// record's structSize says which members the other side really has.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER) || (defined(_WIN32) && !defined(_WIN64)) || defined(__i386__)
// With MSVC, 32-bit Windows or any i386 build the pointers are declared __cdecl; on x64, MSVC
// accepts and ignores the keyword, and other builds use the platform's default C convention.
#define ARA_CALL __cdecl
#else
#define ARA_CALL
#endif

namespace ARA {

using ARAByte = std::uint8_t;
using ARAInt32 = std::int32_t;
using ARAInt64 = std::int64_t;
using ARASize = std::size_t;
using ARABool = ARAInt32;
using ARAUtf8String = const char*;
using ARAPersistentID = const char*;
using ARATimePosition = double;
using ARATimeDuration = double;
using ARASamplePosition = ARAInt64;
using ARASampleCount = ARAInt64;
using ARAQuarterPosition = double;
using ARASampleRate = double;
using ARAChannelCount = ARAInt32;
using ARAAPIGeneration = ARAInt32;
using ARAContentType = ARAInt32;
using ARAContentGrade = ARAInt32;
using ARAContentUpdateFlags = ARAInt32;
using ARAPlaybackTransformationFlags = ARAInt32;
using ARAPlugInInstanceRoleFlags = ARAInt32;

// ARABool is a 32-bit integer rather than bool, so its width in the packed records is fixed at
// four bytes on every compiler.
constexpr ARABool kARATrue = 1;
constexpr ARABool kARAFalse = 0;

// Generation numbers, the kind carried by desiredApiGeneration and by the factory's lowest and
// highest supported generation fields.
constexpr ARAAPIGeneration kARAAPIGeneration_2_0_Final = 4;
constexpr ARAAPIGeneration kARAAPIGeneration_2_3_Final = 6;

// Content type codes passed to the content readers; a reader of these types yields
// ARAContentTempoEntry and ARAContentBarSignature records respectively.
constexpr ARAContentType kARAContentTypeTempoEntries = 20;
constexpr ARAContentType kARAContentTypeBarSignatures = 21;

// The role bits are distinct powers of two, so they combine by OR: a playback renderer that is
// also an editor view is 1 | 4 = 5.
constexpr ARAPlugInInstanceRoleFlags kARAPlaybackRendererRole = 1 << 0;
constexpr ARAPlugInInstanceRoleFlags kARAEditorRendererRole = 1 << 1;
constexpr ARAPlugInInstanceRoleFlags kARAEditorViewRole = 1 << 2;

// Opaque references: the plug-in's refs point at its own records, the host's
// refs are never dereferenced by the plug-in.
#define ZEL_ARA_REF(Name) \
    struct Name##MarkupType; \
    using Name = Name##MarkupType*;
// Each use declares an incomplete struct and a pointer to it, e.g. ARAAudioSourceRef becomes
// ARAAudioSourceRefMarkupType*. Refs of different kinds then do not convert into one another
// without a cast, and every ref is pointer-sized, which the record sizes below count on.
ZEL_ARA_REF(ARADocumentControllerRef)
ZEL_ARA_REF(ARAMusicalContextRef)
ZEL_ARA_REF(ARARegionSequenceRef)
ZEL_ARA_REF(ARAAudioSourceRef)
ZEL_ARA_REF(ARAAudioModificationRef)
ZEL_ARA_REF(ARAPlaybackRegionRef)
ZEL_ARA_REF(ARAContentReaderRef)
ZEL_ARA_REF(ARAPlaybackRendererRef)
ZEL_ARA_REF(ARAEditorRendererRef)
ZEL_ARA_REF(ARAEditorViewRef)
ZEL_ARA_REF(ARAPlugInExtensionRef)
ZEL_ARA_REF(ARAAudioAccessControllerHostRef)
ZEL_ARA_REF(ARAAudioReaderHostRef)
ZEL_ARA_REF(ARAArchivingControllerHostRef)
ZEL_ARA_REF(ARAArchiveReaderHostRef)
ZEL_ARA_REF(ARAArchiveWriterHostRef)
ZEL_ARA_REF(ARAContentAccessControllerHostRef)
ZEL_ARA_REF(ARAContentReaderHostRef)
ZEL_ARA_REF(ARAModelUpdateControllerHostRef)
ZEL_ARA_REF(ARAPlaybackControllerHostRef)
ZEL_ARA_REF(ARAMusicalContextHostRef)
ZEL_ARA_REF(ARARegionSequenceHostRef)
ZEL_ARA_REF(ARAAudioSourceHostRef)
ZEL_ARA_REF(ARAAudioModificationHostRef)
ZEL_ARA_REF(ARAPlaybackRegionHostRef)
#undef ZEL_ARA_REF

#pragma pack(push, 1)

struct ARAColor {
    // Three floats, 12 bytes; the records refer to a colour by pointer rather than embedding it.
    float r, g, b;
};

// Passed to initializeARAWithConfiguration. Packed, it is 20 bytes on 64-bit builds, with
// assertFunctionAddress at offset 12 where natural alignment would put it at 16.
struct ARAInterfaceConfiguration {
    ARASize structSize;
    ARAAPIGeneration desiredApiGeneration;
    const void* assertFunctionAddress;
};

// A range given as start and duration, not start and end; the content-reader creation functions
// take a pointer to one.
struct ARAContentTimeRange {
    ARATimePosition start;
    ARATimeDuration duration;
};

// One point of the tempo map: a time position paired with its quarter position, 16 bytes.
struct ARAContentTempoEntry {
    ARATimePosition timePosition;
    ARAQuarterPosition quarterPosition;
};

// The Int32 numerator and denominator take bytes 0 to 7 and the quarter position bytes 8 to 15.
struct ARAContentBarSignature {
    ARAInt32 numerator;
    ARAInt32 denominator;
    ARAQuarterPosition position;
};

// ---- Model properties (valid only during the call that passes them) ----

struct ARADocumentProperties {
    // structSize comes first in every record and gives how many bytes the sender filled; on 64-bit
    // builds this record is 16 bytes, the same as its minimum.
    ARASize structSize;
    ARAUtf8String name;
};

// 28 bytes on 64-bit builds, but only structSize lies within the 8-byte minimum, so name,
// orderIndex and color may each be read only after ZEL_ARA_HAS confirms them.
struct ARAMusicalContextProperties {
    ARASize structSize;
    ARAUtf8String name;
    ARAInt32 orderIndex;
    const ARAColor* color;
};

// 36 bytes on 64-bit builds; the 28-byte minimum ends after musicalContextRef (8 + 8 + 4 + 8), so
// color alone may be missing.
struct ARARegionSequenceProperties {
    ARASize structSize;
    ARAUtf8String name;
    ARAInt32 orderIndex;
    ARAMusicalContextRef musicalContextRef;
    const ARAColor* color;
};

// 60 bytes on 64-bit builds. The 48-byte minimum reaches the end of merits64BitSamples (8 + 8 + 8
// + 8 + 8 + 4 + 4), so the two channel arrangement members need a ZEL_ARA_HAS check before use.
struct ARAAudioSourceProperties {
    ARASize structSize;
    ARAUtf8String name;
    ARAPersistentID persistentID;
    ARASampleCount sampleCount;
    ARASampleRate sampleRate;
    ARAChannelCount channelCount;
    ARABool merits64BitSamples;
    ARAInt32 channelArrangementDataType;
    // Untyped: how it is read depends on channelArrangementDataType.
    const void* channelArrangement;
};

// 24 bytes on 64-bit builds, equal to its minimum, so a sender must fill every member.
struct ARAAudioModificationProperties {
    ARASize structSize;
    ARAUtf8String name;
    ARAPersistentID persistentID;
};

// 76 bytes on 64-bit builds; the 4-byte flags leave every later member off natural alignment. The
// 52-byte minimum ends after musicalContextRef, so regionSequenceRef, name and color may be
// absent.
struct ARAPlaybackRegionProperties {
    ARASize structSize;
    ARAPlaybackTransformationFlags transformationFlags;
    ARATimePosition startInModificationTime;
    ARATimeDuration durationInModificationTime;
    ARATimePosition startInPlaybackTime;
    ARATimeDuration durationInPlaybackTime;
    ARAMusicalContextRef musicalContextRef;
    ARARegionSequenceRef regionSequenceRef;
    ARAUtf8String name;
    const ARAColor* color;
};

// Returned by getProcessingAlgorithmProperties, one for each index below
// getProcessingAlgorithmsCount.
struct ARAProcessingAlgorithmProperties {
    ARASize structSize;
    ARAPersistentID persistentID;
    ARAUtf8String name;
};

// Declared only: the tables pass them by pointer, so their layout is never needed here.
struct ARARestoreObjectsFilter;
struct ARAStoreObjectsFilter;
struct ARAViewSelection;

// ---- Host side ----

struct ARAAudioAccessControllerInterface {
    // The host's table for sample access: a reader is created per audio source, read through
    // readAudioSamples and given back with destroyAudioReader. It is 32 bytes on 64-bit builds,
    // its required minimum.
    ARASize structSize;
    // use64BitSamples chooses whether this reader delivers double or float samples into the
    // buffers given to readAudioSamples.
    ARAAudioReaderHostRef(ARA_CALL* createAudioReaderForSource)(ARAAudioAccessControllerHostRef,
                                                                ARAAudioSourceHostRef, ARABool use64BitSamples);
    // buffers holds one pointer per channel, each with room for samplesPerChannel samples; the
    // ARABool result tells whether the read succeeded.
    ARABool(ARA_CALL* readAudioSamples)(ARAAudioAccessControllerHostRef, ARAAudioReaderHostRef,
                                        ARASamplePosition samplePosition, ARASampleCount samplesPerChannel,
                                        void* const buffers[]);
    void(ARA_CALL* destroyAudioReader)(ARAAudioAccessControllerHostRef, ARAAudioReaderHostRef);
};

struct ARAArchivingControllerInterface {
    ARASize structSize;
    // Six untyped slots keep the table at 56 bytes on 64-bit builds without declaring the
    // archiving signatures; a slot must be cast to its exact function type before any call.
    void* functions[6];
};

// Nine entries, 80 bytes on 64-bit builds, all covered by the 80-byte minimum: availability, grade
// and reader creation for musical contexts and then audio sources, followed by the reader calls
// they share.
struct ARAContentAccessControllerInterface {
    ARASize structSize;
    ARABool(ARA_CALL* isMusicalContextContentAvailable)(ARAContentAccessControllerHostRef, ARAMusicalContextHostRef,
                                                        ARAContentType);
    ARAContentGrade(ARA_CALL* getMusicalContextContentGrade)(ARAContentAccessControllerHostRef,
                                                             ARAMusicalContextHostRef, ARAContentType);
    ARAContentReaderHostRef(ARA_CALL* createMusicalContextContentReader)(ARAContentAccessControllerHostRef,
                                                                         ARAMusicalContextHostRef, ARAContentType,
                                                                         const ARAContentTimeRange* range);
    ARABool(ARA_CALL* isAudioSourceContentAvailable)(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef,
                                                     ARAContentType);
    ARAContentGrade(ARA_CALL* getAudioSourceContentGrade)(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef,
                                                          ARAContentType);
    ARAContentReaderHostRef(ARA_CALL* createAudioSourceContentReader)(ARAContentAccessControllerHostRef,
                                                                      ARAAudioSourceHostRef, ARAContentType,
                                                                      const ARAContentTimeRange* range);
    // Events are addressed by index from 0 to the count minus one; the record type behind the data
    // pointer follows the content type the reader was created for.
    ARAInt32(ARA_CALL* getContentReaderEventCount)(ARAContentAccessControllerHostRef, ARAContentReaderHostRef);
    const void*(ARA_CALL* getContentReaderDataForEvent)(ARAContentAccessControllerHostRef, ARAContentReaderHostRef,
                                                        ARAInt32 eventIndex);
    void(ARA_CALL* destroyContentReader)(ARAContentAccessControllerHostRef, ARAContentReaderHostRef);
};

// Ten pointer-sized members after structSize give 88 bytes on 64-bit builds, equal to the required
// minimum. Each host ref is handed back as the first argument of the functions in the interface
// beside it.
struct ARADocumentControllerHostInstance {
    ARASize structSize;
    ARAAudioAccessControllerHostRef audioAccessControllerHostRef;
    const ARAAudioAccessControllerInterface* audioAccessControllerInterface;
    ARAArchivingControllerHostRef archivingControllerHostRef;
    const ARAArchivingControllerInterface* archivingControllerInterface;
    ARAContentAccessControllerHostRef contentAccessControllerHostRef;
    const ARAContentAccessControllerInterface* contentAccessControllerInterface;
    // The model update and playback controllers are kept as untyped pointers, holding their place
    // in the layout without declared tables.
    void* modelUpdateControllerHostRef;
    const void* modelUpdateControllerInterface;
    void* playbackControllerHostRef;
    const void* playbackControllerInterface;
};

// ---- Plug-in side ----

struct ARAFactory;

// The host calls these by position, so the order of the 54 entries is the binary interface.
// Inserting or dropping one shifts every later slot, which the 440-byte assertion (8 + 54 * 8)
// catches on 64-bit builds.
struct ARADocumentControllerInterface {
    ARASize structSize;
    void(ARA_CALL* destroyDocumentController)(ARADocumentControllerRef);
    const ARAFactory*(ARA_CALL* getFactory)(ARADocumentControllerRef);
    void(ARA_CALL* beginEditing)(ARADocumentControllerRef);
    void(ARA_CALL* endEditing)(ARADocumentControllerRef);
    void(ARA_CALL* notifyModelUpdates)(ARADocumentControllerRef);
    ARABool(ARA_CALL* beginRestoringDocumentFromArchive)(ARADocumentControllerRef, ARAArchiveReaderHostRef);
    ARABool(ARA_CALL* endRestoringDocumentFromArchive)(ARADocumentControllerRef, ARAArchiveReaderHostRef);
    ARABool(ARA_CALL* storeDocumentToArchive)(ARADocumentControllerRef, ARAArchiveWriterHostRef);
    void(ARA_CALL* updateDocumentProperties)(ARADocumentControllerRef, const ARADocumentProperties*);
    ARAMusicalContextRef(ARA_CALL* createMusicalContext)(ARADocumentControllerRef, ARAMusicalContextHostRef,
                                                         const ARAMusicalContextProperties*);
    void(ARA_CALL* updateMusicalContextProperties)(ARADocumentControllerRef, ARAMusicalContextRef,
                                                   const ARAMusicalContextProperties*);
    void(ARA_CALL* updateMusicalContextContent)(ARADocumentControllerRef, ARAMusicalContextRef,
                                                const ARAContentTimeRange*, ARAContentUpdateFlags);
    void(ARA_CALL* destroyMusicalContext)(ARADocumentControllerRef, ARAMusicalContextRef);
    ARAAudioSourceRef(ARA_CALL* createAudioSource)(ARADocumentControllerRef, ARAAudioSourceHostRef,
                                                   const ARAAudioSourceProperties*);
    void(ARA_CALL* updateAudioSourceProperties)(ARADocumentControllerRef, ARAAudioSourceRef,
                                                const ARAAudioSourceProperties*);
    void(ARA_CALL* updateAudioSourceContent)(ARADocumentControllerRef, ARAAudioSourceRef, const ARAContentTimeRange*,
                                             ARAContentUpdateFlags);
    void(ARA_CALL* enableAudioSourceSamplesAccess)(ARADocumentControllerRef, ARAAudioSourceRef, ARABool);
    void(ARA_CALL* deactivateAudioSourceForUndoHistory)(ARADocumentControllerRef, ARAAudioSourceRef, ARABool);
    void(ARA_CALL* destroyAudioSource)(ARADocumentControllerRef, ARAAudioSourceRef);
    // The create functions receive the host's ref for the new object and return the plug-in's ref
    // for it, which the host then passes in later calls about that object.
    ARAAudioModificationRef(ARA_CALL* createAudioModification)(ARADocumentControllerRef, ARAAudioSourceRef,
                                                               ARAAudioModificationHostRef,
                                                               const ARAAudioModificationProperties*);
    ARAAudioModificationRef(ARA_CALL* cloneAudioModification)(ARADocumentControllerRef, ARAAudioModificationRef,
                                                              ARAAudioModificationHostRef,
                                                              const ARAAudioModificationProperties*);
    void(ARA_CALL* updateAudioModificationProperties)(ARADocumentControllerRef, ARAAudioModificationRef,
                                                      const ARAAudioModificationProperties*);
    void(ARA_CALL* deactivateAudioModificationForUndoHistory)(ARADocumentControllerRef, ARAAudioModificationRef,
                                                              ARABool);
    void(ARA_CALL* destroyAudioModification)(ARADocumentControllerRef, ARAAudioModificationRef);
    ARAPlaybackRegionRef(ARA_CALL* createPlaybackRegion)(ARADocumentControllerRef, ARAAudioModificationRef,
                                                         ARAPlaybackRegionHostRef, const ARAPlaybackRegionProperties*);
    void(ARA_CALL* updatePlaybackRegionProperties)(ARADocumentControllerRef, ARAPlaybackRegionRef,
                                                   const ARAPlaybackRegionProperties*);
    void(ARA_CALL* destroyPlaybackRegion)(ARADocumentControllerRef, ARAPlaybackRegionRef);
    ARABool(ARA_CALL* isAudioSourceContentAvailable)(ARADocumentControllerRef, ARAAudioSourceRef, ARAContentType);
    ARABool(ARA_CALL* isAudioSourceContentAnalysisIncomplete)(ARADocumentControllerRef, ARAAudioSourceRef,
                                                              ARAContentType);
    // The content types to analyse come as a count followed by an array of that many codes.
    void(ARA_CALL* requestAudioSourceContentAnalysis)(ARADocumentControllerRef, ARAAudioSourceRef, ARASize,
                                                      const ARAContentType*);
    ARAContentGrade(ARA_CALL* getAudioSourceContentGrade)(ARADocumentControllerRef, ARAAudioSourceRef,
                                                          ARAContentType);
    ARAContentReaderRef(ARA_CALL* createAudioSourceContentReader)(ARADocumentControllerRef, ARAAudioSourceRef,
                                                                  ARAContentType, const ARAContentTimeRange*);
    ARABool(ARA_CALL* isAudioModificationContentAvailable)(ARADocumentControllerRef, ARAAudioModificationRef,
                                                           ARAContentType);
    ARAContentGrade(ARA_CALL* getAudioModificationContentGrade)(ARADocumentControllerRef, ARAAudioModificationRef,
                                                                ARAContentType);
    ARAContentReaderRef(ARA_CALL* createAudioModificationContentReader)(ARADocumentControllerRef,
                                                                        ARAAudioModificationRef, ARAContentType,
                                                                        const ARAContentTimeRange*);
    ARABool(ARA_CALL* isPlaybackRegionContentAvailable)(ARADocumentControllerRef, ARAPlaybackRegionRef,
                                                        ARAContentType);
    ARAContentGrade(ARA_CALL* getPlaybackRegionContentGrade)(ARADocumentControllerRef, ARAPlaybackRegionRef,
                                                             ARAContentType);
    ARAContentReaderRef(ARA_CALL* createPlaybackRegionContentReader)(ARADocumentControllerRef, ARAPlaybackRegionRef,
                                                                     ARAContentType, const ARAContentTimeRange*);
    ARAInt32(ARA_CALL* getContentReaderEventCount)(ARADocumentControllerRef, ARAContentReaderRef);
    const void*(ARA_CALL* getContentReaderDataForEvent)(ARADocumentControllerRef, ARAContentReaderRef, ARAInt32);
    void(ARA_CALL* destroyContentReader)(ARADocumentControllerRef, ARAContentReaderRef);
    ARARegionSequenceRef(ARA_CALL* createRegionSequence)(ARADocumentControllerRef, ARARegionSequenceHostRef,
                                                         const ARARegionSequenceProperties*);
    void(ARA_CALL* updateRegionSequenceProperties)(ARADocumentControllerRef, ARARegionSequenceRef,
                                                   const ARARegionSequenceProperties*);
    void(ARA_CALL* destroyRegionSequence)(ARADocumentControllerRef, ARARegionSequenceRef);
    // The head and tail durations come back through the two out-pointers rather than as a return
    // value.
    void(ARA_CALL* getPlaybackRegionHeadAndTailTime)(ARADocumentControllerRef, ARAPlaybackRegionRef,
                                                     ARATimeDuration* headTime, ARATimeDuration* tailTime);
    ARABool(ARA_CALL* restoreObjectsFromArchive)(ARADocumentControllerRef, ARAArchiveReaderHostRef,
                                                 const ARARestoreObjectsFilter*);
    ARABool(ARA_CALL* storeObjectsToArchive)(ARADocumentControllerRef, ARAArchiveWriterHostRef,
                                             const ARAStoreObjectsFilter*);
    ARAInt32(ARA_CALL* getProcessingAlgorithmsCount)(ARADocumentControllerRef);
    const ARAProcessingAlgorithmProperties*(ARA_CALL* getProcessingAlgorithmProperties)(ARADocumentControllerRef,
                                                                                        ARAInt32);
    ARAInt32(ARA_CALL* getProcessingAlgorithmForAudioSource)(ARADocumentControllerRef, ARAAudioSourceRef);
    void(ARA_CALL* requestProcessingAlgorithmForAudioSource)(ARADocumentControllerRef, ARAAudioSourceRef, ARAInt32);
    ARABool(ARA_CALL* isLicensedForCapabilities)(ARADocumentControllerRef, ARABool, ARASize, const ARAContentType*,
                                                 ARAPlaybackTransformationFlags);
    // Besides the ARABool result, it writes documentArchiveID and openAutomatically through the
    // two pointers.
    ARABool(ARA_CALL* storeAudioSourceToAudioFileChunk)(ARADocumentControllerRef, ARAArchiveWriterHostRef,
                                                        ARAAudioSourceRef, ARAPersistentID* documentArchiveID,
                                                        ARABool* openAutomatically);
    ARABool(ARA_CALL* isAudioModificationPreservingAudioSourceSignal)(ARADocumentControllerRef,
                                                                      ARAAudioModificationRef);
};

// Returned by createDocumentControllerWithDocument: the plug-in's ref and the table the host calls
// it through, 24 bytes on 64-bit builds.
struct ARADocumentControllerInstance {
    ARASize structSize;
    ARADocumentControllerRef documentControllerRef;
    const ARADocumentControllerInterface* documentControllerInterface;
};

// 128 bytes on 64-bit builds: the two generation fields share bytes 8 to 15, and the two trailing
// ARAInt32 fields fill bytes 120 to 127 after analyzeableContentTypes.
struct ARAFactory {
    ARASize structSize;
    // The range of generations this plug-in accepts, from lowest to highest.
    ARAAPIGeneration lowestSupportedApiGeneration;
    ARAAPIGeneration highestSupportedApiGeneration;
    ARAPersistentID factoryID;
    void(ARA_CALL* initializeARAWithConfiguration)(const ARAInterfaceConfiguration*);
    void(ARA_CALL* uninitializeARA)();
    ARAUtf8String plugInName;
    ARAUtf8String manufacturerName;
    ARAUtf8String informationURL;
    ARAUtf8String version;
    // Receives the host's instance, whose interfaces the plug-in calls back through, and the
    // initial document properties.
    const ARADocumentControllerInstance*(ARA_CALL* createDocumentControllerWithDocument)(
        const ARADocumentControllerHostInstance*, const ARADocumentProperties*);
    ARAPersistentID documentArchiveID;
    // Each array here follows its count, which gives how many entries it holds.
    ARASize compatibleDocumentArchiveIDsCount;
    const ARAPersistentID* compatibleDocumentArchiveIDs;
    ARASize analyzeableContentTypesCount;
    const ARAContentType* analyzeableContentTypes;
    ARAPlaybackTransformationFlags supportedPlaybackTransformationFlags;
    ARABool supportsStoringAudioFileChunks;
};

// A playback renderer is told which playback regions to render, one add or remove call per region.
struct ARAPlaybackRendererInterface {
    ARASize structSize;
    void(ARA_CALL* addPlaybackRegion)(ARAPlaybackRendererRef, ARAPlaybackRegionRef);
    void(ARA_CALL* removePlaybackRegion)(ARAPlaybackRendererRef, ARAPlaybackRegionRef);
};

struct ARAEditorRendererInterface {
    ARASize structSize;
    void(ARA_CALL* addPlaybackRegion)(ARAEditorRendererRef, ARAPlaybackRegionRef);
    void(ARA_CALL* removePlaybackRegion)(ARAEditorRendererRef, ARAPlaybackRegionRef);
    void(ARA_CALL* addRegionSequence)(ARAEditorRendererRef, ARARegionSequenceRef);
    void(ARA_CALL* removeRegionSequence)(ARAEditorRendererRef, ARARegionSequenceRef);
};

// ARAViewSelection is only declared, so a selection arrives by pointer; hidden region sequences
// come as a count and an array of refs.
struct ARAEditorViewInterface {
    ARASize structSize;
    void(ARA_CALL* notifySelection)(ARAEditorViewRef, const ARAViewSelection*);
    void(ARA_CALL* notifyHideRegionSequences)(ARAEditorViewRef, ARASize, const ARARegionSequenceRef*);
};

// 72 bytes on 64-bit builds: after structSize, a ref and its table for the plug-in extension and
// for each of the three roles; plugInExtensionInterface is untyped.
struct ARAPlugInExtensionInstance {
    ARASize structSize;
    ARAPlugInExtensionRef plugInExtensionRef;
    const void* plugInExtensionInterface;
    ARAPlaybackRendererRef playbackRendererRef;
    const ARAPlaybackRendererInterface* playbackRendererInterface;
    ARAEditorRendererRef editorRendererRef;
    const ARAEditorRendererInterface* editorRendererInterface;
    ARAEditorViewRef editorViewRef;
    const ARAEditorViewInterface* editorViewInterface;
};

#pragma pack(pop)

// Minimum sizes: a record from the other side that is smaller is refused.
constexpr ARASize kDocumentPropertiesMinSize = 16;
constexpr ARASize kMusicalContextPropertiesMinSize = 8;
// For example, a region sequence record claiming 28 bytes passes and has musicalContextRef, but
// ZEL_ARA_HAS(record, ARARegionSequenceProperties, color) needs 36 (offset 28 + 8) and is false.
constexpr ARASize kRegionSequencePropertiesMinSize = 28;
constexpr ARASize kAudioSourcePropertiesMinSize = 48;
constexpr ARASize kAudioModificationPropertiesMinSize = 24;
// 52 reaches the end of musicalContextRef (offset 44 + 8); ZEL_ARA_SIZE_UP_TO for color gives 68 +
// 8 = 76, the full record.
constexpr ARASize kPlaybackRegionPropertiesMinSize = 52;
constexpr ARASize kDocumentControllerHostInstanceMinSize = 88;
constexpr ARASize kAudioAccessControllerInterfaceMinSize = 32;
// The host tables' minimums equal their full 64-bit sizes, so a table that passes has room for
// every function pointer declared in it.
constexpr ARASize kContentAccessControllerInterfaceMinSize = 80;

// The size a filled record claims: the end of its last implemented member.
#define ZEL_ARA_SIZE_UP_TO(Type, member) (offsetof(Type, member) + sizeof(static_cast<Type*>(nullptr)->member))

// Whether a record of `structSize` bytes from the other side has `member`.
#define ZEL_ARA_HAS(record, Type, member) \
    ((record) != nullptr && (record)->structSize >= ZEL_ARA_SIZE_UP_TO(Type, member))

#if INTPTR_MAX == INT64_MAX
// Checked only where pointers and sizes are 8 bytes; on 32-bit builds every pointer and ARASize
// member shrinks and these totals differ.
static_assert(sizeof(ARAFactory) == 128, "ARA factory layout");
static_assert(sizeof(ARADocumentControllerInterface) == 440, "ARA document controller table layout");
static_assert(sizeof(ARADocumentControllerHostInstance) == 88, "ARA host instance layout");
static_assert(sizeof(ARAContentAccessControllerInterface) == 80, "ARA content access layout");
static_assert(sizeof(ARAAudioSourceProperties) == 60, "ARA audio source properties layout");
static_assert(sizeof(ARAPlaybackRegionProperties) == 76, "ARA playback region properties layout");
static_assert(sizeof(ARAPlugInExtensionInstance) == 72, "ARA plug-in extension layout");
static_assert(sizeof(ARADocumentControllerInstance) == 24, "ARA document controller instance layout");
#endif

}  // namespace ARA
