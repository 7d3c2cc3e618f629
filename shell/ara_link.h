// Where the shell meets the ARA entry objects: the main factory class of the
// module and the entry points answered by the processor.
#pragma once

#include "vst3/types.h"

namespace zel {

class AnalyzerProcessor;

// Makes a main factory object and asks it for `iid` (the factory's
// createInstance for the ARA class). *obj is null unless the result is ok.
vst3::tresult createAraMainFactory(const char* iid, void** obj);
// The processor's answer for the ARA main factory ID.
vst3::tresult queryAraMainFactory(AnalyzerProcessor& processor, const char* iid, void** obj);
// The processor's answer for the ARA entry point IDs.
vst3::tresult queryAraEntryPoint(AnalyzerProcessor& processor, const char* iid, void** obj);

}  // namespace zel
