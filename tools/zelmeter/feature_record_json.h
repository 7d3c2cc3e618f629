// A FeatureRecord as a JSON object keyed by the record's field names.
#pragma once

#include "analysis/feature_record.h"
#include "base/json.h"

namespace zel {

// Values that JSON cannot hold (the infinite integrated loudness of a stretch
// that was not measured) are written as null.
JsonValue featureRecordToJson(const FeatureRecord& record);

}  // namespace zel
