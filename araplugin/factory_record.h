// The process-wide ARA factory record both entry routes hand out.
#pragma once

#include "araplugin/ara_interface.h"

namespace araplugin {

constexpr const char* kFactoryId = "com.zel.analyzer.ara.factory.v1";
constexpr const char* kDocumentArchiveId = "com.zel.analyzer.ara.document.v1";

// Constant for the life of the module.
const ARA::ARAFactory& araFactory();

}  // namespace araplugin
