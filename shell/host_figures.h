// What the processor tells the host about the hosted plug-ins it runs: the
// latency of the slowest path from its input to its output and how long its
// output may go on sounding after the input fell silent; and acting on those
// plug-ins' restart requests. Host UI thread only, never the audio thread.
#pragma once

#include "graph/path_figures.h"

namespace zel {

struct InstanceContext;

// The graph's figures after the mixer channel plug-ins this instance runs:
// its own channel's strip in series (channel instance), or the eight strips
// in parallel (summing instance).
PathFigures instanceFigures(InstanceContext& context);

// Hands the output parameter changes of the graph's plug-ins and of the
// mixer channel plug-ins this instance runs to their controllers, then acts on
// their restart requests (a new latency re-aligns the paths), each on the
// plug-in's own thread while the graph's or mixer's lock keeps the audio
// thread away from it.
void serviceHostedRestarts(InstanceContext& context);

}  // namespace zel
