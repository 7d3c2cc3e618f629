#include "araplugin/factory_record.h"

#include "araplugin/document_controller.h"
#include "araplugin/guarded_call.h"

namespace araplugin {
namespace {

void ARA_CALL initializeAra(const ARA::ARAInterfaceConfiguration*) {}
void ARA_CALL uninitializeAra() {}

// The plug-in supplies no content of its own (it only reads the host's), so
// it advertises no analyzeable content types: a host would otherwise ask for
// analyses that never come.
ARA::ARAFactory makeFactory() {
    ARA::ARAFactory f{};
    f.structSize = ZEL_ARA_SIZE_UP_TO(ARA::ARAFactory, supportsStoringAudioFileChunks);
    f.lowestSupportedApiGeneration = ARA::kARAAPIGeneration_2_0_Final;
    f.highestSupportedApiGeneration = ARA::kARAAPIGeneration_2_3_Final;
    f.factoryID = kFactoryId;
    f.initializeARAWithConfiguration = initializeAra;
    f.uninitializeARA = uninitializeAra;
    f.plugInName = "ZELAnalyzer";
    f.manufacturerName = "Corvane Audio";
    f.informationURL = "https://corvane.audio";
    f.version = "1.0.0";
    f.createDocumentControllerWithDocument = guarded<createDocumentController>;
    f.documentArchiveID = kDocumentArchiveId;
    f.compatibleDocumentArchiveIDsCount = 0;
    f.compatibleDocumentArchiveIDs = nullptr;
    f.analyzeableContentTypesCount = 0;
    f.analyzeableContentTypes = nullptr;
    f.supportedPlaybackTransformationFlags = 0;
    f.supportsStoringAudioFileChunks = ARA::kARAFalse;
    return f;
}

}  // namespace

const ARA::ARAFactory& araFactory() {
    static const ARA::ARAFactory factory = makeFactory();
    return factory;
}

}  // namespace araplugin
