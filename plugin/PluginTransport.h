// The host's transport judged block by block: where on the host's musical time a block starts and
// at what tempo it runs, whether the arpeggiators restart (a transport start, a jump back, the
// seam of a loop the host did not split), and whether the transport stopped.
//
// Hosts state their position at a finite resolution (a tick, floored or rounded), some state it
// without a tempo, and a tempo that changes inside a block shows only at the next one. So the
// block's start is estimated: the previous start carried over the previous block at either
// tempo (the change may lie anywhere in it), narrowed to where the stated position can lie given
// the tick and rounding learnt from the positions so far (a tempo change taken to lie on a beat or
// a fraction of one where that fits). A position whose rounding reaches to within 2/480 quarter
// note (four samples where that is more) behind the earliest start that estimate allows
// continues on the host's position; further back is a jump (a loop, a locate), and a tempo
// change is never taken for one. Without a tempo, stated or measured, the same limit holds
// behind the previous block's stated position (both to their rounding). A jump lands on the
// loop's start where the host states its loop, else on a beat or a fraction of one, where that
// lies within the rounding and a sample. A block ending within its start's spread and a sample
// before the stated loop's end, or its spread and half a sample after it, ends there; one starting
// at the loop's end, or up to its spread and a sample past it, goes back to the loop's start at
// its first sample; the position after a seam is known to a sample less. A step the block's end
// may have passed is left to the next block. An unusable tempo in one block among stated ones is
// the last one.
//
// Threads: the host's audio thread only; no allocation.
#pragma once

#include <cstdint>

#include "plugin/PluginArpeggiator.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace Korvane::Vst3 {

// What the transport said to the previous blocks.
struct TransportMemory {
    bool wasPlaying = false;
    bool hadContext = false;
    double lastBlockEndBeat = 0.0;  // where a block without a position starts
    // The previous block ran on a playing transport with a position: the fields below hold.
    bool continuing = false;
    double previousStart = 0.0;   // its start as estimated
    double previousStated = 0.0;  // its start as the host stated it
    double previousBeatsPerSample = 0.0;
    int32_t previousSamples = 0;
    double earliest = 0.0;  // where its true start can lie, from the positions so far
    double latest = 0.0;
    // Its estimated start is taken for the true one (a start or jump where the host said, or a
    // tempo change on a beat's grid) for as long as later positions allow it.
    bool pinned = false;
    bool previousTempoStated = false;
    double statedTempo = 0.0;  // the previous block's, while previousTempoStated
    // Tempo from successive positions (when the host states none): the stated position at the
    // anchor and the samples from the anchor to the previous block's start.
    bool anchorValid = false;
    bool anchorAtStart = false;  // the anchor is a start or jump, not a block continuing
    double anchorBeat = 0.0;
    double anchorSamples = 0.0;
    bool measuredValid = false;
    double measuredBeatsPerSample = 0.0;
    // The host's resolution learnt from its positions: the coarsest tick all of them lie on (an
    // index into the candidates; past the last, none) and the roundings not yet ruled out.
    int tick = 0;
    bool mayFloor = true;
    bool mayRoundToNearest = true;
};

struct TransportBlock {
    // The whole block, or its part before a loop's seam.
    BlockTiming timing;
    bool restart = false;  // the arpeggios restart at the block's start
    bool stopped = false;  // the transport stopped since the previous block
    // A loop the host did not split: at seamSample the position goes back to the loop's start
    // and the arpeggios restart there, at seamRestartBeat; afterSeam times the rest of the block.
    bool seam = false;
    int32_t seamSample = 0;
    double seamRestartBeat = 0.0;
    BlockTiming afterSeam;
};

// One block's judgement; context may be null. fallbackSampleRate serves when the context has no
// usable rate (then 44100 Hz when it is not usable either).
TransportBlock JudgeTransport(TransportMemory& memory, const Steinberg::Vst::ProcessContext* context,
                              int32_t numSamples, double fallbackSampleRate);

// The part of the block a sample lies in.
const BlockTiming& TimingAtSample(const TransportBlock& block, int32_t sample);

}  // namespace Korvane::Vst3
