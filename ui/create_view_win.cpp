#include "ui/analyzer_view.h"
#include "ui/create_view.h"

namespace zel {

vst3::IPlugView* createAnalyzerView(InstanceContext* owner) { return new AnalyzerView(owner); }

}  // namespace zel
