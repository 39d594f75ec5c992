/*
 * Empty bodies for the three arpeggiator entry points: a call sends no note, leaves the state
 * alone and reports 0 outputs reached.
 */
#include "engine/ArpeggiatorRuntime.h"

// The arpeggiator runtime fills these in.
void AdvanceArpeggiators(const Route&, RouteRuntimeState&, uint64_t, OutputSink) {}

void ReleaseArpeggiatorNotes(const Route&, RouteRuntimeState&, ArpeggiatorRuntimeState&, uint64_t, OutputSink) {}

size_t EmitArpeggiatorNote(const Route&, RouteRuntimeState&, ArpeggiatorRuntimeState&, const HeldNote&, bool,
                           uint64_t, OutputSink) {
    return 0;
}
